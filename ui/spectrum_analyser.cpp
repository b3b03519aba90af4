#include "ui/spectrum_analyser.h"

#include "ui/peak_meter_ctrl.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace tarnwick {

namespace {
constexpr double kRef8Bit = 16129.0;       // 127^2
constexpr double kRef16Bit = 1073676289.0; // 32767^2
// 8-bit samples are brought to roughly the 16-bit scale.
constexpr float kEightBitScale = 64.0f;

uint32_t ReverseBits(uint32_t value, unsigned bits)
{
    uint32_t out = 0;
    for (unsigned b = 0; b < bits; ++b) {
        out = (out << 1) | (value & 1u);
        value >>= 1;
    }
    return out;
}

int16_t ReadS16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }
} // namespace

uint32_t RoundUpToPowerOfTwo(uint32_t n) { return n == 0 ? 0 : std::bit_ceil(n); }

void ComputeFft(uint32_t count, const float* input, float* re, float* im)
{
    if (count == 0 || !std::has_single_bit(count))
        throw std::invalid_argument("Number of samples must be power of 2");
    if (input == nullptr || re == nullptr || im == nullptr)
        throw std::invalid_argument("Invalid argument");

    const unsigned bits = static_cast<unsigned>(std::countr_zero(count));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t j = ReverseBits(i, bits);
        re[j] = input[i];
        im[j] = 0.0f;
    }

    // Twiddle factors come from the sine/cosine recurrence in double precision, so each
    // stage costs two multiplications per butterfly instead of a sin() and cos() call.
    uint32_t blockEnd = 1;
    for (uint32_t blockSize = 2; blockSize <= count; blockSize <<= 1) {
        const double delta = 2.0 * std::numbers::pi / blockSize;
        // The sine recurrence runs backwards from its seeds: seeding it with sin(2d) and
        // sin(d) yields sin(0), sin(-d), sin(-2d), ..., the forward transform's twiddles.
        // (Seeding with sin(-2d) and sin(-d) would give the conjugate spectrum.)
        const double sm2 = std::sin(2.0 * delta);
        const double sm1 = std::sin(delta);
        const double cm2 = std::cos(-2.0 * delta);
        const double cm1 = std::cos(-delta);
        const double w = 2.0 * cm1;
        for (uint32_t s = 0; s < count; s += blockSize) {
            double ar2 = cm2, ar1 = cm1, ai2 = sm2, ai1 = sm1;
            for (uint32_t m = 0; m < blockEnd; ++m) {
                const double ar0 = w * ar1 - ar2;
                ar2 = ar1;
                ar1 = ar0;
                const double ai0 = w * ai1 - ai2;
                ai2 = ai1;
                ai1 = ai0;
                const uint32_t j = s + m;
                const uint32_t k = j + blockEnd;
                const double tr = ar0 * re[k] - ai0 * im[k];
                const double ti = ar0 * im[k] + ai0 * re[k];
                re[k] = static_cast<float>(re[j] - tr);
                im[k] = static_cast<float>(im[j] - ti);
                re[j] = static_cast<float>(re[j] + tr);
                im[j] = static_cast<float>(im[j] + ti);
            }
        }
        blockEnd = blockSize;
    }
}

void ComputePower(const float* re, const float* im, uint32_t count, float* out)
{
    if (re == nullptr || im == nullptr || out == nullptr)
        throw std::invalid_argument("Invalid argument");
    for (uint32_t i = 0; i < count; ++i)
        out[i] = re[i] * re[i] + im[i] * im[i];
}

uint32_t SpectrumBandBin(uint32_t n, int32_t hz, int32_t sampleRate)
{
    if (sampleRate <= 0 || hz < 0)
        return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(n) * static_cast<uint32_t>(hz) /
                                 static_cast<uint32_t>(sampleRate));
}

