// tarnwick-record against the sound server (scripts/with-pulse.sh, scripts/with-pipewire.sh)
// with fake media players on a private session bus: one file per song, named and tagged, cut
// where the song changes, also when the player announces it late; pause, seek, a quitting
// player and a second player do not split; a FLAC recording keeps no song the folder holds
// and no advertisement.

#include "engine/flac_track_encoder.h"
#include "tests/support/audio_decoders.h"
#include "tests/support/mp3_decoder.h"
#include "tests/support/recorder_session.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>

#include <gtest/gtest.h>

#include <cmath>

namespace tarnwick::test {
namespace {

constexpr double kToneA = 500;
constexpr double kToneB = 1300;
constexpr int kWindowFrames = 220; // 5 ms at 44.1 kHz

// Seconds of each tone in a file: 5 ms windows in which one tone is clearly the stronger.
struct Tones {
    double a = 0;
    double b = 0;
};
Tones TonesIn(const QString& path)
{
    const DecodedMp3 decoded = DecodeMp3File(path);
    EXPECT_TRUE(decoded.ok) << path.toStdString();
    Tones tones;
    for (int64_t at = 0; at + kWindowFrames <= decoded.sampleFrames(); at += kWindowFrames) {
        const double a = TonePower(decoded.pcm, at, kWindowFrames, kToneA);
        const double b = TonePower(decoded.pcm, at, kWindowFrames, kToneB);
        if (std::max(a, b) < 1e-4)
            continue; // silence
        if (a > 4 * b)
            tones.a += kWindowFrames / 44100.0;
        else if (b > 4 * a)
            tones.b += kWindowFrames / 44100.0;
    }
    return tones;
}

// Run both ways: everything through the virtual device, and only the player's own stream
// (recorded where it plays, nothing rerouted).
class SongsEndToEnd : public ::testing::TestWithParam<bool>, protected RecorderSession {
protected:
    void SetUp() override
    {
        if (!HasSoundServer())
            GTEST_SKIP() << "needs the sound server of scripts/with-pulse.sh or scripts/with-pipewire.sh";
        ASSERT_TRUE(ready()) << "no private session bus";
    }

