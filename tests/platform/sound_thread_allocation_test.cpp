#include "platform/sound_platform.h"
#include "tests/support/pcm_files.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/player.h"
#include "tests/support/sound_server.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include <pthread.h>

namespace {

// Every allocation of this program passes here; those made on the sound server's thread (the
// main loop thread libpulse names "threaded-ml") while counting is on are counted.
std::atomic<bool> counting{false};
std::atomic<uint64_t> loopAllocations{0};

bool OnLoopThread()
{
    thread_local int onLoop = -1;
    if (onLoop < 0) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        onLoop = std::strcmp(name, "threaded-ml") == 0 ? 1 : 0;
    }
    return onLoop == 1;
}

void* Allocate(std::size_t size, std::size_t alignment = 0)
{
    if (counting.load(std::memory_order_relaxed) && OnLoopThread())
        loopAllocations.fetch_add(1, std::memory_order_relaxed);
    void* p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                    : std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

} // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return Allocate(size, std::size_t(alignment)); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return Allocate(size, std::size_t(alignment)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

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
        counting = true;
        std::this_thread::sleep_for(2s); // the span measured, not a wait for a condition
        counting = false;
        EXPECT_GE(frames.load() - before, uint64_t(rate)) << "the sound stopped flowing while counted";
        EXPECT_EQ(loopAllocations.load(), 0u);
        player.Wait();
    }
    done = true;
    poller.join();
    driver.EndDriverReadMode(handle);
    platform->virtualDevice().Release();
}

} // namespace
} // namespace tarnwick