int32_t SpectrumLevel(double power, double ref)
{
    const double level = 20.0 * std::log10(power / ref);
    // log10(0) is minus infinity and a NaN has no integer value; converting either (or
    // anything outside the int range) directly would be undefined.
    if (std::isnan(level) || level <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (level >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(level);
}

SpectrumAnalyser::SpectrumAnalyser() : bandLevels(kSpectrumBandCount, 0) {}

void SpectrumAnalyser::PrepareSpectrumBuffers()
{
    fftInput.assign(kSpectrumBufferSamples, 0.0f);
    fftRe.assign(kSpectrumBufferSamples, 0.0f);
    fftIm.assign(kSpectrumBufferSamples, 0.0f);
    powerSpectrum.assign(kSpectrumBufferSamples, 0.0f);
    sampleCount = 0;
}

void SpectrumAnalyser::ReleaseSpectrumBuffers()
{
    // Give the 8 MiB back, not just the size.
    std::vector<float>().swap(fftInput);
    std::vector<float>().swap(fftRe);
    std::vector<float>().swap(fftIm);
    std::vector<float>().swap(powerSpectrum);
    sampleCount = 0;
}

bool SpectrumAnalyser::ConvertBlockSamples(const AudioBlockNotice& block)
{
    sampleCount = 0;
    if (fftInput.size() < kSpectrumBufferSamples)
        return false;
    if (block.bitsPerSample != 8 && block.bitsPerSample != 16)
        return false;
    // The notice's copy may hold fewer bytes than the poll returned; never read past it.
    const uint32_t bytes = static_cast<uint32_t>(
        std::clamp<int64_t>(std::min<int64_t>(block.byteCount, block.pcm.size()), 0, INT32_MAX));
    const auto* data = reinterpret_cast<const uint8_t*>(block.pcm.constData());
    const uint32_t bytesPerSample = block.bitsPerSample / 8;
    if (block.channels != 1 && block.channels != 2)
        return false;
    const uint32_t frameBytes = bytesPerSample * static_cast<uint32_t>(block.channels);
    const uint32_t n = std::min(bytes / frameBytes, kSpectrumBufferSamples);

    float* in = fftInput.data();
    if (bytesPerSample == 2) {
        for (uint32_t i = 0; i < n; ++i)
            in[i] = static_cast<float>(ReadS16(data + i * frameBytes));
    } else {
        for (uint32_t i = 0; i < n; ++i)
            in[i] = (static_cast<float>(data[i * frameBytes]) - 128.0f) * kEightBitScale;
    }
    sampleCount = RoundUpToPowerOfTwo(n);
    // Pad with silence: samples of an earlier, longer block would otherwise leak into this
    // block's spectrum.
    std::fill(in + n, in + sampleCount, 0.0f);
    return sampleCount != 0;
}

bool SpectrumAnalyser::AnalyseAudioBlock(const AudioBlockNotice& block)
{
    if (!ConvertBlockSamples(block))
        return false;
    const uint32_t n = sampleCount;
    ComputeFft(n, fftInput.data(), fftRe.data(), fftIm.data());
    ComputePower(fftRe.data(), fftIm.data(), n / 2, powerSpectrum.data());

    const double ref = block.bitsPerSample == 8 ? kRef8Bit : kRef16Bit;
    const int32_t half = block.sampleRate / 2;
    for (int i = 0; i < kSpectrumBandCount; ++i) {
        const int32_t f = kSpectrumBandHz[static_cast<size_t>(i)];
        if (f > half || block.sampleRate <= 0) {
            bandLevels[static_cast<size_t>(i)] = 0;
            continue;
        }
        // f <= rate / 2 keeps the bin at or below n / 2, inside the buffer. Bin n / 2 itself
        // was not computed for this block and holds zero (or an older block's value).
        const uint32_t bin = SpectrumBandBin(n, f, block.sampleRate);
        bandLevels[static_cast<size_t>(i)] = SpectrumLevel(powerSpectrum[bin], ref);
    }
    sampleCount = 0;
    return true;
}

void SpectrumAnalyser::AnalyseAudioBlock(const AudioBlockNotice& block, CPeakMeterCtrl& meter)
{
    if (AnalyseAudioBlock(block))
        meter.SetBandValues(0, BandLevels());
}

} // namespace tarnwick