    // Records for `seconds` while the players play (started once the recorder is ready).
    void Record(int seconds, const std::vector<QStringList>& players, const QStringList& options = {"--split-ms", "0"})
    {
        QProcess recorder;
        QStringList arguments = QStringList{"--folder", folder, "--duration", QString::number(seconds) + "s",
                                            "--min-seconds", "0", "--no-pass-through"}
            + options;
        if (GetParam())
            arguments << "--app" << "Tarnwick Fake Player";
        ASSERT_TRUE(Start(recorder, TARNWICK_RECORD_BIN, arguments));
        std::vector<std::unique_ptr<QProcess>> running;
        for (const QStringList& arguments : players) {
            auto player = std::make_unique<QProcess>();
            player->setProcessEnvironment(environment);
            player->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            player->start(TARNWICK_FAKE_PLAYER_BIN, arguments);
            ASSERT_TRUE(player->waitForStarted(5000));
            running.push_back(std::move(player));
        }
        for (auto& player : running) {
            EXPECT_TRUE(player->waitForFinished(seconds * 1000 + 10'000));
            EXPECT_EQ(player->exitCode(), 0);
        }
        ASSERT_TRUE(Finish(recorder, seconds * 1000 + 20'000, {"*.mp3", "*.flac", "*.opus"}));
        EXPECT_EQ(recorder.exitCode(), 0) << output.toStdString();
    }
};

// Two songs back to back in one stream, without a gap; the player sends the new track id
// first and the title a moment later.
TEST_P(SongsEndToEnd, BackToBackSongsGiveOneNamedTaggedFileEach)
{
    Record(9, {{"--name", "fake1", "--trackid-first", "--song", "/t/a|Song A|Artist A|Album|3|500|3", "--song",
                "/t/b|Song B|Artist B+Guest|Album|3|1300|3"}});
    ASSERT_EQ(files, QStringList({"Artist A - Song A.mp3", "Artist B, Guest - Song B.mp3"})) << output.toStdString();
    EXPECT_TRUE(output.contains("Song A.mp3") && output.contains("whole")) << output.toStdString();

    EXPECT_EQ(Id3TextFrame(Path(files[0]), "TIT2"), QStringList{"Song A"});
    EXPECT_EQ(Id3TextFrame(Path(files[1]), "TIT2"), QStringList{"Song B"});
    EXPECT_EQ(Id3TextFrame(Path(files[1]), "TPE1"), QStringList({"Artist B", "Guest"}));
    EXPECT_EQ(Id3TextFrame(Path(files[1]), "TALB"), QStringList{"Album"});

    const Tones first = TonesIn(Path(files[0]));
    const Tones second = TonesIn(Path(files[1]));
    std::printf("first file: %.3f s of A, %.3f s of B; second file: %.3f s of A, %.3f s of B\n", first.a, first.b,
                second.a, second.b);
    EXPECT_LE(first.b, 0.030) << "the second song in the first file";
    EXPECT_LE(second.a, 0.030) << "the first song in the second file";
    // Nothing lost: each song is whole, in one file or the other. The 5 ms windows at the
    // cut and where the stream begins and ends hold both tones or a fade, and count for
    // neither; the engine's tests show the cut to the sample.
    EXPECT_GE(first.a + second.a, 3.0 - 0.05);
    EXPECT_GE(first.b + second.b, 3.0 - 0.05);
}

// A player that announces each song 1.5 s after its sound began: the file of each song still
// begins and ends where the songs meet.
TEST_P(SongsEndToEnd, ASongAnnouncedLateIsCutWhereItBegins)
{
    Record(11, {{"--name", "fake1", "--announce-late", "1.5", "--song", "/t/a|Song A|Artist A|Album|4|500|4", "--song",
                 "/t/b|Song B|Artist B|Album|4|1300|4"}});
    ASSERT_EQ(files, QStringList({"Artist A - Song A.mp3", "Artist B - Song B.mp3"})) << output.toStdString();
    const Tones first = TonesIn(Path(files[0]));
    const Tones second = TonesIn(Path(files[1]));
    std::printf("first file: %.3f s of A, %.3f s of B; second file: %.3f s of A, %.3f s of B\n", first.a, first.b,
                second.a, second.b);
    EXPECT_LE(first.b, 0.030) << "the second song in the first file";
    EXPECT_LE(second.a, 0.030) << "the first song in the second file";
    EXPECT_GE(first.a + second.a, 4.0 - 0.05);
    EXPECT_GE(first.b + second.b, 4.0 - 0.05);
}

QStringList Comment(const QString& path, const char* key)
{
    TagLib::FLAC::File file(QFile::encodeName(path).constData());
    QStringList values;
    if (!file.isValid() || !file.xiphComment())
        return values;
    const auto& fields = file.xiphComment()->fieldListMap();
    if (const auto found = fields.find(key); found != fields.end())
        for (const TagLib::String& value : found->second)
            values << QString::fromUtf8(value.toCString(true));
    return values;
}

// Recording FLAC with --skip-known-songs into a folder that holds Song A already: Song A is
// deleted and says so, the advertisement after it too, and Song C is kept as a lossless file
// with its song's and its loudness's tags.
TEST_P(SongsEndToEnd, AKnownSongAndAnAdvertisementAreNotKeptAndFlacTracksAreTagged)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString known = Path("Artist A - Song A.flac");
    {
        FlacTrackEncoder encoder(44'100, 44'100);
        std::vector<int16_t> silence(44'100 * 3 * 2, 0);
        std::vector<uint8_t> bytes, end;
        encoder.Encode(silence.data(), silence.size() / 2, &bytes);
        encoder.Finish(&end);
        bytes.insert(bytes.end(), end.begin(), end.end());
        std::copy(encoder.headerPatch().begin(), encoder.headerPatch().end(), bytes.begin());
        QFile file(known);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        file.close();
        TagLib::FLAC::File flac(QFile::encodeName(known).constData());
        flac.xiphComment(true)->addField("TITLE", "song a");
        flac.xiphComment(true)->addField("ARTIST", "ARTIST A");
        ASSERT_TRUE(flac.save());
    }
    Record(14,
           {{"--name", "fake1", "--song", "/t/a|Song A|Artist A|Album|3|500|3", "--song",
             "/com/spotify/ad/1|Advertisement|Spotify|Spotify|3|900|3", "--song", "/t/c|Song C|Artist C|Album|3|1300|3"}},
           {"--split-ms", "0", "--format", "flac", "--skip-known-songs"});
    EXPECT_EQ(files, QStringList({"Artist A - Song A.flac", "Artist C - Song C.flac"})) << output.toStdString();
    EXPECT_TRUE(output.contains(QString::fromUtf8("Deleted Artist A \u2013 Song A: already in the folder")))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QString::fromUtf8("Deleted Spotify \u2013 Advertisement: an advertisement")))
        << output.toStdString();
    EXPECT_EQ(Comment(known, "TITLE"), QStringList{"song a"}) << "the folder's own file is left alone";

    const QString kept = Path("Artist C - Song C.flac");
    EXPECT_EQ(Comment(kept, "TITLE"), QStringList{"Song C"});
    EXPECT_EQ(Comment(kept, "ARTIST"), QStringList{"Artist C"});
    ASSERT_EQ(Comment(kept, "REPLAYGAIN_TRACK_GAIN").size(), 1);
    EXPECT_TRUE(Comment(kept, "REPLAYGAIN_TRACK_GAIN").front().endsWith(" dB"));
    EXPECT_EQ(Comment(kept, "REPLAYGAIN_TRACK_PEAK").size(), 1);
    const DecodedAudio decoded = DecodeFlacFile(kept);
    ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
    EXPECT_EQ(decoded.sampleFrames(), decoded.headerFrames);
    // The song, and the silence after it until the recording ended.
    EXPECT_GE(decoded.sampleFrames() / 44100.0, 3.0 - 0.05);
    EXPECT_LE(decoded.sampleFrames() / 44100.0, 4.0);
}

// A pause, a seek and the player quitting at the end do not split; nor do the song changes of
// a second player whose sound is not in the recorded stream.
TEST_P(SongsEndToEnd, PauseSeekQuitAndAnotherPlayerDoNotSplit)
{
    Record(9, {{"--name", "fake1", "--pause", "1.5:1.0", "--seek", "3.0", "--song", "/t/a|Song A|Artist A|Album|5|500|5"},
               {"--name", "fake2", "--no-sound", "--song", "/t/x|Song X|Other||2|800|1.5", "--song",
                "/t/y|Song Y|Other||2|800|1.5"}});
    ASSERT_EQ(files, QStringList({"Artist A - Song A.mp3"})) << output.toStdString();
    const Tones tones = TonesIn(Path(files[0]));
    // The song is in the file before and after the pause (the sound server's start and
    // restart after the pause may cost a few milliseconds of it).
    EXPECT_GE(tones.a, 5.0 - 0.1);
    EXPECT_TRUE(output.contains("whole")) << output.toStdString();
}

// A player that re-sends its song's growing length, once a second (a live stream in mpv) or
// fifty times a second (a browser near the end of a file served without ranges), for a
// minute: one file, named after the song.
TEST_P(SongsEndToEnd, LengthAloneNeverStartsANewFile)
{
    // What makes a song change does not depend on how the sound is taken; two minutes of it
    // once are enough.
    if (GetParam())
        GTEST_SKIP() << "the same in both ways of recording";
    for (const char* hz : {"1", "50"}) {
        SCOPED_TRACE(testing::Message() << hz << " Hz");
        QDir(folder).removeRecursively();
        Record(64, {{"--name", "fake1", "--length-updates", hz, "--song", "/t/a|Song A|Artist A|Album|60|500|60"}});
        ASSERT_EQ(files, QStringList({"Artist A - Song A.mp3"})) << output.toStdString();
        EXPECT_GE(TonesIn(Path(files[0])).a, 60.0 - 0.1);
    }
}

// A player that stops between two songs with the next one's metadata and plays it a moment
// later in a new stream (VLC): one file per song.
TEST_P(SongsEndToEnd, StoppedThenPlayingTheNextSongIsOneChange)
{
    Record(10, {{"--name", "fake1", "--stop-between", "--song", "/t/a|Song A|Artist A|Album|3|500|3", "--song",
                 "/t/b|Song B|Artist B|Album|3|1300|3"}});
    ASSERT_EQ(files, QStringList({"Artist A - Song A.mp3", "Artist B - Song B.mp3"})) << output.toStdString();
    const Tones first = TonesIn(Path(files[0]));
    const Tones second = TonesIn(Path(files[1]));
    std::printf("first file: %.3f s of A, %.3f s of B; second file: %.3f s of A, %.3f s of B\n", first.a, first.b,
                second.a, second.b);
    EXPECT_GE(first.a + second.a, 3.0 - 0.05);
    EXPECT_GE(first.b + second.b, 3.0 - 0.05);
    EXPECT_LE(second.a, 0.030) << "the first song in the second file";
}

// A pause of five seconds with the silence split on: one file, holding the song and nothing
// of the pause.
TEST_P(SongsEndToEnd, APausedSongIsOneFileWithoutThePause)
{
    Record(13, {{"--name", "fake1", "--pause", "2:5", "--song", "/t/a|Song A|Artist A|Album|4|500|4"}},
           {"--split-ms", "300"});
    ASSERT_EQ(files, QStringList({"Artist A - Song A.mp3"})) << output.toStdString();
    const DecodedMp3 decoded = DecodeMp3File(Path(files[0]));
    const double seconds = double(decoded.sampleFrames()) / 44100;
    std::printf("the file holds %.3f s for a song of 4 s paused for 5 s\n", seconds);
    EXPECT_GE(TonesIn(Path(files[0])).a, 4.0 - 0.1);
    EXPECT_LE(seconds, 4.0 + 0.5) << "the pause was written";
}

// A second stream of the same player (another browser tab) starts playing and the player's
// metadata switches to it: the first stream's song is neither cut nor renamed.
TEST_P(SongsEndToEnd, ASecondStreamOfThePlayerTakesNothingFromTheFirst)
{
    Record(11, {{"--name", "fake1", "--second-stream", "3:3", "--song", "/t/a|Song A|Artist A|Album|8|500|8"}});
    ASSERT_EQ(files, QStringList({"Artist A - Song A.mp3"})) << output.toStdString();
    EXPECT_EQ(Id3TextFrame(Path(files[0]), "TIT2"), QStringList{"Song A"});
    const DecodedMp3 decoded = DecodeMp3File(Path(files[0]));
    EXPECT_GE(double(decoded.sampleFrames()) / 44100, 8.0 - 0.1);
}

INSTANTIATE_TEST_SUITE_P(Modes, SongsEndToEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OnlyThePlayer" : "Everything"; });

} // namespace
} // namespace tarnwick::test
