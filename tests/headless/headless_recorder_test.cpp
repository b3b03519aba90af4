// The headless recorder's run, from the first poll to the last track, over a scripted capture
// library (no sound server): how it ends (duration, quit signal, failed write), what it
// reports, and a ten-hour soak at full speed.

#include "app/headless_recorder.h"
#include "app/settings.h"
#include "app/status_line.h"
#include "engine/track_files.h"
#include "tests/support/mp3_decoder.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/scripted_capture_driver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace tarnwick {
namespace {

using test::DecodeMp3File;
using test::FramesFor;
using test::MusicLikePcm;
using test::PcmBytes;
using test::ScriptedBlock;
using test::ScriptedCaptureDriver;
using test::SilencePcm;
using test::TonePcm;

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "headless_recorder_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// What the recorder printed, as the user would read it.
class Output {
public:
    Output() { file_ = open_memstream(&buffer_, &size_); }
    ~Output()
    {
        std::fclose(file_);
        std::free(buffer_);
    }
    std::FILE* file() { return file_; }
    QString text()
    {
        std::fflush(file_);
        return QString::fromLocal8Bit(buffer_, static_cast<qsizetype>(size_));
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

int64_t ResidentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

class HeadlessRecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ASSERT_TRUE(root_.isValid());
        folder_ = root_.filePath("out");
        ASSERT_TRUE(QDir().mkpath(folder_));
        OverrideDefaultOutputFolderForTest(root_.filePath("default/Tarnwick/"));
        BitRateStr = "128kbps";
        SampleRateStr = "44100Hz";
        IsAutoNoSave = 1;
        IsAutoSplitTime = 1;
        AutoSplitTime = 300;
        NotSaveTime = 5;
        SavedFold = folder_;
    }
    void TearDown() override { OverrideDefaultOutputFolderForTest(QString()); }

    // Runs Record() over the script; `during` runs on the main thread inside the recorder's
    // loop once the script has been taken whole.
    int RecordScript(HeadlessRecorder& recorder, const std::function<void()>& whenDrained)
    {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (driver_.remaining() == 0) {
                poll.stop();
                whenDrained();
            }
        });
        poll.start(5);
        return recorder.Record();
    }

    QStringList Mp3Files() const
    {
        QStringList names = QDir(folder_).entryList({"*.mp3"}, QDir::Files, QDir::Name);
        for (QString& name : names)
            name = QDir(folder_).filePath(name);
        return names;
    }

    // Every file on disk decodes, and the files are exactly the tracks reported as kept (a
    // deleted track's name may come back for a later track, so only the count tells).
    void ExpectNothingLost(const std::vector<ClosedTrack>& tracks)
    {
        const QStringList files = Mp3Files();
        for (const QString& file : files) {
            const auto decoded = DecodeMp3File(file);
            EXPECT_TRUE(decoded.ok) << file.toStdString() << ": " << decoded.error.toStdString();
        }
        qsizetype kept = 0;
        for (const ClosedTrack& track : tracks) {
            if (track.kept) {
                ++kept;
                EXPECT_TRUE(files.contains(track.path)) << track.path.toStdString() << " reported kept but missing";
            }
        }
        EXPECT_EQ(files.size(), kept);
    }

    QTemporaryDir root_;
    QString folder_;
    ScriptedCaptureDriver driver_;
};

TEST_F(HeadlessRecorderTest, RecordsUntilTheDurationEndsAndReportsEveryTrack)
{
    constexpr int kRate = 44100;
    driver_.AddPcm(1, kRate, TonePcm(FramesFor(6.0, kRate), kRate, 440));
    driver_.AddPcm(1, kRate, SilencePcm(FramesFor(1.0, kRate))); // splits: 1 s > 300 ms
    driver_.AddPcm(1, kRate, MusicLikePcm(FramesFor(7.0, kRate), kRate, 7));
    // Another stream, shorter than the 5 s minimum: deleted at the end.
    driver_.AddPcm(2, kRate, MusicLikePcm(FramesFor(2.0, kRate), kRate, 8));
    driver_.Install();

    RecordOptions options;
    options.durationMs = 1500;
    Output out;
    StatusLine status(out.file(), false);
    HeadlessRecorder recorder(options, status);
    recorder.SetPollIntervalMs(0);
    EXPECT_EQ(recorder.Record(), HeadlessRecorder::kExitDone);

    const auto& tracks = recorder.closedTracks();
    ASSERT_EQ(tracks.size(), 3u) << out.text().toStdString();
    const struct {
        double seconds;
        bool kept;
    } expected[] = {{6.0 + 0.3, true}, {7.0, true}, {2.0, false}};
    for (size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_EQ(tracks[i].kept, expected[i].kept) << i;
        EXPECT_NEAR(tracks[i].seconds, expected[i].seconds, 0.1) << i;
        if (tracks[i].kept) {
            const auto decoded = DecodeMp3File(tracks[i].path);
            ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
            EXPECT_NEAR(decoded.seconds(), expected[i].seconds, 0.15) << i;
        }
    }
    ExpectNothingLost(tracks);

    const QString text = out.text();
    for (const ClosedTrack& track : tracks)
        EXPECT_TRUE(text.contains("Track " + QFileInfo(track.path).fileName())) << text.toStdString();
    EXPECT_TRUE(text.contains("2 track(s) kept, 1 deleted")) << text.toStdString();
    EXPECT_TRUE(text.contains("deleted (too short)")) << text.toStdString();
    EXPECT_FALSE(text.contains('\r'));
}

