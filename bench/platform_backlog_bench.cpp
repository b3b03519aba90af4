// What the capture library does per fragment and per poll with the audio it keeps: the
// sound server's thread writes into the ring, the capture worker takes a block out.
#include "platform/capture_ring.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr size_t kFrameBytes = tarnwick::CaptureRing::kFrameBytes;
constexpr size_t kRate = 44100;
constexpr size_t kCapacityFrames = kRate * 4; // 4 s, as in read mode
constexpr size_t kFragmentFrames = kRate / 50; // one 20 ms monitor fragment
constexpr size_t kMaxTakeFrames = 512 * 1024 / kFrameBytes;

// One poll's worth (80 ms = four fragments) in, one block out.
void BM_FragmentsInBlockOut(benchmark::State& state)
{
    tarnwick::CaptureRing ring(kCapacityFrames);
    std::vector<uint8_t> fragment(kFragmentFrames * kFrameBytes, 0x5a);
    std::vector<uint8_t> out(kMaxTakeFrames * kFrameBytes);
    uint64_t position = 0, lost = 0;
    int64_t monitor = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) {
            ring.Write(7, fragment.data(), kFragmentFrames, monitor);
            monitor += int64_t(kFragmentFrames);
        }
        benchmark::DoNotOptimize(ring.Take(&position, out.data(), kMaxTakeFrames, kCapacityFrames, &lost));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4 * int64_t(kFragmentFrames * kFrameBytes));
}
BENCHMARK(BM_FragmentsInBlockOut);

// A stalled poller: every fragment overwrites the oldest one.
void BM_AppendAtBound(benchmark::State& state)
{
    tarnwick::CaptureRing ring(kCapacityFrames);
    std::vector<uint8_t> fragment(kFragmentFrames * kFrameBytes, 0x5a);
    int64_t monitor = 0;
    while (ring.Written() < kCapacityFrames) {
        ring.Write(7, fragment.data(), kFragmentFrames, monitor);
        monitor += int64_t(kFragmentFrames);
    }
    for (auto _ : state) {
        ring.Write(7, fragment.data(), kFragmentFrames, monitor);
        monitor += int64_t(kFragmentFrames);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFragmentFrames * kFrameBytes));
    state.counters["capacity_bytes"] = double(ring.capacity() * kFrameBytes);
}
BENCHMARK(BM_AppendAtBound);

} // namespace

BENCHMARK_MAIN();
