// Cost of one 2048-byte block through the pass-through ring: stored by the input side and
// taken by the output side, each a lock and a copy.
#include "routing/pipe.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace tarnwick {
namespace {

// A wave layer that accepts every call and never returns a buffer: the ring is driven by
// the benchmark itself.
class IdleWaveDevices : public WaveDevices {
public:
    unsigned WaveInGetNumDevs() override { return 1; }
    MMRESULT WaveInGetDevCaps(unsigned, QString* name) override { *name = VirtualDeviceName; return 0; }
    MMRESULT WaveInOpen(HWAVE* handle, int, const WaveFormat&, ThreadMessageQueue*) override { *handle = Handle(); return 0; }
    MMRESULT WaveInPrepareHeader(HWAVE, WaveHeader*) override { return 0; }
    MMRESULT WaveInUnprepareHeader(HWAVE, WaveHeader*) override { return 0; }
    MMRESULT WaveInAddBuffer(HWAVE, WaveHeader*) override { return 0; }
    MMRESULT WaveInStart(HWAVE) override { return 0; }
    MMRESULT WaveInReset(HWAVE) override { return 0; }
    MMRESULT WaveInClose(HWAVE) override { return 0; }
    QString WaveInGetErrorText(MMRESULT) override { return {}; }
    unsigned WaveOutGetNumDevs() override { return 1; }
    MMRESULT WaveOutGetDevCaps(unsigned, QString* name) override { *name = "Card"; return 0; }
    MMRESULT WaveOutOpen(HWAVE* handle, int, const WaveFormat&, ThreadMessageQueue*) override { *handle = Handle(); return 0; }
    MMRESULT WaveOutPrepareHeader(HWAVE, WaveHeader*) override { return 0; }
    MMRESULT WaveOutUnprepareHeader(HWAVE, WaveHeader*) override { return 0; }
    MMRESULT WaveOutWrite(HWAVE, WaveHeader*) override { return 0; }
    MMRESULT WaveOutReset(HWAVE) override { return 0; }
    MMRESULT WaveOutClose(HWAVE) override { return 0; }
    QString WaveOutGetErrorText(MMRESULT) override { return {}; }

private:
    HWAVE Handle() { return reinterpret_cast<HWAVE>(&marker_); }
    int marker_ = 0;
};

void BM_BlockThroughRing(benchmark::State& state)
{
    IdleWaveDevices devices;
    CPipe pipe(devices);
    pipe.in.SetBufferSamples(kPipeBufferFrames);
    pipe.out.SetBufferSamples(kPipeBufferFrames);
    pipe.inDevice = 0;
    pipe.PrepareRing();
    pipe.running = 1;

    std::vector<uint8_t> captured(2048, 0x5A);
    std::vector<uint8_t> played(2048);
    CBuffer block(captured.data(), 2048);
    // Past the pre-roll, so each take finds the block just stored.
    for (int i = 0; i < kPreRollBlocks; ++i)
        CPipe::OnCaptured(block, &pipe);
    for (int i = 0; i < kPreRollBlocks; ++i) {
        CBuffer out(played.data(), 2048);
        CPipe::OnPlayNeeded(out, &pipe);
    }
    for (auto _ : state) {
        CPipe::OnCaptured(block, &pipe);
        CBuffer out(played.data(), 2048);
        benchmark::DoNotOptimize(CPipe::OnPlayNeeded(out, &pipe));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2048);
    if (pipe.droppedBlocks || pipe.repeatedBlocks)
        state.SkipWithError("the ring dropped or repeated a block");
}
BENCHMARK(BM_BlockThroughRing);

} // namespace
} // namespace tarnwick

BENCHMARK_MAIN();