TEST_F(HeadlessRecorderTest, AQuitSignalClosesTheLastTrackAndEndsWell)
{
    constexpr int kRate = 48000; // the capture rate need not be the MP3 rate
    driver_.AddPcm(1, kRate, MusicLikePcm(FramesFor(6.0, kRate), kRate, 3));
    driver_.Install();

    RecordOptions options; // no duration: only a signal ends it
    Output out;
    StatusLine status(out.file(), false);
    HeadlessRecorder recorder(options, status);
    recorder.SetPollIntervalMs(0);
    const int exitStatus = RecordScript(recorder, [] { std::raise(SIGTERM); });
    EXPECT_EQ(exitStatus, HeadlessRecorder::kExitDone);

    ASSERT_EQ(recorder.closedTracks().size(), 1u);
    const ClosedTrack& last = recorder.closedTracks().front();
    EXPECT_TRUE(last.kept);
    EXPECT_NEAR(DecodeMp3File(last.path).seconds(), 6.0, 0.15);
    EXPECT_TRUE(out.text().contains("SIGTERM received: stopping.")) << out.text().toStdString();
    ExpectNothingLost(recorder.closedTracks());
}

TEST_F(HeadlessRecorderTest, TellsWhereTheTracksGoWhenTheFolderCannotBeUsed)
{
    // A folder nothing can be made in: its parent is a regular file (root cannot either).
    QFile blocker(root_.filePath("a-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SavedFold = blocker.fileName() + "/sub";

    constexpr int kRate = 44100;
    driver_.AddPcm(1, kRate, MusicLikePcm(FramesFor(6.0, kRate), kRate, 4));
    driver_.Install();

    Output out;
    StatusLine status(out.file(), false);
    HeadlessRecorder recorder(RecordOptions{}, status);
    recorder.SetPollIntervalMs(0);
    EXPECT_EQ(RecordScript(recorder, [&] { recorder.RequestStop(); }), HeadlessRecorder::kExitDone);

    const QString fallback = root_.filePath("default/Tarnwick/");
    EXPECT_TRUE(out.text().contains("recording into " + fallback + " instead")) << out.text().toStdString();
    ASSERT_EQ(recorder.closedTracks().size(), 1u);
    EXPECT_TRUE(recorder.closedTracks().front().path.startsWith(fallback));
    EXPECT_TRUE(DecodeMp3File(recorder.closedTracks().front().path).ok);
}

TEST_F(HeadlessRecorderTest, AFailedWriteEndsTheRunWithTheMessageAndKeepsEarlierTracks)
{
    constexpr int kRate = 44100;
    driver_.AddPcm(1, kRate, MusicLikePcm(FramesFor(6.0, kRate), kRate, 1));
    driver_.AddPcm(1, kRate, SilencePcm(FramesFor(0.5, kRate)));
    driver_.AddPcm(1, kRate, MusicLikePcm(FramesFor(20.0, kRate), kRate, 2));
    driver_.Install();

    // A disk that fills up: no file of this process may grow past 150 KB. The first track
    // (about 100 KB) fits, the second (about 320 KB) does not.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 150 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    RecordOptions options;
    Output out;
    Output errors;
    StatusLine status(out.file(), false, 0, 60, errors.file());
    HeadlessRecorder recorder(options, status);
    recorder.SetPollIntervalMs(0);
    // A failure must end the run on its own; the signal is only a backstop against a hang.
    const int exitStatus = RecordScript(recorder, [] { QTimer::singleShot(10'000, [] { std::raise(SIGINT); }); });

    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(exitStatus, HeadlessRecorder::kExitRecordingFailed);
    EXPECT_TRUE(errors.text().startsWith("Recording failed: ")) << errors.text().toStdString();
    EXPECT_FALSE(out.text().contains("SIGINT")) << "the failure did not end the run by itself";

    const auto& tracks = recorder.closedTracks();
    ASSERT_GE(tracks.size(), 1u) << out.text().toStdString();
    EXPECT_TRUE(tracks.front().kept);
    const auto first = DecodeMp3File(tracks.front().path);
    ASSERT_TRUE(first.ok);
    EXPECT_NEAR(first.seconds(), 6.3, 0.15);
    ExpectNothingLost(tracks);
    // The track that hit the limit holds whole frames up to the failure.
    for (const QString& file : Mp3Files())
        EXPECT_LE(QFileInfo(file).size(), 150 * 1024);
}

// Ten hours from one capture library at full speed: a new stream every hour, a silence
// every three minutes. The MP3s are 16 kbit/s at 22,050 Hz, fed 22,050 Hz blocks, so that
// the encoder (the cost of this test) runs without resampling and the run takes a couple of
// minutes.
TEST_F(HeadlessRecorderTest, SoakOfTenHoursGivesEveryTrackWholeAndFlatMemory)
{
    constexpr int kRate = 22050;
    constexpr int kHours = 10;
    constexpr int kTracksPerHour = 20;
    constexpr int kFramesPerBlock = kRate / 10;             // 100 ms blocks
    constexpr int kSoundBlocks = 1795;                      // 179.5 s of music
    constexpr int kSilenceBlocks = 5;                       // 0.5 s, longer than the split
    // What each track holds: the music and the silence up to the split threshold
    // (88 bytes per ms at 22,050 Hz stereo x 300 ms = 26,400 bytes = 6,600 frames).
    const double trackSeconds = kSoundBlocks / 10.0 + 6600.0 / kRate;

    BitRateStr = "16kbps";
    SampleRateStr = "22050Hz";

    // A few seconds of music, cut once and shared by every block that repeats it.
    const std::vector<int16_t> music = MusicLikePcm(int64_t{kFramesPerBlock} * 50, kRate, 11);
    std::vector<QByteArray> musicBlocks;
    for (int i = 0; i < 50; ++i)
        musicBlocks.push_back(PcmBytes(std::vector<int16_t>(music.begin() + 2 * i * kFramesPerBlock,
                                                          music.begin() + 2 * (i + 1) * kFramesPerBlock)));
    const QByteArray silence = PcmBytes(SilencePcm(kFramesPerBlock));

    const int64_t blocksPerTrack = kSoundBlocks + kSilenceBlocks;
    const int64_t totalBlocks = blocksPerTrack * kTracksPerHour * kHours;
    int64_t added = 0;
    auto addMore = [&](int64_t count) {
        for (; count > 0 && added < totalBlocks; --count, ++added) {
            const int64_t inTrack = added % blocksPerTrack;
            ScriptedBlock block;
            block.sampleRate = kRate;
            block.streamId = static_cast<int32_t>(added / (blocksPerTrack * kTracksPerHour)) + 1;
            block.pcm = inTrack < kSoundBlocks ? musicBlocks[inTrack % musicBlocks.size()] : silence;
            driver_.Add(std::move(block));
        }
    };
    driver_.Install();

    Output out;
    StatusLine status(out.file(), false);
    HeadlessRecorder recorder(RecordOptions{}, status);
    recorder.SetPollIntervalMs(0);

    int64_t rssAfterFirstHour = -1;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        // Keep the script short, so that it does not weigh on the memory being measured.
        if (driver_.remaining() < 200)
            addMore(400);
        const auto kept = std::count_if(recorder.closedTracks().begin(), recorder.closedTracks().end(),
                                        [](const ClosedTrack& t) { return t.kept; });
        if (rssAfterFirstHour < 0 && kept >= kTracksPerHour)
            rssAfterFirstHour = ResidentKiB();
        if (added == totalBlocks && driver_.remaining() == 0) {
            feeder.stop();
            recorder.RequestStop();
        }
    });
    addMore(400);
    feeder.start(1);
    ASSERT_EQ(recorder.Record(), HeadlessRecorder::kExitDone);
    const int64_t rssAtEnd = ResidentKiB();

    std::vector<ClosedTrack> kept;
    for (const ClosedTrack& track : recorder.closedTracks()) {
        if (track.kept)
            kept.push_back(track);
    }
    ASSERT_EQ(kept.size(), size_t{kHours * kTracksPerHour}) << out.text().toStdString();
    EXPECT_EQ(Mp3Files().size(), kept.size());

    double totalSeconds = 0;
    for (const ClosedTrack& track : kept) {
        const auto decoded = DecodeMp3File(track.path);
        ASSERT_TRUE(decoded.ok) << track.path.toStdString() << ": " << decoded.error.toStdString();
        EXPECT_EQ(decoded.sampleRate, kRate);
        EXPECT_NEAR(decoded.seconds(), trackSeconds, 0.15) << track.path.toStdString();
        totalSeconds += decoded.seconds();
    }
    EXPECT_NEAR(totalSeconds, trackSeconds * kHours * kTracksPerHour, 1.0);

    ASSERT_GT(rssAfterFirstHour, 0);
    EXPECT_LT(rssAtEnd - rssAfterFirstHour, 4 * 1024)
        << "resident memory grew from " << rssAfterFirstHour << " KiB after hour 1 to " << rssAtEnd << " KiB";
    std::printf("soak: %zu tracks, %.1f s decoded, RSS %lld KiB after hour 1, %lld KiB after hour %d\n",
                kept.size(), totalSeconds, static_cast<long long>(rssAfterFirstHour),
                static_cast<long long>(rssAtEnd), kHours);
}

} // namespace
} // namespace tarnwick
