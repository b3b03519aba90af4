// What the GUI thread spends per captured block (about every 80 ms) and per meter tick
// (every 33 ms). Run: QT_QPA_PLATFORM=offscreen build/bench/tarnwick_controls_bench

#include "ui/peak_meter_ctrl.h"
#include "ui/spectrum_analyser.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using namespace tarnwick;

// The fixed seed gives the same samples in each run, so timings can be compared. Samples are
// written as 16-bit values, low byte first, whatever `bits` says; it only affects the size and the
// format field.
tarnwick::AudioBlockNotice NoiseBlock(int frames, int channels, int bits)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> dist(-20000, 20000);
    AudioBlockNotice block;
    block.channels = channels;
    block.bitsPerSample = bits;
    block.sampleRate = 44100;
    block.pcm.resize(frames * channels * bits / 8);
    for (qsizetype i = 0; i + 1 < block.pcm.size(); i += 2) {
        const int v = dist(rng);
        block.pcm[i] = static_cast<char>(v & 0xff);
        block.pcm[i + 1] = static_cast<char>((v >> 8) & 0xff);
    }
    block.byteCount = static_cast<int32_t>(block.pcm.size());
    return block;
}

// 80 ms of 44.1 kHz 16-bit stereo: the usual block, a 4096-point transform.
void BM_AnalyseBlock80ms(benchmark::State& state)
{
    SpectrumAnalyser analyser;
    // Done outside the timed loop, so the cost of allocation is left to BM_PrepareBuffers.
    analyser.PrepareSpectrumBuffers();
    // 44100 * 0.08 = 3528 frames, which makes 14112 bytes of 16-bit stereo.
    const AudioBlockNotice block = NoiseBlock(3528, 2, 16);
    for (auto _ : state)
        benchmark::DoNotOptimize(analyser.AnalyseAudioBlock(block));
}
BENCHMARK(BM_AnalyseBlock80ms)->Unit(benchmark::kMicrosecond);

// The largest block the notice carries (1 MiB, 262,144 frames): a 262,144-point transform.
void BM_AnalyseBlock1MiB(benchmark::State& state)
{
    SpectrumAnalyser analyser;
    analyser.PrepareSpectrumBuffers();
    const AudioBlockNotice block = NoiseBlock(262144, 2, 16);
    for (auto _ : state)
        benchmark::DoNotOptimize(analyser.AnalyseAudioBlock(block));
}
BENCHMARK(BM_AnalyseBlock1MiB)->Unit(benchmark::kMillisecond);

void BM_Fft(benchmark::State& state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    std::vector<float> in(n), re(n), im(n);
    // A sine with a period of about 628 samples and an amplitude of 10000, built before timing
    // starts.
    for (uint32_t i = 0; i < n; ++i)
        in[i] = static_cast<float>(std::sin(i * 0.01) * 10000);
    for (auto _ : state) {
        ComputeFft(n, in.data(), re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
    }
    // Reports samples per second, which makes the different transform sizes comparable.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Fft)->Arg(4096)->Arg(65536)->Arg(524288)->Unit(benchmark::kMicrosecond);

// Preparing the buffers when a recording starts (4 x 2 MiB, zeroed).
void BM_PrepareBuffers(benchmark::State& state)
{
    SpectrumAnalyser analyser;
    // Each preparation is paired with a release so that the next round starts without buffers; the
    // time shown therefore covers both.
    for (auto _ : state) {
        analyser.PrepareSpectrumBuffers();
        analyser.ReleaseSpectrumBuffers();
    }
}
BENCHMARK(BM_PrepareBuffers)->Unit(benchmark::kMicrosecond);

void BM_MeterTick(benchmark::State& state)
{
    std::vector<MeterBand> bands(18);
    for (auto _ : state) {
        // Resetting the bands gives each StepBands call the same starting values. The reset is
        // inside the loop and is part of the measured time.
        for (MeterBand& b : bands)
            b = {100, 100, 10};
        benchmark::DoNotOptimize(StepBands(bands, 9, 100));
    }
}
BENCHMARK(BM_MeterTick);

// One full repaint of the window's spectrum control (474 x 127, 18 x 9 LEDs).
void BM_MeterPaint(benchmark::State& state)
{
    CPeakMeterCtrl meter;
    meter.resize(474, 127);
    meter.SetBandsAndLeds(18, 9);
    meter.SetBackColor(QColor(0, 0, 0));
    meter.ShowGrid(true);
    QImage target(474, 127, QImage::Format_RGB32);
    for (auto _ : state) {
        // render() paints the whole widget into the image without the widget being shown, so no
        // window or paint event from the event loop is needed.
        meter.render(&target);
        benchmark::DoNotOptimize(target.bits());
    }
}
BENCHMARK(BM_MeterPaint)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication, which picks its platform plugin while being constructed.
    // A platform already set in the environment is kept; otherwise the benchmark runs without a
    // display.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The meter is a widget and cannot be created without a QApplication. Qt also takes its own
    // options out of argv here, before the benchmark library reads the rest.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
