#include "tests/support/pcm_generators.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace tarnwick::test {

namespace {
constexpr double kTwoPi = 6.283185307179586;

int16_t Clip(double value)
{
    // 0.5 becomes 16383.5 and rounds to 16384; 1.2 would be 39320 and is clamped to 32767 rather
    // than wrapping in the cast.
    const double scaled = std::round(value * 32767.0);
    return static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// Keeps a sample from being 0 in either byte, so long zero runs only come from real silence.
int16_t AvoidZeroBytes(int16_t sample)
{
    // Works on the bit pattern: 0 becomes 0x0101 and 0x1200 becomes 0x1201. The change is at most
    // 257 steps, too small to matter beside the music.
    auto bits = static_cast<uint16_t>(sample);
    if ((bits & 0x00FF) == 0)
        bits |= 0x0001;
    if ((bits & 0xFF00) == 0)
        bits |= 0x0100;
    return static_cast<int16_t>(bits);
}
} // namespace

int64_t FramesFor(double seconds, int sampleRate) { return std::llround(seconds * sampleRate); }

std::vector<int16_t> MusicLikePcm(int64_t frames, int sampleRate, uint32_t seed)
{
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.01);
    static constexpr double kChords[4][3] = {
        {261.63, 329.63, 392.00}, // C major
        {220.00, 261.63, 329.63}, // A minor
        {174.61, 220.00, 261.63}, // F major
        {196.00, 246.94, 293.66}, // G major
    };
    const int64_t noteFrames = std::max<int64_t>(1, sampleRate / 4); // four notes a second
    // Shifts the sines in time by 0 to 2.22 s, so seeds that differ modulo 7 start at different
    // phases. Note and chord changes still follow the frame index.
    const double offset = (seed % 7) * 0.37;
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRate + offset;
        const int64_t note = i / noteFrames;
        const double inNote = static_cast<double>(i % noteFrames) / noteFrames;
        // Rises from 0 over the first 2% of a note, about 220 of 11025 frames at 44100, and decays
        // to about 0.05 by its end. Starting at 0 avoids a jump when the next note sets in.
        const double envelope = std::exp(-3.0 * inNote) * std::min(1.0, inNote * 50.0);
        // The chord changes every eight notes, about two seconds; seed 1 starts on A minor.
        const auto& chord = kChords[(note / 8 + seed) % 4];
        const double melody = chord[note % 3] * 2.0;
        double left = 0, right = 0;
        for (int k = 0; k < 3; ++k) {
            const double pad = 0.08 * std::sin(kTwoPi * chord[k] * t) + 0.03 * std::sin(kTwoPi * 2 * chord[k] * t);
            // Weights run 1.0, 0.8, 0.6 on the left and 0.6, 0.8, 1.0 on the right, so the two
            // channels differ.
            left += pad * (1.0 - 0.2 * k);
            right += pad * (0.6 + 0.2 * k);
        }
        const double lead = envelope * (0.25 * std::sin(kTwoPi * melody * t) + 0.08 * std::sin(kTwoPi * 3 * melody * t));
        const double bass = 0.15 * std::sin(kTwoPi * chord[0] / 2 * t);
        // The left channel draws its noise before the right; swapping the draws would change the
        // output for a given seed.
        left += lead * 0.8 + bass + noise(random);
        right += lead * 0.6 + bass + noise(random);
        out[2 * i] = AvoidZeroBytes(Clip(left));
        out[2 * i + 1] = AvoidZeroBytes(Clip(right));
    }
    return out;
}

std::vector<int16_t> TonePcm(int64_t frames, int sampleRate, double frequencyHz, double amplitude)
{
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
    for (int64_t i = 0; i < frames; ++i) {
        const int16_t v = Clip(amplitude * std::sin(kTwoPi * frequencyHz * static_cast<double>(i) / sampleRate));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

std::vector<int16_t> NoisePcm(int64_t frames, uint32_t seed, double level)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-level, level);
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
    for (int64_t i = 0; i < frames; ++i) {
        // The level must not exceed 1, or the value may not fit 16 bits. Within that range it
        // stays inside ±32767, so its negation below fits too.
        const auto v = static_cast<int16_t>(std::lround(uniform(random) * 32767));
        out[2 * i] = v;
        out[2 * i + 1] = static_cast<int16_t>(-v);
    }
    return out;
}

std::vector<int16_t> SilencePcm(int64_t frames) { return std::vector<int16_t>(static_cast<size_t>(frames) * 2, 0); }

QByteArray PcmBytes(const std::vector<int16_t>& samples)
{
    QByteArray bytes(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Unsigned, so the shift brings in no sign bits: -2 is 0xFFFE and is stored as FE, then
        // FF.
        const auto v = static_cast<uint16_t>(samples[i]);
        bytes[static_cast<qsizetype>(2 * i)] = static_cast<char>(v & 0xFF);
        bytes[static_cast<qsizetype>(2 * i + 1)] = static_cast<char>(v >> 8);
    }
    return bytes;
}

std::vector<int16_t> Concat(std::initializer_list<std::vector<int16_t>> parts)
{
    std::vector<int16_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

double RmsLevel(const int16_t* samples, size_t count)
{
    if (count == 0)
        return 0;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        // Divides by 32768, so a constant -32768 measures exactly 1.0.
        const double v = samples[i] / 32768.0;
        sum += v * v;
    }
    return std::sqrt(sum / static_cast<double>(count));
}

} // namespace tarnwick::test

namespace tarnwick::test {

std::vector<int16_t> SmoothNoisePcm(int64_t frames, uint32_t seed, double level)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> left(static_cast<size_t>(frames));
    // Two one-pole low passes at about a fifth of the rate: what remains lies well inside any
    // converter's pass band.
    double a = 0, b = 0, peak = 1e-9;
    for (double& v : left) {
        a += 0.5 * (normal(random) - a);
        b += 0.5 * (a - b);
        v = b;
        peak = std::max(peak, std::abs(v));
    }
    std::vector<int16_t> out(left.size() * 2);
    for (size_t i = 0; i < left.size(); ++i) {
        const auto v = static_cast<int16_t>(std::lround(left[i] / peak * level * 32767));
        out[2 * i] = v;
        out[2 * i + 1] = static_cast<int16_t>(-v);
    }
    return out;
}

} // namespace tarnwick::test
