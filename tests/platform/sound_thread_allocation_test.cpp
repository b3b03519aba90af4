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
#include <functional>
#include <memory>
#include <thread>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// While a stream plays and the worker polls, the allocations on the server's thread and the
// frames the worker took meanwhile.
struct Counted {
    uint64_t allocations = 0;
    uint64_t frames = 0;
};

Counted CountWhileSoundFlows(CaptureDriver& driver, DriverHandleType handle, int rate,
                             const std::function<std::unique_ptr<test::Background>()>& play)
{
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
    Counted counted;
    {
        const auto player = play();
        // Sound flows steadily once a second of it has come; then count for two more.
        if (test::WaitUntil([&] { return frames.load() >= uint64_t(rate); })) {
            const uint64_t before = frames.load();
            test::loopAllocations = 0;
            test::countLoopAllocations = true;
            std::this_thread::sleep_for(2s); // the span measured, not a wait for a condition
            test::countLoopAllocations = false;
            counted.allocations = test::loopAllocations.load();
            counted.frames = frames.load() - before;
        }
        player->WaitForExit(20000);
    }
    done = true;
    poller.join();
    return counted;
}

// The sound server's thread hands the capture library's sound to the capture worker without
// allocating: while a stream plays and the worker polls, not one allocation on that thread,
// recording the virtual device or one application's own stream.
TEST(SoundThreadAllocation, TheServersThreadAllocatesNothingWhileSoundFlows)
{
    auto platform = SoundPlatform::CreatePulse();
    ASSERT_TRUE(platform->Connected()) << "this test needs a sound server (scripts/with-pulse.sh)";
    ASSERT_TRUE(platform->virtualDevice().Ensure());
    const int rate = test::SinkRate("tarnwick_fennick");
    ASSERT_GT(rate, 0);
    const std::string music = test::WriteWav(test::MusicLikePcm(int64_t(rate) * 6, rate), rate, "music.wav");

    struct Mode {
        const char* what;
        bool oneApplication;
    } modes[] = {{"the virtual device", false}, {"one application", true}};
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.what);
        if (mode.oneApplication) {
            platform->SetCaptureRate(uint32_t(rate));
            platform->SetRecordedApps({"TarnwickAllocationPlayer"});
        }
        CaptureDriver& driver = mode.oneApplication ? platform->appCaptureDriver() : platform->captureDriver();
        const DriverHandleType handle = driver.BeginDriverReadMode();
        ASSERT_NE(handle, 0);
        const Counted counted = CountWhileSoundFlows(driver, handle, rate, [&]() -> std::unique_ptr<test::Background> {
            if (!mode.oneApplication)
                return std::make_unique<test::Player>(music, "tarnwick_fennick");
            return std::make_unique<test::Background>(std::vector<std::string>{
                "paplay", "--client-name=TarnwickAllocationPlayer", "--device=tarnwick_fennick", music}, true);
        });
        EXPECT_GE(counted.frames, uint64_t(rate)) << "the sound stopped flowing while counted";
        EXPECT_EQ(counted.allocations, 0u);
        driver.EndDriverReadMode(handle);
    }
    platform->virtualDevice().Release();
}

} // namespace
} // namespace tarnwick
