// What the capture library does per fragment and per poll with the audio it keeps.
#include "platform/pcm_backlog.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr size_t kFrameBytes = 4;
constexpr size_t kRate = 44100;
constexpr size_t kCapacity = kRate * kFrameBytes * 4; // 4 s, as in read mode
constexpr size_t kFragmentBytes = kRate * kFrameBytes / 50; // one 20 ms monitor fragment

// One poll's worth (80 ms = four fragments) in, one block out.
void BM_FragmentsInBlockOut(benchmark::State& state)
{
    tarnwick::PcmBacklog backlog(kCapacity, kFrameBytes);
    std::vector<uint8_t> fragment(kFragmentBytes, 0x5a);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i)
            backlog.Append(7, fragment.data(), fragment.size());
        benchmark::DoNotOptimize(backlog.TakeRun(&out, 512 * 1024));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4 * int64_t(kFragmentBytes));
}
BENCHMARK(BM_FragmentsInBlockOut);

// A stalled poller: every fragment pushes out the oldest one.
void BM_AppendAtBound(benchmark::State& state)
{
    tarnwick::PcmBacklog backlog(kCapacity, kFrameBytes);
    std::vector<uint8_t> fragment(kFragmentBytes, 0x5a);
    while (backlog.size() < backlog.capacity())
        backlog.Append(7, fragment.data(), fragment.size());
    for (auto _ : state)
        backlog.Append(7, fragment.data(), fragment.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFragmentBytes));
    state.counters["capacity_bytes"] = double(backlog.capacity());
}
BENCHMARK(BM_AppendAtBound);

} // namespace

BENCHMARK_MAIN();
