#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarnwick::test {

struct DecodedMp3;

// Where `expected` sits in `actual`: actual[i + offset] plays expected[i]. Found with a probe
// from the middle of `expected`, so a lost beginning or end does not hide the match.
long Align(const std::vector<int16_t>& expected, const std::vector<int16_t>& actual);
// Normalised correlation of expected[from, from + count) with the aligned part of `actual`;
// samples missing from `actual` count as silence.
double CorrelationAt(const std::vector<int16_t>& expected, const std::vector<int16_t>& actual, long offset,
    size_t from, size_t count);
// How whole a recording of played stereo sound is: `played` interleaved stereo, `heardLeft`
// the left channel of what was recorded, both at `rate`. The correlation over all of the
// sound after its first 50 ms (the null sink drops the first few ms of a new stream), or -1
// when the sound starts more than that before the recording. Lost sound shifts what follows
// it, so a recording missing pieces scores far below one that is whole.
double WholeSoundCorrelation(const std::vector<int16_t>& played, const std::vector<int16_t>& heardLeft, int rate);

// Where `probe` frames of interleaved stereo `pcm` from frame `at` on lie in the interleaved
// stereo `reference`, searched within `reach` frames of `expected`: the frame of the best
// normalised correlation of the left channel.
int64_t Locate(const std::vector<int16_t>& pcm, int64_t at, int64_t probe, const std::vector<int16_t>& reference,
               int64_t expected, int64_t reach);

// Root-mean-square of every `stride`-th sample, in sample units (full scale 32767).
double Rms(const int16_t* samples, size_t count, size_t stride = 1);
// Frequency estimate from rising zero crossings.
double Frequency(const int16_t* samples, size_t count, size_t stride, int rate);

// Left channel of interleaved stereo, full scale 1.0.
std::vector<double> LeftChannel(const std::vector<int16_t>& stereo);
// Span [begin, end) of 10 ms windows whose level is above `threshold` (full scale 1.0):
// from the first such window to the last. Empty when there is none.
std::pair<size_t, size_t> LoudSpan(const std::vector<double>& samples, double threshold, int rate = 44100);
double RmsOf(const std::vector<double>& samples, size_t begin, size_t end);
// Normalised correlation of the samples with a sine of `hz` at its best phase (1.0 for a pure
// tone of that frequency, whatever its level).
double ToneCorrelation(const std::vector<double>& samples, size_t begin, size_t end, double hz, int rate = 44100);

// The frequency of a tone in the first channel of a decoded file, from its rising crossings
// of zero, with hysteresis so that the encoder's noise in quiet stretches (its start-up
// delay, the ends) adds no crossings.
double DominantHz(const DecodedMp3& audio, float hysteresis = 0.05f);

// A place where a recording stops following what was played: from `recordedAt` on, the
// recording runs `shift` samples later (sound inserted or repeated) or earlier (lost) than
// before.
struct Slip {
    size_t recordedAt = 0;
    long shift = 0;
};
// The slips of a recording of `played` (both one channel at one rate), found by following
// the alignment window by window. The start of `played` must lie in the first `leadSpan`
// samples of the recording; a slip is looked for within ±`searchSpan`.
// Windows of near-silence in `played` are passed over.
struct SlipReport {
    bool aligned = false;        // the start was found
    std::vector<Slip> slips;
    size_t comparedSamples = 0;  // of the recording, in windows that matched
    size_t unmatchedWindows = 0; // windows that matched no offset within the span
};
SlipReport FindSlips(const std::vector<int16_t>& played, const std::vector<int16_t>& recorded, long leadSpan, long searchSpan);

} // namespace tarnwick::test
