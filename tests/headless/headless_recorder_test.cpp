// The headless recorder's run, from the first poll to the last track, over a scripted capture
// library (no sound server): how it ends (duration, quit signal, failed write) and what it
// reports.

#include "tests/headless/recorder_fixture.h"

#include <csignal>
#include <sys/resource.h>

namespace tarnwick::test {
namespace {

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
    HeadlessRecorder recorder(settings, options, status);
    recorder.SetPollIntervalMs(0);
    EXPECT_EQ(recorder.Record(driver_.library()), HeadlessRecorder::kExitDone);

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
    HeadlessRecorder recorder(settings, options, status);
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

TEST_F(HeadlessRecorderTest, NamesTheSampleRateTheFilesReallyHave)
{
    constexpr int kRate = 48000;
    const struct {
        const char* setting;
        const char* said;
        int decodedHz;
    } cases[] = {
        {"44100Hz", "128 kbit/s, 44100 Hz;", 44100},
        {"96000Hz", "128 kbit/s, 48000 Hz (MP3 has no 96000 Hz);", 48000},
    };
    for (const auto& c : cases) {
        driver_.AddPcm(1, kRate, MusicLikePcm(FramesFor(6.0, kRate), kRate, 5));
        driver_.Install();
        settings.SampleRateStr = c.setting;
        RecordOptions options;
        options.durationMs = 1000;
        Output out;
        StatusLine status(out.file(), false);
        HeadlessRecorder recorder(settings, options, status);
        recorder.SetPollIntervalMs(0);
        EXPECT_EQ(recorder.Record(driver_.library()), HeadlessRecorder::kExitDone);
        EXPECT_TRUE(out.text().contains(c.said)) << out.text().toStdString();
        ASSERT_EQ(recorder.closedTracks().size(), 1u) << c.setting;
        const auto decoded = DecodeMp3File(recorder.closedTracks().front().path);
        ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
        EXPECT_EQ(decoded.sampleRate, c.decodedHz) << c.setting;
    }
}

TEST_F(HeadlessRecorderTest, TellsWhereTheTracksGoWhenTheFolderCannotBeUsed)
{
    // A folder nothing can be made in: its parent is a regular file (root cannot either).
    QFile blocker(root_.filePath("a-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    settings.SavedFold = blocker.fileName() + "/sub";

    constexpr int kRate = 44100;
    driver_.AddPcm(1, kRate, MusicLikePcm(FramesFor(6.0, kRate), kRate, 4));
    driver_.Install();

    Output out;
    StatusLine status(out.file(), false);
    HeadlessRecorder recorder(settings, RecordOptions{}, status);
    recorder.SetPollIntervalMs(0);
    EXPECT_EQ(RecordScript(recorder, [&] { recorder.RequestStop(); }), HeadlessRecorder::kExitDone);

    const QString fallback = root_.filePath("default/Tarnwick/");
    EXPECT_TRUE(out.text().contains("recording into " + fallback + " instead")) << out.text().toStdString();
    ASSERT_EQ(recorder.closedTracks().size(), 1u);
    EXPECT_TRUE(recorder.closedTracks().front().path.startsWith(fallback));
    EXPECT_TRUE(DecodeMp3File(recorder.closedTracks().front().path).ok);
}

// The announced bit rate is the one the files get: MP3 at 22050 Hz carries at most 160
// kbit/s, at 44100 Hz at least 32.
TEST_F(HeadlessRecorderTest, NamesTheBitRateTheFilesReallyHave)
{
    constexpr int kRate = 44100;
    const struct {
        const char* bitRate;
        const char* sampleRate;
        const char* said;
        int decodedKbps;
    } cases[] = {
        {"320kbps", "22050Hz", "at 160 kbit/s (MP3 at 22050 Hz has no 320 kbit/s), 22050 Hz;", 160},
        {"16kbps", "44100Hz", "at 32 kbit/s (MP3 at 44100 Hz has no 16 kbit/s), 44100 Hz;", 32},
        {"128kbps", "44100Hz", "at 128 kbit/s, 44100 Hz;", 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bitRate);
        driver_.AddPcm(1, kRate, MusicLikePcm(FramesFor(6.0, kRate), kRate, 5));
        driver_.Install();
        settings.BitRateStr = c.bitRate;
        settings.SampleRateStr = c.sampleRate;
        RecordOptions options;
        options.durationMs = 1000;
        Output out;
        StatusLine status(out.file(), false);
        HeadlessRecorder recorder(settings, options, status);
        recorder.SetPollIntervalMs(0);
        EXPECT_EQ(recorder.Record(driver_.library()), HeadlessRecorder::kExitDone);
        EXPECT_TRUE(out.text().contains(c.said)) << out.text().toStdString();
        ASSERT_EQ(recorder.closedTracks().size(), 1u);
        const auto decoded = DecodeMp3File(recorder.closedTracks().front().path);
        ASSERT_TRUE(decoded.ok && !decoded.frames.empty()) << decoded.error.toStdString();
        EXPECT_EQ(decoded.frames.front().bitRateKbps, c.decodedKbps);
    }
}

// On a fresh setup no folder is set: the default folder is named at the start, and taking
// it is not reported as a folder that could not be used.
TEST_F(HeadlessRecorderTest, AFreshSetupNamesTheDefaultFolderWithoutCallingItAProblem)
{
    settings.SavedFold = "";
    constexpr int kRate = 44100;
    driver_.AddPcm(1, kRate, MusicLikePcm(FramesFor(6.0, kRate), kRate, 4));
    driver_.Install();

    Output out;
    StatusLine status(out.file(), false);
    HeadlessRecorder recorder(settings, RecordOptions{}, status);
    recorder.SetPollIntervalMs(0);
    EXPECT_EQ(RecordScript(recorder, [&] { recorder.RequestStop(); }), HeadlessRecorder::kExitDone);

    const QString fallback = root_.filePath("default/Tarnwick/");
    EXPECT_TRUE(out.text().contains("Recording into the default folder " + fallback)) << out.text().toStdString();
    EXPECT_FALSE(out.text().contains("could not be used")) << out.text().toStdString();
    ASSERT_EQ(recorder.closedTracks().size(), 1u);
    EXPECT_TRUE(recorder.closedTracks().front().path.startsWith(fallback));
}

// Stored values the options dialog would not allow are recorded with the defaults and
// named in one warning line each: a 7 s tone is one track, not thousands.
TEST_F(HeadlessRecorderTest, OutOfRangeSettingsAreRecordedWithTheDefaultsAndAWarning)
{
    settings.AutoSplitTime = 0;
    settings.NotSaveTime = 2'147'483'647;
    constexpr int kRate = 44100;
    driver_.AddPcm(1, kRate, TonePcm(FramesFor(7.0, kRate), kRate, 440));
    driver_.Install();

    Output out;
    Output errors;
    StatusLine status(out.file(), false, 0, 60, errors.file());
    HeadlessRecorder recorder(settings, RecordOptions{}, status);
    recorder.SetPollIntervalMs(0);
    EXPECT_EQ(RecordScript(recorder, [&] { recorder.RequestStop(); }), HeadlessRecorder::kExitDone);

    ASSERT_EQ(recorder.closedTracks().size(), 1u) << out.text().toStdString();
    EXPECT_TRUE(recorder.closedTracks().front().kept);
    EXPECT_EQ(errors.text().count('\n'), 2) << errors.text().toStdString();
    EXPECT_TRUE(errors.text().contains("AutoSplitTime of 0 ms")) << errors.text().toStdString();
    EXPECT_TRUE(errors.text().contains("NotSaveTime of 2147483647 s")) << errors.text().toStdString();
    EXPECT_TRUE(out.text().contains("a new track after 300 ms of silence; tracks shorter than 5 s are deleted"))
        << out.text().toStdString();
    ExpectNothingLost(recorder.closedTracks());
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
    HeadlessRecorder recorder(settings, options, status);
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
    // The track that hit the limit is not whole: it is reported as failed, not as kept.
    ASSERT_EQ(tracks.size(), 2u) << out.text().toStdString();
    EXPECT_FALSE(tracks.back().kept);
    EXPECT_TRUE(out.text().contains("failed: Cannot write the track file")) << out.text().toStdString();
    EXPECT_TRUE(out.text().contains("1 track(s) kept, 0 deleted, 1 failed.")) << out.text().toStdString();
    const auto first = DecodeMp3File(tracks.front().path);
    ASSERT_TRUE(first.ok);
    EXPECT_NEAR(first.seconds(), 6.3, 0.15);
    ExpectNothingLost(tracks);
    // The track that hit the limit holds whole frames up to the failure.
    for (const QString& file : Mp3Files())
        EXPECT_LE(QFileInfo(file).size(), 150 * 1024);
}

} // namespace
} // namespace tarnwick::test
