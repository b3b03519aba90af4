// The held sound's journal: what a killed recording held back reaches its tracks at the next start.
#include "engine/flac_track_encoder.h"
#include "engine/held_sound_journal.h"
#include "engine/mp3_encoder.h"
#include "engine/opus_track_encoder.h"
#include "tests/support/audio_decoders.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/mp3_decoder.h"
#include "tests/support/pcm_generators.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

namespace tarnwick::test {
namespace {

constexpr int kRate = 44100;
constexpr int64_t kEncoderDelay = 1105;

class NamingFinisher : public TrackFinisher {
public:
    QString FinishTrack(const QString& path, const Song& song, const QDateTime&, double seconds) override
    {
        const QString named = QFileInfo(path).dir().filePath(song.title + "." + QFileInfo(path).suffix());
        EXPECT_TRUE(QFile::rename(path, named));
        finished.push_back({named, seconds});
        return named;
    }
    std::vector<std::pair<QString, double>> finished;
};

Song SongNamed(const QString& title)
{
    Song song;
    song.trackId = "/t/" + title;
    song.title = title;
    return song;
}

TrackEncoderFactory Mp3Factory()
{
    return [](int32_t rate, bool header) {
        return std::unique_ptr<TrackEncoder>(std::make_unique<Mp3Encoder>(128, rate, 44100, header));
    };
}

PcmBlock Block(const std::vector<int16_t>& pcm, int64_t startFrame)
{
    PcmBlock block;
    block.data = reinterpret_cast<const uint8_t*>(pcm.data());
    block.bytes = pcm.size() * 2;
    block.sampleRate = kRate;
    block.streamId = 7;
    block.startFrame = startFrame;
    return block;
}

double Snr(const std::vector<int16_t>& decoded, int64_t at, const std::vector<int16_t>& reference)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i < reference.size() && at * 2 + static_cast<int64_t>(i) < static_cast<int64_t>(decoded.size()); ++i) {
        const double r = reference[i], d = decoded[static_cast<size_t>(at * 2) + i];
        signal += r * r;
        noise += (r - d) * (r - d);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

class JournalTest : public EngineTest {};

// A recording is killed while a song's track is open and 3 s of the song and 1 s of the next
// are held back, with the cut between them placed: the next start writes the song's held end
// into its track and names it, and the next song's second into a track of its own, named.
// The journal goes; a journal whose recording still runs is left alone.
TEST_F(JournalTest, AKilledRecordingsHeldSoundReachesItsTracksAtTheNextStart)
{
    const std::vector<int16_t> released = MusicLikePcm(2 * kRate, kRate, 1);
    const std::vector<int16_t> heldA = MusicLikePcm(3 * kRate, kRate, 2);
    const std::vector<int16_t> heldB = MusicLikePcm(kRate, kRate, 3);
    // The track as the killed recording left it: the released sound, encoded.
    const QString track = QDir(outputFolder).filePath("Recorded_20270102_100000.mp3");
    {
        Mp3Encoder encoder(128, kRate, 44100);
        std::vector<uint8_t> out;
        encoder.Encode(released.data(), released.size() / 2, &out);
        QFile file(track);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
    }
    const int64_t firstStream = DecodeMp3File(track).sampleFrames();
    ASSERT_GT(firstStream, kRate);
    {
        HeldSoundJournal killed;
        ASSERT_TRUE(killed.Open(outputFolder, 128));
        killed.Append(Block(released, 0));
        killed.Append(Block(heldA, 2 * kRate));
        killed.Append(Block(heldB, 5 * kRate));
        killed.ReleasedUpTo(2 * kRate);
        killed.SetTrack(track, QDateTime::currentDateTime());
        killed.SetSongs(SongNamed("A"), {{5 * kRate, SongNamed("B")}});
        killed.Close(); // as a kill leaves it
    }
    HeldSoundJournal running;
    ASSERT_TRUE(running.Open(outputFolder, 128));
    running.Append(Block(heldB, 0));

    NamingFinisher finisher;
    EXPECT_EQ(HeldSoundJournal::Recover(outputFolder, Mp3Factory(), &finisher), 1);
    ASSERT_EQ(finisher.finished.size(), 2u);
    const QString a = QDir(outputFolder).filePath("A.mp3"), b = QDir(outputFolder).filePath("B.mp3");
    EXPECT_EQ(finisher.finished[0].first, a);
    EXPECT_NEAR(finisher.finished[0].second, 5.0, 0.1);
    EXPECT_EQ(finisher.finished[1].first, b);
    EXPECT_NEAR(finisher.finished[1].second, 1.0, 0.001);
    EXPECT_FALSE(QFile::exists(track));

    const DecodedMp3 songA = DecodeMp3File(a);
    ASSERT_TRUE(songA.ok) << songA.error.toStdString();
    EXPECT_NEAR(songA.seconds(), 5.0, 0.1) << "the released sound and the held end of the song";
    // The held part follows what was written, after the second stream's own delay.
    EXPECT_GT(Snr(songA.pcm, firstStream + kEncoderDelay, std::vector<int16_t>(heldA.begin(), heldA.end() - kRate / 10)),
              15.0);
    const DecodedMp3 songB = DecodeMp3File(b);
    ASSERT_TRUE(songB.ok) << songB.error.toStdString();
    EXPECT_GT(Snr(songB.pcm, kEncoderDelay, std::vector<int16_t>(heldB.begin(), heldB.end() - kRate / 10)), 15.0);

    // Only the running recording's journal is left, and a second start finds nothing to do.
    EXPECT_EQ(QDir(outputFolder).entryList({".tarnwick-held-*"}, QDir::Files | QDir::Hidden).size(), 2);
    EXPECT_EQ(HeldSoundJournal::Recover(outputFolder, Mp3Factory(), &finisher), 0);
    running.Discard();
    EXPECT_TRUE(QDir(outputFolder).entryList({".tarnwick-held-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// A FLAC recording killed with a song's track open: a FLAC file holds one stream, so the held
// end of the song goes into a FLAC file of its own, and every file written decodes to exactly
// the held sound, its STREAMINFO finished; the killed track stays as it was.
TEST_F(JournalTest, AKilledFlacRecordingsHeldSoundGoesIntoFlacFilesOfItsOwn)
{
    const std::vector<int16_t> released = MusicLikePcm(2 * kRate, kRate, 1);
    const std::vector<int16_t> heldA = MusicLikePcm(3 * kRate, kRate, 2);
    const std::vector<int16_t> heldB = MusicLikePcm(kRate, kRate, 3);
    const QString track = QDir(outputFolder).filePath("Recorded_20270102_100000.flac");
    qint64 trackBytes = 0;
    {
        FlacTrackEncoder encoder(kRate, kRate);
        std::vector<uint8_t> out;
        encoder.Encode(released.data(), released.size() / 2, &out); // never finished: killed
        QFile file(track);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        trackBytes = file.write(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
    }
    {
        HeldSoundJournal killed;
        ASSERT_TRUE(killed.Open(outputFolder, 128));
        killed.Append(Block(released, 0));
        killed.Append(Block(heldA, 2 * kRate));
        killed.Append(Block(heldB, 5 * kRate));
        killed.ReleasedUpTo(2 * kRate);
        killed.SetTrack(track, QDateTime::currentDateTime());
        killed.SetSongs(SongNamed("A"), {{5 * kRate, SongNamed("B")}});
        killed.Close();
    }
    const TrackEncoderFactory flac = [](int32_t rate, bool) {
        return std::unique_ptr<TrackEncoder>(std::make_unique<FlacTrackEncoder>(rate, kRate));
    };
    NamingFinisher finisher;
    EXPECT_EQ(HeldSoundJournal::Recover(outputFolder, flac, &finisher), 1);
    ASSERT_EQ(finisher.finished.size(), 2u);
    EXPECT_EQ(QFileInfo(track).size(), trackBytes) << "the killed track was changed";
    const struct {
        QString name;
        const std::vector<int16_t>* pcm;
    } expected[] = {{"A.flac", &heldA}, {"B.flac", &heldB}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].name.toStdString());
        EXPECT_EQ(QFileInfo(finisher.finished[i].first).fileName(), expected[i].name);
        const DecodedAudio decoded = DecodeFlacFile(finisher.finished[i].first);
        ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
        EXPECT_EQ(decoded.headerFrames, static_cast<int64_t>(expected[i].pcm->size() / 2));
        EXPECT_TRUE(decoded.pcm == *expected[i].pcm) << "the held sound, exactly";
    }
}

// The Info frame of an MP3 file: its frame count and byte count, and how many frames the file
// holds besides it.
struct InfoFrame {
    bool found = false;
    int infoFrames = 0;     // Info frames in the file
    int64_t frames = 0;     // the count the Info frame gives
    int64_t bytes = 0;      // the byte count it gives
    int64_t fileFrames = 0; // the audio frames after it
};

InfoFrame ReadInfoFrame(const QString& path)
{
    QFile file(path);
    InfoFrame info;
    if (!file.open(QIODevice::ReadOnly))
        return info;
    const QByteArray data = file.readAll();
    const std::vector<Mp3FrameHeader> frames = ParseMp3Frames(data);
    for (const Mp3FrameHeader& frame : frames)
        info.infoFrames += frame.xingOrInfo ? 1 : 0;
    if (frames.empty() || !frames[0].xingOrInfo)
        return info;
    const qsizetype tag = data.indexOf("Info", frames[0].offset);
    if (tag < 0 || tag + 16 > data.size())
        return info;
    auto be32 = [&](qsizetype at) {
        return (int64_t{static_cast<uint8_t>(data[at])} << 24) | (int64_t{static_cast<uint8_t>(data[at + 1])} << 16)
               | (int64_t{static_cast<uint8_t>(data[at + 2])} << 8) | int64_t{static_cast<uint8_t>(data[at + 3])};
    };
    info.found = true;
    info.frames = be32(tag + 8);
    info.bytes = be32(tag + 12);
    info.fileFrames = static_cast<int64_t>(frames.size()) - 1;
    return info;
}

// A song's track, killed while open, in each format: the journal held the track's sound from
// its first frame, so the next start writes the track again as one stream whose header is
// right, and the file decodes to exactly the sound the track was given, released and held.
// The next song's held second goes into a file of its own, also one stream.
TEST_F(JournalTest, AKilledSongsTrackIsWrittenAgainWholeAsOneStream)
{
    const std::vector<int16_t> released = MusicLikePcm(2 * kRate, kRate, 1);
    const std::vector<int16_t> heldA = MusicLikePcm(3 * kRate, kRate, 2);
    const std::vector<int16_t> heldB = MusicLikePcm(kRate, kRate, 3);
    std::vector<int16_t> songA = released;
    songA.insert(songA.end(), heldA.begin(), heldA.end());
    const struct {
        const char* extension;
        TrackEncoderFactory factory;
    } formats[] = {
        {"mp3", Mp3Factory()},
        {"flac", [](int32_t rate, bool) { return std::unique_ptr<TrackEncoder>(std::make_unique<FlacTrackEncoder>(rate, kRate)); }},
        {"opus", [](int32_t rate, bool) { return std::unique_ptr<TrackEncoder>(std::make_unique<OpusTrackEncoder>(128, rate)); }},
    };
    for (const auto& format : formats) {
        SCOPED_TRACE(format.extension);
        QDir(outputFolder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(outputFolder));
        const QString track = QDir(outputFolder).filePath(QStringLiteral("Recorded_20270102_100000.") + format.extension);
        {
            // What the kill left: the released sound encoded, the stream never finished.
            std::unique_ptr<TrackEncoder> encoder = format.factory(kRate, true);
            std::vector<uint8_t> out;
            encoder->Encode(released.data(), released.size() / 2, &out);
            QFile file(track);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
        }
        {
            HeldSoundJournal killed;
            ASSERT_TRUE(killed.Open(outputFolder, 128));
            killed.SetSongs(SongNamed("A"), {{5 * kRate, SongNamed("B")}});
            killed.SetTrack(track, QDateTime::currentDateTime());
            killed.Append(Block(released, 0));
            killed.TrackBegins(0);
            killed.Append(Block(heldA, 2 * kRate));
            killed.Append(Block(heldB, 5 * kRate));
            killed.ReleasedUpTo(2 * kRate);
            killed.Close();
        }
        NamingFinisher finisher;
        EXPECT_EQ(HeldSoundJournal::Recover(outputFolder, format.factory, &finisher), 1);
        ASSERT_EQ(finisher.finished.size(), 2u);
        const QString a = QDir(outputFolder).filePath(QStringLiteral("A.") + format.extension);
        const QString b = QDir(outputFolder).filePath(QStringLiteral("B.") + format.extension);
        EXPECT_EQ(finisher.finished[0].first, a);
        EXPECT_DOUBLE_EQ(finisher.finished[0].second, 5.0);
        EXPECT_EQ(finisher.finished[1].first, b);
        EXPECT_DOUBLE_EQ(finisher.finished[1].second, 1.0);
        EXPECT_FALSE(QFile::exists(track)) << "the killed track was replaced";
        EXPECT_EQ(QDir(outputFolder).entryList(QDir::Files | QDir::Hidden).size(), 2);

        const struct {
            QString path;
            const std::vector<int16_t>* pcm;
        } files[] = {{a, &songA}, {b, &heldB}};
        for (const auto& file : files) {
            SCOPED_TRACE(file.path.toStdString());
            const auto frames = static_cast<int64_t>(file.pcm->size() / 2);
            if (QString(format.extension) == "mp3") {
                const InfoFrame info = ReadInfoFrame(file.path);
                ASSERT_TRUE(info.found) << "a song's track begins with its Info frame";
                EXPECT_EQ(info.infoFrames, 1) << "one stream";
                EXPECT_EQ(info.bytes, QFileInfo(file.path).size());
                // The count as LAME gives it for a stream it wrote whole.
                Mp3Encoder whole(128, kRate, 44100, true);
                std::vector<uint8_t> bytes, end, patch;
                whole.Encode(file.pcm->data(), static_cast<size_t>(frames), &bytes);
                whole.Finish(&end);
                whole.HeaderPatch(&patch);
                bytes.insert(bytes.end(), end.begin(), end.end());
                std::copy(patch.begin(), patch.end(), bytes.begin());
                const QString reference = root.filePath("reference.mp3");
                QFile out(reference);
                ASSERT_TRUE(out.open(QIODevice::WriteOnly));
                out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
                out.close();
                const InfoFrame expected = ReadInfoFrame(reference);
                EXPECT_EQ(info.frames - info.fileFrames, expected.frames - expected.fileFrames);
                const DecodedMp3 decoded = DecodeMp3File(file.path, true);
                ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
                EXPECT_EQ(decoded.sampleFrames(), frames) << "the gapless length is the sound's, exactly";
                EXPECT_GT(Snr(decoded.pcm, 0, *file.pcm), 15.0) << "the sound in place, with no second stream's delay";
            } else {
                const DecodedAudio decoded =
                    QString(format.extension) == "flac" ? DecodeFlacFile(file.path) : DecodeOpusFile(file.path);
                ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
                const int64_t expected = QString(format.extension) == "flac" ? frames : frames * 48000 / kRate;
                EXPECT_EQ(decoded.headerFrames, expected);
                EXPECT_NEAR(static_cast<double>(decoded.sampleFrames()), static_cast<double>(expected), 1.0);
                if (QString(format.extension) == "flac") {
                    EXPECT_TRUE(decoded.pcm == *file.pcm) << "the sound, exactly";
                }
            }
        }
    }
}

// A killed track that held nothing but silence is not written again: a track without sound
// is not kept, named or not.
TEST_F(JournalTest, AKilledTrackOfSilenceIsNotKept)
{
    const std::vector<int16_t> silence(2 * kRate * 2, 0);
    const QString track = QDir(outputFolder).filePath("Recorded_20270102_100000.mp3");
    {
        QFile file(track);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\0'));
    }
    {
        HeldSoundJournal killed;
        ASSERT_TRUE(killed.Open(outputFolder, 128));
        killed.SetSongs(SongNamed("Quiet"), {});
        killed.SetTrack(track, QDateTime::currentDateTime());
        killed.Append(Block(silence, 0));
        killed.TrackBegins(0);
        killed.ReleasedUpTo(kRate);
        killed.Close();
    }
    NamingFinisher finisher;
    EXPECT_EQ(HeldSoundJournal::Recover(outputFolder, Mp3Factory(), &finisher), 1);
    EXPECT_TRUE(finisher.finished.empty());
    EXPECT_TRUE(QDir(outputFolder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The note of what the held sound belongs to is written over itself in turn in two files: a
// kill in the middle of writing one leaves the note before whole in the other, and the next
// start goes by that.
TEST_F(JournalTest, AKillWhileTheNoteIsWrittenLeavesTheNoteBefore)
{
    const std::vector<int16_t> held = MusicLikePcm(kRate, kRate, 8);
    {
        HeldSoundJournal killed;
        ASSERT_TRUE(killed.Open(outputFolder, 128));
        killed.Append(Block(held, 0));
        killed.SetSongs(SongNamed("Before"), {});
        killed.SetSongs(SongNamed("Torn"), {});
        killed.Close();
    }
    // The file written last holds "Torn"; cut it short as a kill during the write leaves it.
    bool torn = false;
    for (const QString& name : QDir(outputFolder).entryList({".tarnwick-held-*json"}, QDir::Files | QDir::Hidden)) {
        QFile note(QDir(outputFolder).filePath(name));
        ASSERT_TRUE(note.open(QIODevice::ReadWrite));
        const QByteArray text = note.readAll();
        if (text.contains("Torn")) {
            ASSERT_TRUE(note.resize(text.size() / 2));
            torn = true;
        }
    }
    ASSERT_TRUE(torn);
    NamingFinisher finisher;
    EXPECT_EQ(HeldSoundJournal::Recover(outputFolder, Mp3Factory(), &finisher), 1);
    ASSERT_EQ(finisher.finished.size(), 1u);
    EXPECT_EQ(QFileInfo(finisher.finished[0].first).fileName(), "Before.mp3");
    EXPECT_TRUE(QDir(outputFolder).entryList({".tarnwick-held-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// A journal names the file its sound goes to: only a track file of the same folder is ever
// written to. One that names another file gets a track of its own, and the file stays as it was.
TEST_F(JournalTest, AJournalNeverWritesToAFileThatIsNotATrackOfItsFolder)
{
    const QString other = root.filePath("notes.txt");
    {
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    const std::vector<int16_t> held = MusicLikePcm(kRate, kRate, 7);
    {
        HeldSoundJournal killed;
        ASSERT_TRUE(killed.Open(outputFolder, 128));
        killed.Append(Block(held, 0));
        killed.SetTrack(other, QDateTime::currentDateTime());
        killed.SetSongs(SongNamed("Mine"), {});
        killed.Close();
    }
    NamingFinisher finisher;
    EXPECT_EQ(HeldSoundJournal::Recover(outputFolder, Mp3Factory(), &finisher), 1);
    QFile file(other);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "keep me");
    ASSERT_EQ(finisher.finished.size(), 1u);
    EXPECT_EQ(QFileInfo(finisher.finished[0].first).dir(), QDir(outputFolder));
}

// Hours of held sound: the journal renews its file as the sound is handed on, and what is
// held at any moment is what a kill leaves.
TEST_F(JournalTest, AJournalStaysSmallAndHoldsWhatIsHeldAfterRenewals)
{
    const std::vector<int16_t> block = MusicLikePcm(kRate, kRate, 5); // 176 400 bytes a second
    std::vector<int16_t> last;
    {
        HeldSoundJournal journal;
        ASSERT_TRUE(journal.Open(outputFolder, 128));
        journal.SetSongs(SongNamed("Long"), {});
        for (int second = 0; second < 120; ++second) {
            std::vector<int16_t> pcm = block;
            pcm[0] = static_cast<int16_t>(second); // tells the seconds apart
            journal.Append(Block(pcm, int64_t{second} * kRate));
            if (second >= 6)
                journal.ReleasedUpTo(int64_t{second - 5} * kRate); // six seconds held
            last = pcm;
        }
        const QStringList files = QDir(outputFolder).entryList({".tarnwick-held-*.pcm"}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(files.size(), 1);
        EXPECT_LT(QFileInfo(QDir(outputFolder).filePath(files[0])).size(), 2 * 1024 * 1024 + 7 * 176'400);
        journal.Close();
    }
    NamingFinisher finisher;
    EXPECT_EQ(HeldSoundJournal::Recover(outputFolder, Mp3Factory(), &finisher), 1);
    ASSERT_EQ(finisher.finished.size(), 1u);
    EXPECT_NEAR(finisher.finished[0].second, 6.0, 0.001) << "the six seconds held, no more, no less";
}

// A kill while the journal renews its file leaves the new file half written beside it; the
// journal still holds everything, and the next start gives that back and leaves no file behind.
TEST_F(JournalTest, AKillDuringARenewalLeavesNoFileBehind)
{
    const std::vector<int16_t> held = MusicLikePcm(kRate, kRate, 6);
    {
        HeldSoundJournal killed;
        ASSERT_TRUE(killed.Open(outputFolder, 128));
        killed.SetSongs(SongNamed("Renewed"), {});
        killed.Append(Block(held, 0));
        killed.Close();
    }
    const QStringList journals = QDir(outputFolder).entryList({".tarnwick-held-*.pcm"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(journals.size(), 1);
    {
        QFile torn(QDir(outputFolder).filePath(journals[0] + ".new"));
        ASSERT_TRUE(torn.open(QIODevice::WriteOnly));
        torn.write(QByteArray(1000, '\x5a'));
    }
    NamingFinisher finisher;
    EXPECT_EQ(HeldSoundJournal::Recover(outputFolder, Mp3Factory(), &finisher), 1);
    ASSERT_EQ(finisher.finished.size(), 1u);
    EXPECT_NEAR(finisher.finished[0].second, 1.0, 0.001);
    EXPECT_TRUE(QDir(outputFolder).entryList({".tarnwick-held-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// The journal's file runs on past its sound (room made ahead of it) and counts its frames;
// one left by an earlier version has no count and ends with its sound. Either way the next
// start takes the sound held, no more, no less: never the room ahead for silence.
TEST_F(JournalTest, AKilledJournalGivesBackJustItsSoundWhateverItsForm)
{
    const struct {
        const char* name;
        std::vector<int64_t> blocks; // frames of each block held
        bool firstForm;
    } cases[] = {
        {"one short block", {kRate * 3 / 10}, false},
        {"blocks past the room made at a time", {kRate, kRate, kRate / 2}, false},
        {"a block longer than the room made at a time", {kRate * 2}, false},
        {"the first form", {kRate, kRate / 2}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t frames = 0;
        {
            HeldSoundJournal killed;
            ASSERT_TRUE(killed.Open(outputFolder, 128));
            killed.SetSongs(SongNamed("Held"), {});
            for (const int64_t length : c.blocks) {
                const std::vector<int16_t> pcm = MusicLikePcm(length, kRate, static_cast<uint32_t>(frames + 3));
                killed.Append(Block(pcm, frames));
                frames += length;
            }
            killed.Close();
        }
        const QStringList journals = QDir(outputFolder).entryList({".tarnwick-held-*.pcm"}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(journals.size(), 1);
        QFile journal(QDir(outputFolder).filePath(journals[0]));
        if (c.firstForm) {
            ASSERT_TRUE(journal.open(QIODevice::ReadWrite));
            ASSERT_TRUE(journal.seek(6));
            ASSERT_EQ(journal.write("01", 2), 2);
            ASSERT_TRUE(journal.resize(64 + frames * 4));
            journal.close();
        } else {
            EXPECT_GT(journal.size(), 64 + frames * 4) << "room is made ahead of the sound";
        }
        NamingFinisher finisher;
        EXPECT_EQ(HeldSoundJournal::Recover(outputFolder, Mp3Factory(), &finisher), 1);
        ASSERT_EQ(finisher.finished.size(), 1u);
        EXPECT_NEAR(finisher.finished[0].second, static_cast<double>(frames) / kRate, 1e-6);
        const DecodedMp3 decoded = DecodeMp3File(finisher.finished[0].first, true);
        ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
        EXPECT_EQ(decoded.sampleFrames(), frames) << "the gapless length is the sound's, exactly";
        QFile::remove(finisher.finished[0].first);
    }
}

} // namespace
} // namespace tarnwick::test
