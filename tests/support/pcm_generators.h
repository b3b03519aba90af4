#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace tarnwick::test {

// Interleaved 16-bit stereo.
using Pcm = std::vector<int16_t>;

// Music-like 16-bit interleaved stereo: a few chords of harmonics with note envelopes,
// a bass line and a little noise, reproducible from `seed`. Never contains a run of more
// than a few zero bytes, so the silence filter sees it as sound throughout.
std::vector<int16_t> MusicLikePcm(int64_t frames, int sampleRate, uint32_t seed = 1);
// A steady sine in both channels.
std::vector<int16_t> TonePcm(int64_t frames, int sampleRate, double frequencyHz, double amplitude = 0.5);
// White noise of peak `level`, reproducible from `seed`; the right channel is the left inverted.
std::vector<int16_t> NoisePcm(int64_t frames, uint32_t seed, double level);
// Noise without the highest frequencies (a sample rate converter's filter would blur them),
// reproducible from `seed`: every stretch of it is unlike every other, so a recording of it
// aligns unambiguously. Interleaved stereo, the right channel the left inverted.
std::vector<int16_t> SmoothNoisePcm(int64_t frames, uint32_t seed, double level);
// Digital silence: all zero bytes.
std::vector<int16_t> SilencePcm(int64_t frames);

// Frames in `seconds` at `sampleRate` (rounded to the nearest frame).
int64_t FramesFor(double seconds, int sampleRate);

// The samples as the little-endian bytes a capture block carries.
QByteArray PcmBytes(const std::vector<int16_t>& samples);
// Concatenation, for building scripts.
std::vector<int16_t> Concat(std::initializer_list<std::vector<int16_t>> parts);

// Root-mean-square level of interleaved samples, 0..1.
double RmsLevel(const int16_t* samples, size_t count);
inline double RmsLevel(const std::vector<int16_t>& samples) { return RmsLevel(samples.data(), samples.size()); }

} // namespace tarnwick::test
