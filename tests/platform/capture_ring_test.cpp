#include "platform/capture_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

// Frames whose four bytes hold their own number, so a reader can tell which it got.
std::vector<uint8_t> Numbered(uint32_t first, size_t count)
{
    std::vector<uint8_t> bytes(count * CaptureRing::kFrameBytes);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t value = first + uint32_t(i);
        std::memcpy(bytes.data() + i * CaptureRing::kFrameBytes, &value, CaptureRing::kFrameBytes);
    }
    return bytes;
}

uint32_t FrameAt(const std::vector<uint8_t>& bytes, size_t i)
{
    uint32_t value;
    std::memcpy(&value, bytes.data() + i * CaptureRing::kFrameBytes, CaptureRing::kFrameBytes);
    return value;
}

TEST(CaptureRing, HandsOutOneStreamPerTakeInArrivalOrderWithItsMonitorFrame)
{
    CaptureRing ring(64);
    ring.Write(7, Numbered(0, 3).data(), 3, 100);
    ring.Write(7, Numbered(3, 2).data(), 2, 103); // continues the run
    ring.Write(9, Numbered(5, 4).data(), 4, 105);
    ring.Write(9, Numbered(9, 1).data(), 1, 200); // a gap in the monitor: a new run, same stream
    uint64_t position = 0, lost = 0;
    std::vector<uint8_t> out(64 * 4);
    struct Expect {
        int32_t id;
        size_t frames;
        int64_t monitor;
        uint32_t first;
    } expected[] = {{7, 5, 100, 0}, {9, 4, 105, 5}, {9, 1, 200, 9}};
    for (const Expect& e : expected) {
        const auto run = ring.Take(&position, out.data(), 64, 64, &lost);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->streamId, e.id);
        EXPECT_EQ(run->frames, e.frames);
        EXPECT_EQ(run->monitorFrame, e.monitor);
        EXPECT_EQ(FrameAt(out, 0), e.first);
    }
    EXPECT_FALSE(ring.Take(&position, out.data(), 64, 64, &lost));
    EXPECT_EQ(lost, 0u);
}

TEST(CaptureRing, ATakeStopsAtItsLimitAndTheRestFollowsWithItsMonitorFrame)
{
    CaptureRing ring(64);
    ring.Write(1, Numbered(0, 10).data(), 10, 50);
    uint64_t position = 0, lost = 0;
    std::vector<uint8_t> out(64 * 4);
    auto run = ring.Take(&position, out.data(), 4, 64, &lost);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->frames, 4u);
    run = ring.Take(&position, out.data(), 64, 64, &lost);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->frames, 6u);
    EXPECT_EQ(run->monitorFrame, 54);
    EXPECT_EQ(FrameAt(out, 0), 4u);
}

// Nobody reads: the newest sound stays, bounded by the ring and by what is to be kept, and
// what went is counted.
TEST(CaptureRing, AReaderThatFallsBehindGetsTheNewestFramesAndCountsTheRest)
{
    struct Case {
        size_t capacity;
        size_t keep;
        size_t kept;
    } cases[] = {{16, 16, 16}, {16, 8, 8}, {16, 100, 16}};
    for (const Case& c : cases) {
        CaptureRing ring(c.capacity);
        for (uint32_t i = 0; i < 10; ++i)
            ring.Write(int32_t(i / 5), Numbered(i * 5, 5).data(), 5, int64_t(i) * 5);
        uint64_t position = 0, lost = 0, got = 0;
        std::vector<uint8_t> out(64 * 4);
        uint32_t expectedFirst = uint32_t(50 - c.kept);
        while (const auto run = ring.Take(&position, out.data(), 64, c.keep, &lost)) {
            for (size_t i = 0; i < run->frames; ++i)
                EXPECT_EQ(FrameAt(out, i), expectedFirst + got + i);
            EXPECT_EQ(run->streamId, int32_t((expectedFirst + got) / 25));
            got += run->frames;
        }
        EXPECT_EQ(got, c.kept) << "capacity " << c.capacity << ", keep " << c.keep;
        EXPECT_EQ(lost, 50 - c.kept);
    }
}

TEST(CaptureRing, ALargerRingKeepsWhatTheSmallerOneHeld)
{
    CaptureRing small(8);
    small.Write(3, Numbered(0, 12).data(), 12, 0);
    CaptureRing large(small, 32);
    large.Write(3, Numbered(12, 20).data(), 20, 12);
    uint64_t position = 4, lost = 0;
    std::vector<uint8_t> out(64 * 4);
    const auto run = large.Take(&position, out.data(), 64, 32, &lost);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->frames, 28u);
    EXPECT_EQ(FrameAt(out, 0), 4u);
    EXPECT_EQ(FrameAt(out, 27), 31u);
    EXPECT_EQ(run->monitorFrame, 4);
}

// The writer never waits for the reader: a reader racing it gets frames in order, each once,
// and whatever the writer overtook is counted as lost, never handed out torn.
TEST(CaptureRing, AReaderRacingTheWriterGetsEveryFrameOnceOrCountsItLost)
{
    CaptureRing ring(256, 16);
    constexpr uint32_t kFrames = 400000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<uint8_t> piece;
        for (uint32_t next = 0; next < kFrames;) {
            // Pieces of 1 to 37 frames; a new stream every 5000 frames.
            const size_t count = std::min<size_t>({1 + next % 37, kFrames - next, 5000 - next % 5000});
            piece = Numbered(next, count);
            ring.Write(int32_t(next / 5000), piece.data(), count, int64_t(next));
            next += uint32_t(count);
            if (next % 64 == 0)
                std::this_thread::yield(); // let the reader in between writes
        }
        done = true;
    });
    uint64_t position = 0, lost = 0, got = 0;
    uint32_t expected = 0;
    std::vector<uint8_t> out(64 * 4);
    bool ordered = true;
    for (;;) {
        const bool finished = done.load();
        const auto run = ring.Take(&position, out.data(), 64, 256, &lost);
        if (!run) {
            if (finished)
                break;
            continue;
        }
        const uint32_t first = FrameAt(out, 0);
        ordered = ordered && first >= expected && run->monitorFrame == int64_t(first);
        for (size_t i = 0; i < run->frames; ++i)
            ordered = ordered && FrameAt(out, i) == first + i && int32_t((first + i) / 5000) == run->streamId;
        expected = first + uint32_t(run->frames);
        got += run->frames;
    }
    writer.join();
    EXPECT_TRUE(ordered);
    EXPECT_GT(got, 0u);
    EXPECT_EQ(got + lost, kFrames);
}

} // namespace
} // namespace tarnwick
