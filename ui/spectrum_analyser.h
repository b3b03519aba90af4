#pragma once

#include "engine/recorder_listener.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnwick {

class CPeakMeterCtrl;

// Band frequencies in hertz, band 0 first; the meter shows the first 18 (10 ... 320 Hz).
inline constexpr std::array<int32_t, 31> kSpectrumBandHz = {
    10,  20,  30,  40,  50,  60,  70,  80,   90,   100,  110,  120,  160,  200,  240, 270,
    300, 320, 350, 400, 440, 500, 600, 800, 1000, 1500, 2000, 2600, 3000, 4000, 6000};
inline constexpr int kSpectrumBandCount = 31;
// Samples (of the first channel) the buffers hold; a longer block is cut to this.
inline constexpr uint32_t kSpectrumBufferSamples = 524288;

// Forward radix-2 transform of `count` real samples, unscaled: X[k] = sum x[n] e^(-2pi i kn/N).
// Throws std::invalid_argument("Number of samples must be power of 2") when count is 0 or not
// a power of two, and std::invalid_argument("Invalid argument") when an array is missing.
void ComputeFft(uint32_t count, const float* input, float* re, float* im);
// out[i] = re[i]^2 + im[i]^2 for i < count; throws "Invalid argument" for a missing array.
void ComputePower(const float* re, const float* im, uint32_t count, float* out);

// The transform bin read for a band: (n * hz) / sampleRate, truncated.
uint32_t SpectrumBandBin(uint32_t n, int32_t hz, int32_t sampleRate);
// 20 * log10(power / ref) truncated toward zero. Silence (power 0, level minus infinity) and
// anything below the int range give INT32_MIN; the meter shows it as empty.
int32_t SpectrumLevel(double power, double ref);
// The smallest power of two >= n (0 stays 0).
uint32_t RoundUpToPowerOfTwo(uint32_t n);

// Turns each captured audio block into 31 band levels in decibels for the peak meter: the
// first channel of the block, one radix-2 transform, one bin per band. Owned by the main
// window; everything runs on the GUI thread. The buffers exist only while recording.
class SpectrumAnalyser {
public:
    SpectrumAnalyser();

    // When a recording starts: four buffers of kSpectrumBufferSamples zeros, sampleCount 0.
    void PrepareSpectrumBuffers();
    // When it has stopped: frees the buffers. Blocks that arrive afterwards are ignored.
    void ReleaseSpectrumBuffers();
    bool BuffersReady() const { return !fftInput.empty(); }

    // Fills fftInput from the block's first channel and sets sampleCount to the transform
    // size; false when there is nothing to analyse (unsupported format, no bytes, no
    // buffers). Reads at most min(byteCount, pcm.size()) bytes and at most
    // kSpectrumBufferSamples samples.
    bool ConvertBlockSamples(const AudioBlockNotice& block);
    // Converts, transforms and fills BandLevels(); false (levels unchanged) when the block
    // was skipped.
    bool AnalyseAudioBlock(const AudioBlockNotice& block);
    // Same, then hands the levels to the meter (SetBandValues(0, levels)).
    void AnalyseAudioBlock(const AudioBlockNotice& block, CPeakMeterCtrl& meter);

    // 31 levels, band 0 first.
    std::span<const int32_t> BandLevels() const { return bandLevels; }
    uint32_t SampleCount() const { return sampleCount; }
    std::span<const float> FftInput() const { return fftInput; }
    std::span<const float> PowerSpectrum() const { return powerSpectrum; }

private:
    std::vector<float> fftInput;
    std::vector<float> fftRe;
    std::vector<float> fftIm;
    std::vector<float> powerSpectrum;
    std::vector<int32_t> bandLevels;
    uint32_t sampleCount = 0;
};

} // namespace tarnwick
