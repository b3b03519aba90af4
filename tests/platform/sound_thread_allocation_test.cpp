#include "platform/sound_platform.h"
#include "tests/support/loop_allocations.h"
#include "tests/support/pcm_files.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/player.h"
#include "tests/support/sound_server.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// The sound server's thread hands the capture library's sound to the capture worker without
// allocating: while a stream plays and the worker polls, not one allocation on that thread.
TEST(SoundThreadAllocation, TheServersThreadAllocatesNothingWhileSoundFlows)
{
    auto platform = SoundPlatform::CreatePulse();
    ASSERT_TRUE(platform->Connected()) << "this test needs a sound server (scripts/with-pulse.sh)";
    ASSERT_TRUE(platform->virtualDevice().Ensure());
    const int rate = test::SinkRate("tarnwick_fennick");
    ASSERT_GT(rate, 0);
    CaptureDriver& driver = platform->captureDriver();
    const DriverHandleType handle = driver.BeginDriverReadMode();
    ASSERT_NE(handle, 0);

    std::atomic<bool> done{false};
    std::atomic<uint64_t> frames{0};
    std::thread poller([&] {
        while (!done) {
            std::this_thread::sleep_for(80ms); // the capture worker's poll
            DriverAudioBlock block{};
            while (driver.GetDriverAudioData(handle, &block)) {
                frames += uint64_t(block.byteCount / 4);
                block = {};
            }
        }
    });
    {
        test::Player player(test::WriteWav(test::MusicLikePcm(int64_t(rate) * 6, rate), rate, "music.wav"), "tarnwick_fennick");
        // Sound flows steadily once a second of it has come; then count for two more.
        ASSERT_TRUE(test::WaitUntil([&] { return frames.load() >= uint64_t(rate); }));
        const uint64_t before = frames.load();
        test::countLoopAllocations = true;
        std::this_thread::sleep_for(2s); // the span measured, not a wait for a condition
        test::countLoopAllocations = false;
        EXPECT_GE(frames.load() - before, uint64_t(rate)) << "the sound stopped flowing while counted";
        EXPECT_EQ(test::loopAllocations.load(), 0u);
        player.Wait();
    }
    done = true;
    poller.join();
    driver.EndDriverReadMode(handle);
    platform->virtualDevice().Release();
}

} // namespace
} // namespace tarnwick
