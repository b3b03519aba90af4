#include "tests/support/loop_allocations.h"
#include "tests/support/pcm_files.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/player.h"
#include "tests/support/sound_server.h"
#include "tests/support/wait.h"

#include "platform/sound_platform.h"
#include "routing/pass_through.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// The pass-through moves every block from the virtual device's recording to the card through
// the sound server's thread, beside the capture library that reads the same recording: while
// sound flows both ways, not one allocation on that thread, the server's reports of the card
// stream's change at each step of its rate included (the server mirror takes what changed in
// place, the capture library picks its stream again without copying).
TEST(PassThroughAllocation, TheServersThreadAllocatesNothingWhileSoundIsRelayed)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "needs the private sound server: run under scripts/with-pulse.sh";
    QTemporaryDir dataHome;
    ASSERT_TRUE(dataHome.isValid());
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    test::RunCommand("pactl set-default-sink builtin_analog");

    auto platform = SoundPlatform::CreatePulse();
    ASSERT_TRUE(platform->Connected());
    ASSERT_TRUE(platform->virtualDevice().Ensure());
    const int rate = test::SinkRate("tarnwick_fennick");
    ASSERT_GT(rate, 0);
    CaptureDriver& driver = platform->captureDriver();
    const DriverHandleType handle = driver.BeginDriverReadMode();
    ASSERT_NE(handle, 0);
    std::atomic<bool> done{false};
    std::thread poller([&] {
        while (!done) {
            std::this_thread::sleep_for(80ms); // the capture worker's poll
            DriverAudioBlock block{};
            while (driver.GetDriverAudioData(handle, &block))
                block = {};
        }
    });
    {
        PassThrough passThrough(platform->waveDevices());
        ASSERT_TRUE(passThrough.StartPassThrough());
        ASSERT_GE(passThrough.GetPassThroughStats().outDevice, 0);
        test::Player player(test::WriteWav(test::MusicLikePcm(int64_t(rate) * 6, rate), rate, "music.wav"), "tarnwick_fennick");
        // A second of sound relayed: the card's stream is up and the ring past its start.
        ASSERT_TRUE(test::WaitUntil([&] { return passThrough.GetPassThroughStats().playedBlocks >= 86; }));
        const uint64_t before = passThrough.GetPassThroughStats().playedBlocks;
        test::countLoopAllocations = true;
        std::this_thread::sleep_for(2s); // the span measured, not a wait for a condition
        test::countLoopAllocations = false;
        const uint64_t counted = test::loopAllocations.load();
        const uint64_t relayed = passThrough.GetPassThroughStats().playedBlocks - before;
        EXPECT_GE(relayed, 86u) << "the relay stopped while counted";
        EXPECT_EQ(counted, 0u) << "over " << relayed << " blocks relayed";
        player.Wait();
        passThrough.StopPassThrough();
    }
    done = true;
    poller.join();
    driver.EndDriverReadMode(handle);
    test::RunCommand("pactl set-default-sink builtin_analog");
    platform->virtualDevice().Release();
}

} // namespace
} // namespace tarnwick
