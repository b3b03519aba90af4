#include "app/status_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarnwick {
namespace {

// Collects what a StatusLine writes.
class Captured {
public:
    // The stream fills in buffer_ and size_ through these pointers. Their null and zero
    // initializers run before this body, so they cannot wipe what open_memstream stores.
    Captured() { file_ = open_memstream(&buffer_, &size_); }
    ~Captured()
    {
        // Close first: closing flushes and may move the buffer. Only then is the buffer final, and
        // it is the caller's to free.
        std::fclose(file_);
        std::free(buffer_);
    }
    std::FILE* file() { return file_; }
    std::string text()
    {
        // The buffer pointer and size are current only after a flush, and a later write may move
        // the buffer, so the text is returned as a copy.
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

// Leaves the failure text, the song and the whole-song flag at their defaults; tests that need
// them set them afterwards.
ClosedTrack Track(const QString& path, double seconds, int64_t fileBytes, bool kept)
{
    ClosedTrack track;
    track.path = path;
    track.seconds = seconds;
    track.fileBytes = fileBytes;
    track.kept = kept;
    return track;
}

AudioBlockNotice Pcm16(std::initializer_list<int16_t> samples)
{
    AudioBlockNotice notice;
    notice.channels = 2;
    notice.bitsPerSample = 16;
    notice.sampleRate = 44100;
    for (const int16_t s : samples) {
        // Low byte first, as 16-bit PCM is stored here: 16384 is 0x4000 and becomes the bytes 00
        // 40. Masking keeps negative samples right, so -200 gives 38 ff.
        notice.pcm.append(static_cast<char>(s & 0xff));
        notice.pcm.append(static_cast<char>((s >> 8) & 0xff));
    }
    notice.byteCount = static_cast<int32_t>(notice.pcm.size());
    return notice;
}

TEST(StatusLineTest, FormatsClockAndTrackLengths)
{
    // Negative time is shown as zero, and hours grow past two digits instead of wrapping at 100.
    const struct {
        int64_t seconds;
        const char* clock;
    } clocks[] = {{0, "00:00:00"}, {59, "00:00:59"}, {61, "00:01:01"}, {3600, "01:00:00"},
                  {36000 + 62, "10:01:02"}, {-5, "00:00:00"}, {100 * 3600, "100:00:00"}};
    for (const auto& c : clocks)
        EXPECT_EQ(StatusLine::FormatClock(c.seconds), c.clock) << c.seconds;

    // Seconds are rounded before they are split into minutes, so 59.6 reads 1:00 and not 0:60. The
    // hour part appears only from 3600 seconds on.
    const struct {
        double seconds;
        const char* length;
    } lengths[] = {{0, "0:00"}, {4.4, "0:04"}, {59.6, "1:00"}, {205, "3:25"}, {3599.4, "59:59"},
                   {3600, "1:00:00"}, {3 * 3600 + 62, "3:01:02"}};
    for (const auto& c : lengths)
        EXPECT_EQ(StatusLine::FormatLength(c.seconds), c.length) << c.seconds;
}

TEST(StatusLineTest, TrackLineNamesTheFileItsLengthAndItsFate)
{
    const QString kept = StatusLine::FormatTrack(Track("/music/Tarnwick/Recorded_20261213_150102.mp3", 205.2, 3'300'000, true));
    EXPECT_EQ(kept, "Track Recorded_20261213_150102.mp3  3:25  kept (3.1 MB)");

    const QString shortOne = StatusLine::FormatTrack(Track("/m/Recorded_20261213_150500.mp3", 3.0, 48'000, false));
    EXPECT_EQ(shortOne, "Track Recorded_20261213_150500.mp3  0:03  deleted (too short)");

    const QString empty = StatusLine::FormatTrack(Track("/m/Recorded_20261213_150501.mp3", 0, 0, false));
    EXPECT_EQ(empty, "Track Recorded_20261213_150501.mp3  0:00  deleted (empty)");

    // A track whose file could not be written whole is never called kept.
    ClosedTrack failedTrack = Track("/m/Recorded_20261213_150502.mp3", 12.0, 190'000, false);
    failedTrack.failure = "Cannot write the track file \"/m/x\": File too large.";
    const QString failed = StatusLine::FormatTrack(failedTrack);
    EXPECT_EQ(failed, "Track Recorded_20261213_150502.mp3  0:12  failed: Cannot write the track file \"/m/x\": File too large.");

    // A song the folder holds already is deleted, and the line says why.
    ClosedTrack known = Track("/m/Recorded_20261213_150503.flac", 179.0, 19'000'000, false);
    known.refusal = QString::fromUtf8("Deleted A \u2013 B: already in the folder");
    EXPECT_EQ(StatusLine::FormatTrack(known),
              QString::fromUtf8("Track Recorded_20261213_150503.flac  2:59  Deleted A \u2013 B: already in the folder"));
}

// A track with a song says whether it holds the whole song; the status shows the song heard.
TEST(StatusLineTest, SongTracksSayWholeOrPartAndTheStatusNamesTheSong)
{
    ClosedTrack whole = Track("/m/Artist - Title.mp3", 205.2, 3'300'000, true);
    Song song;
    song.trackId = "/t/1";
    song.title = "Title";
    song.artists = {"Artist"};
    whole.song = song;
    whole.wholeSong = true;
    EXPECT_EQ(StatusLine::FormatTrack(whole), "Track Artist - Title.mp3  3:25  kept (3.1 MB)  whole");
    // Copies the song along with the rest. The word at the end depends on the song and its whole
    // flag, not on the file's fate, so a deleted track still carries it.
    ClosedTrack part = whole;
    part.wholeSong = false;
    part.kept = false;
    part.path = "/m/Recorded_20261213_150500.mp3";
    EXPECT_EQ(StatusLine::FormatTrack(part), "Track Recorded_20261213_150500.mp3  3:25  deleted (too short)  part");

    StatusLine::Status status;
    status.elapsedSeconds = 62;
    status.trackName = "track 2";
    status.song = QString::fromUtf8("Artist \u2013 Title");
    EXPECT_TRUE(StatusLine::FormatStatus(status).startsWith(QString::fromUtf8("Recording 00:01:02  track 2  Artist \u2013 Title  [")))
        << StatusLine::FormatStatus(status).toStdString();
}

TEST(StatusLineTest, MeasuresThePeakOfTheBlock)
{
    // The level is 20 * log10(peak / 32768) over the largest magnitude of either sign. So -32768
    // is exactly 0 dB, 16384 is about -6 dB and a single step of 1 about -90 dB. All-zero or empty
    // blocks have no level, since the logarithm of zero does not exist.
    const struct {
        AudioBlockNotice notice;
        std::optional<double> db;
    } cases[] = {
        {Pcm16({0, 0, 0, 0}), std::nullopt},
        {Pcm16({0, -32768, 5, 0}), 0.0},
        {Pcm16({100, 16384, -200, 0}), 20 * std::log10(0.5)},
        {Pcm16({0, -16384, 0, 0}), 20 * std::log10(0.5)},
        {Pcm16({1, 0}), 20 * std::log10(1 / 32768.0)},
        {AudioBlockNotice{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto db = StatusLine::PeakLevelDb(c.notice);
        // Must hold before either value is read below.
        ASSERT_EQ(db.has_value(), c.db.has_value());
        if (db) {
            EXPECT_NEAR(*db, *c.db, 1e-9);
        }
    }

    // A trailing odd byte is no sample; unsigned 8-bit PCM is silent at 128.
    AudioBlockNotice odd = Pcm16({0, 0});
    odd.pcm.append(char(0x7f));
    EXPECT_FALSE(StatusLine::PeakLevelDb(odd));

    AudioBlockNotice eight;
    eight.bitsPerSample = 8;
    eight.pcm = QByteArray(64, char(128));
    EXPECT_FALSE(StatusLine::PeakLevelDb(eight));
    // 8-bit samples are measured by their distance from 128. A byte of 0 is 128 steps away, which
    // is full scale, so one such byte lifts the block to 0 dB.
    eight.pcm[10] = char(0);
    EXPECT_NEAR(*StatusLine::PeakLevelDb(eight), 0.0, 1e-9);

    AudioBlockNotice unknown = Pcm16({1000});
    // A sample size the meter does not handle gives no level, even though the bytes are not
    // silent.
    unknown.bitsPerSample = 24;
    EXPECT_FALSE(StatusLine::PeakLevelDb(unknown));
}

TEST(StatusLineTest, StatusShowsClockTrackAndLevel)
{
    StatusLine::Status status;
    status.elapsedSeconds = 3725;
    status.trackName = "track 2";
    status.levelDb = -30.0;
    EXPECT_EQ(StatusLine::FormatStatus(status), "Recording 01:02:05  track 2  [##########----------] -30 dB");

    status.levelDb = std::nullopt;
    status.trackName.clear();
    const QString idle = StatusLine::FormatStatus(status);
    EXPECT_TRUE(idle.contains("[--------------------] silent")) << idle.toStdString();
    EXPECT_TRUE(idle.contains("waiting for sound")) << idle.toStdString();

    status.levelDb = 3.0; // clipped samples cannot go past a full bar
    EXPECT_TRUE(StatusLine::FormatStatus(status).contains("[####################]"));
    status.levelDb = -200.0;
    EXPECT_TRUE(StatusLine::FormatStatus(status).contains("[--------------------] -99 dB"));

    // The state is the recording controller's, word for word.
    const std::pair<RecordingState, const char*> states[] = {{RecordingState::Recording, "Recording "},
                                                             {RecordingState::Paused, "Paused "},
                                                             {RecordingState::Failed, "Failed "},
                                                             {RecordingState::Idle, "Stopped "}};
    for (const auto& [state, word] : states) {
        status.state = state;
        EXPECT_TRUE(StatusLine::FormatStatus(status).startsWith(QLatin1String(word))) << word;
    }
}

TEST(StatusLineTest, OnATerminalRedrawsInPlaceAndKeepsNewsAboveIt)
{
    // Declared before the StatusLine, so the stream is closed only after the object writing to it
    // is gone.
    Captured out;
    StatusLine line(out.file(), true, 40);
    StatusLine::Status status;
    status.elapsedSeconds = 1;
    status.trackName = "track 1";
    // The full text would be 58 characters, more than the 40 columns, so it has to be cut. The
    // output is then one carriage return, 39 characters and the 3 bytes of the erase code.
    line.Show(status);
    const std::string first = out.text();
    // The return puts the next draw over the old one, and the erase code clears what a longer old
    // text would leave behind.
    EXPECT_EQ(first.front(), '\r');
    EXPECT_EQ(first.find('\n'), std::string::npos) << "a status redraw must stay on its line";
    EXPECT_NE(first.find("\x1b[K"), std::string::npos);
    // Cut to one column short of the width, or \r would return to a wrapped line.
    EXPECT_EQ(first.size(), 1 + 39 + 3);

    line.PrintLine("Track Recorded_1.mp3  3:25  kept (3.1 MB)");
    const std::string afterNews = out.text().substr(first.size());
    EXPECT_EQ(afterNews.rfind("\rTrack Recorded_1.mp3", 0), 0u) << afterNews;
    // The news ends its own line and the status comes back below it.
    const auto newline = afterNews.find('\n');
    // Needed before the next check: adding 1 to npos gives 0, which would compare from the start
    // of the text.
    ASSERT_NE(newline, std::string::npos);
    // The redraw lacks the carriage return because the newline already left the cursor at the
    // start of a line.
    EXPECT_EQ(afterNews.substr(newline + 1), first.substr(1));

    line.Finish();
    EXPECT_EQ(out.text().back(), '\n');
}

TEST(StatusLineTest, IntoAFileWritesPlainLinesAndOnlyNowAndThenAStatus)
{
    Captured out;
    // No terminal, no width, and at most one status every 60 seconds of recording time.
    StatusLine line(out.file(), false, 0, 60);
    StatusLine::Status status;
    // Of the seconds 0 to 125 only 60 and 120 print. The start prints nothing, and the second call
    // within the same second must not repeat the line.
    for (int64_t second = 0; second <= 125; ++second) {
        status.elapsedSeconds = second;
        line.Show(status);
        line.Show(status); // several redraws within the same second
    }
    // News is written at once, whatever the interval, and brings no status after it. Finish then
    // adds nothing, as no line is left open.
    line.PrintLine("Track a.mp3  0:03  deleted (too short)");
    line.Finish();
    const std::string text = out.text();
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text, "Recording 00:01:00  (waiting for sound)  [--------------------] silent\n"
                    "Recording 00:02:00  (waiting for sound)  [--------------------] silent\n"
                    "Track a.mp3  0:03  deleted (too short)\n");
}

// A title from a player (a radio's comes from anyone) that tries to set the terminal's
// title, clear its screen and forge text: neither the terminal nor a log sees a control
// character of it, nor a bidirectional override.
TEST(StatusLineTest, ATitleCannotSteerTheTerminalOrTheLog)
{
    const QString hostile = QString::fromUtf8("Song\x1b]2;owned\x07\x1b[2J\x1b[1;1HForged\u009b31m\x7f\r\n"
                                              "\u202egnp.exe\u2066x\u2069 end");
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "log");
        Captured out;
        StatusLine line(out.file(), terminal, 0, 60);
        StatusLine::Status status;
        status.elapsedSeconds = 60;
        status.trackName = hostile + ".mp3";
        status.song = hostile;
        line.Show(status);
        ClosedTrack track = Track("/music/" + hostile + ".mp3", 3, 4096, true);
        line.PrintLine(StatusLine::FormatTrack(track));
        line.PrintError("failed: " + hostile);
        line.Finish();
        std::string text = out.text();
        // The line's own redraw and erase are the only sequences.
        for (const std::string& own : {std::string("\x1b[K"), std::string("\r")}) {
            for (size_t at = text.find(own); at != std::string::npos; at = text.find(own))
                text.erase(at, own.size());
        }
        const QString shown = QString::fromUtf8(text.data(), qsizetype(text.size()));
        for (const QChar c : shown) {
            const char16_t u = c.unicode();
            EXPECT_FALSE(u != u'\n' && (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))) << "control character " << int(u);
            EXPECT_FALSE((u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069)) << "bidi override " << int(u);
        }
        // Three lines of output, as many as were written: no newline of the title's own.
        EXPECT_EQ(shown.count(u'\n'), 3) << text;
        EXPECT_TRUE(shown.contains("Forged")) << "the text itself is shown";
    }
}

} // namespace
} // namespace tarnwick
