// The held sound's journal: what a killed recording held back reaches its tracks at the next start.
#include "engine/held_sound_journal.h"
#include "engine/mp3_encoder.h"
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
        const QString named = QFileInfo(path).dir().filePath(song.title + ".mp3");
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
        EXPECT_LT(QFileInfo(QDir(outputFolder).filePath(files[0])).size(), 8 * 1024 * 1024 + 7 * 176'400);
        journal.Close();
    }
    NamingFinisher finisher;
    EXPECT_EQ(HeldSoundJournal::Recover(outputFolder, Mp3Factory(), &finisher), 1);
    ASSERT_EQ(finisher.finished.size(), 1u);
    EXPECT_NEAR(finisher.finished[0].second, 6.0, 0.001) << "the six seconds held, no more, no less";
}

} // namespace
} // namespace tarnwick::test
