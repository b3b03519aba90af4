// The recording controller as the one owner of the recording's state: what it says, and the
// news it sends, for the toggles and the explicit commands, a failure and its clean-up.

#include "engine/mp3_encoder.h"
#include "engine/recording_controller.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/scripted_capture_driver.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace tarnwick::test {
namespace {

constexpr int kRate = 44100;

// Writes down the controller's news and the worker's in the order they come.
class StateJournal : public CollectingListener {
public:
    void OnRecordingStarted(const RecordingFormat& format) override
    {
        Note("started " + std::to_string(format.bitRateKbps) + " kbps " + std::to_string(format.sampleRateHz) + " Hz");
    }
    void OnRecordingPaused(bool paused) override { Note(paused ? "paused" : "resumed"); }
    void OnRecordingStopped(const StoppedRecording& stopped) override
    {
        Note(stopped.lostAtStop.isEmpty() ? "stopped" : "stopped, lost");
    }
    void OnRecordingError(const QString& message) override
    {
        Note("failed");
        CollectingListener::OnRecordingError(message);
    }
    void OnTrackClosed(const ClosedTrack& track) override
    {
        Note("closed");
        CollectingListener::OnTrackClosed(track);
    }
    std::vector<std::string> News()
    {
        std::lock_guard lock(mutex_);
        return news_;
    }

private:
    void Note(const std::string& text)
    {
        std::lock_guard lock(mutex_);
        news_.push_back(text);
    }
    std::mutex mutex_;
    std::vector<std::string> news_;
};

class RecordingControllerTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        driver.Install();
    }
    ScriptedCaptureDriver driver;
    StateJournal journal;
};

TEST_F(RecordingControllerTest, ExplicitCommandsMoveTheStateAndEachChangeIsAnnounced)
{
    settings.BitRateStr = QStringLiteral("320kbps");
    settings.SampleRateStr = QStringLiteral("22050Hz");
    RecordingController controller(settings, driver.library(), &journal, 0);
    EXPECT_EQ(controller.state(), RecordingState::Idle);
    controller.Pause();
    EXPECT_EQ(controller.state(), RecordingState::Idle) << "nothing to pause while idle";
    EXPECT_TRUE(controller.Stop().isEmpty());
    EXPECT_TRUE(journal.News().empty()) << "no news without a change";

    driver.AddPcm(1, kRate, MusicLikePcm(FramesFor(2, kRate), kRate));
    ASSERT_TRUE(controller.Start());
    EXPECT_EQ(controller.state(), RecordingState::Recording);
    // What the encoder writes, not what was asked for: MP3 at 22050 Hz goes up to 160 kbit/s.
    EXPECT_EQ(controller.format().bitRateKbps, 160);
    EXPECT_EQ(controller.format().askedBitRateKbps, 320);
    EXPECT_EQ(controller.format().sampleRateHz, 22050);
    EXPECT_TRUE(controller.Start()) << "Start while recording keeps the recording";
    EXPECT_EQ(controller.state(), RecordingState::Recording);
    ASSERT_TRUE(driver.WaitUntilDrained());
    controller.Pause();
    EXPECT_EQ(controller.state(), RecordingState::Paused);
    controller.Pause();
    controller.Resume();
    EXPECT_EQ(controller.state(), RecordingState::Recording);
    controller.Stop();
    EXPECT_EQ(controller.state(), RecordingState::Idle);
    EXPECT_TRUE(controller.format().type.isEmpty());
    EXPECT_EQ(journal.News(),
              (std::vector<std::string>{"started 160 kbps 22050 Hz", "paused", "resumed", "closed", "stopped"}))
        << "the last track closes before the stop is announced";
}

TEST_F(RecordingControllerTest, TheTogglesStartAndStopAndARestartIsAStopAndAStart)
{
    RecordingController controller(settings, driver.library(), &journal, 0);
    ASSERT_TRUE(controller.StartRecording());
    EXPECT_EQ(controller.state(), RecordingState::Recording);
    ASSERT_TRUE(controller.RestartRecording());
    EXPECT_EQ(controller.state(), RecordingState::Recording);
    EXPECT_TRUE(controller.StartRecording()) << "the toggle stops and says so";
    EXPECT_EQ(controller.state(), RecordingState::Idle);
    const std::vector<std::string> expected{"started 128 kbps 44100 Hz", "stopped", "started 128 kbps 44100 Hz",
                                            "stopped"};
    EXPECT_EQ(journal.News(), expected);
}

TEST_F(RecordingControllerTest, AFailureIsHeldUntilTheOwnerStopsAndStartCleansItUp)
{
    OverrideEncoderLibraryNameForTest("libmp3lame-missing.so.0");
    driver.AddPcm(1, kRate, MusicLikePcm(kRate, kRate), kRate);
    RecordingController controller(settings, driver.library(), &journal, 0);
    ASSERT_TRUE(controller.Start());
    const bool reported = journal.WaitForError();
    OverrideEncoderLibraryNameForTest(QString());
    ASSERT_TRUE(reported);
    EXPECT_EQ(controller.state(), RecordingState::Failed);
    EXPECT_TRUE(controller.recording()) << "held until the owner stops it";
    controller.Pause();
    EXPECT_EQ(controller.state(), RecordingState::Failed) << "a failed recording cannot be paused";
    // Start after a failure: the failed one is cleaned up and a new one begins.
    ASSERT_TRUE(controller.Start());
    EXPECT_EQ(controller.state(), RecordingState::Recording);
    controller.Stop();
    const std::vector<std::string> news = journal.News();
    ASSERT_GE(news.size(), 4u);
    EXPECT_EQ(news[0], "started 128 kbps 44100 Hz");
    EXPECT_EQ(news[1], "failed");
    EXPECT_EQ(news[2], "stopped");
    EXPECT_EQ(news[3], "started 128 kbps 44100 Hz");
    EXPECT_EQ(news.back(), "stopped");
}

TEST_F(RecordingControllerTest, AStartWithoutReadModeFailsSilentlyAndStaysIdle)
{
    ScriptedCaptureDriver idle; // never installed: the library is not in read mode
    StateJournal heard;
    RecordingController controller(settings, idle.library(), &heard, 0);
    EXPECT_FALSE(controller.Start());
    EXPECT_EQ(controller.state(), RecordingState::Idle);
    EXPECT_TRUE(heard.News().empty());
}

} // namespace
} // namespace tarnwick::test
