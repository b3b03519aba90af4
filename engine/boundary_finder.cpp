#include "engine/boundary_finder.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

constexpr int kWindowsPerSecond = 50;    // the search looks at 20 ms of sound at a time
constexpr int kHopsPerWindow = 4;        // the spectrum is taken every 5 ms
// A stretch counts as quiet when it is 30 dB below the median of the searched sound and below
// -40 dBFS. Music keeps its level within a few dB of its median almost everywhere; a drop of
// 30 dB is a pause, a song's fade-out or the gap between songs. The absolute ceiling keeps a
// passage that is only soft next to a loud one (a quiet verse) from counting.
constexpr double kQuietBelowMedian = 0.001;              // -30 dB, in mean square
constexpr double kQuietCeiling = 32768.0 * 32768.0 * 1e-4; // -40 dBFS, in mean square
// Below -60 dBFS a frame's spectrum is noise: two such frames are not compared.
constexpr double kSpectrumFloor = 32768.0 * 32768.0 * 1e-6;
// A change of the spectrum decides only when it stands out: at least this much of the
// spectrum differs (0 none, 1 all) and it is 1.5 times as strong as any other change more
// than 50 ms away. In music, chord changes and note onsets come every second or faster; one
// of them must not be taken for the end of the song.
constexpr float kSpectralMinimum = 0.25f;
constexpr float kSpectralDominance = 1.5f;
constexpr int kSpectralApartHops = 10;
constexpr double kTwoPi = 6.283185307179586;

void Fft(std::vector<std::complex<float>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -kTwoPi / static_cast<double>(len);
        const std::complex<float> step(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
        for (size_t i = 0; i < n; i += len) {
            std::complex<float> w(1.0f, 0.0f);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<float> u = a[i + k];
                const std::complex<float> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

} // namespace

BoundaryFinder::Cut BoundaryFinder::Find(const int16_t* stereo, int64_t frames, int sampleRate,
                                         int64_t announcedFrame, int64_t expectedFrame)
{
    Cut cut;
    cut.frame = std::clamp<int64_t>(announcedFrame, 0, std::max<int64_t>(frames, 0));
    const int windowFrames = std::max(1, sampleRate / kWindowsPerSecond);
    if (!stereo || frames < 2 * windowFrames)
        return cut;
    int64_t found = 0;
    if (FindQuiet(stereo, frames, windowFrames, expectedFrame, &found)) {
        cut.frame = found;
        cut.method = Method::Quiet;
    } else if (FindSpectralChange(stereo, frames, windowFrames, &found)) {
        cut.method = Method::SpectralChange;
        // The spectrum places a change to within a hop; an announcement that agrees with it
        // that closely is the more exact of the two.
        const int hop = std::max(1, windowFrames / kHopsPerWindow);
        cut.frame = std::llabs(found - cut.frame) <= hop ? cut.frame : found;
    }
    return cut;
}

// The quietest 20 ms, when it is clearly quiet: the next song begins where the quiet run it
// lies in ends (a gap between songs belongs to the song before it).
bool BoundaryFinder::FindQuiet(const int16_t* stereo, int64_t frames, int windowFrames, int64_t expectedFrame,
                               int64_t* cut)
{
    energy_.resize(static_cast<size_t>(frames) + 1);
    energy_[0] = 0;
    for (int64_t f = 0; f < frames; ++f) {
        const int64_t l = stereo[2 * f], r = stereo[2 * f + 1];
        energy_[static_cast<size_t>(f) + 1] = energy_[static_cast<size_t>(f)] + l * l + r * r;
    }
    const double perWindow = 2.0 * windowFrames;
    auto meanSquare = [&](int64_t at) {
        return static_cast<double>(energy_[static_cast<size_t>(at + windowFrames)] - energy_[static_cast<size_t>(at)])
               / perWindow;
    };
    std::vector<double> grid;
    for (int64_t at = 0; at + windowFrames <= frames; at += windowFrames)
        grid.push_back(meanSquare(at));
    std::nth_element(grid.begin(), grid.begin() + static_cast<ptrdiff_t>(grid.size() / 2), grid.end());
    const double limit = std::min(grid[grid.size() / 2] * kQuietBelowMedian, kQuietCeiling);

    // Runs of windows below the limit; the one holding the lowest level wins, and among
    // equally quiet ones (digital silence) the one nearest where the change is expected.
    bool any = false;
    double bestLevel = 0;
    int64_t bestEnd = 0;
    double runLevel = 0;
    bool inRun = false;
    auto closeRun = [&](int64_t end) {
        bool take = !any;
        if (!take && runLevel < bestLevel * 0.5)
            take = true;
        else if (!take && !(bestLevel < runLevel * 0.5))
            take = std::llabs(end - expectedFrame) < std::llabs(bestEnd - expectedFrame);
        if (take) {
            any = true;
            bestLevel = runLevel;
            bestEnd = end;
        }
    };
    const int64_t last = frames - windowFrames;
    for (int64_t at = 0; at <= last; ++at) {
        const double level = meanSquare(at);
        if (level <= limit) {
            runLevel = inRun ? std::min(runLevel, level) : level;
            inRun = true;
        } else if (inRun) {
            inRun = false;
            closeRun(at - 1 + windowFrames);
        }
    }
    if (inRun)
        closeRun(frames);
    if (any)
        *cut = bestEnd;
    return any;
}

void BoundaryFinder::Spectrum(const int16_t* stereo, int windowFrames, std::vector<float>* magnitudes)
{
    const size_t n = fft_.size();
    for (size_t i = 0; i < n; ++i) {
        if (i < static_cast<size_t>(windowFrames)) {
            const float mono = 0.5f * (static_cast<float>(stereo[2 * i]) + static_cast<float>(stereo[2 * i + 1]));
            fft_[i] = {mono * hann_[i], 0.0f};
        } else {
            fft_[i] = {0.0f, 0.0f};
        }
    }
    Fft(fft_);
    magnitudes->resize(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k)
        (*magnitudes)[k] = std::abs(fft_[k]);
}

// The strongest change between the spectra of two adjacent 20 ms stretches, taken every 5 ms;
// only a change that stands out counts.
bool BoundaryFinder::FindSpectralChange(const int16_t* stereo, int64_t frames, int windowFrames, int64_t* cut)
{
    size_t n = 1;
    while (n < static_cast<size_t>(windowFrames))
        n <<= 1;
    fft_.resize(n);
    if (hann_.size() != static_cast<size_t>(windowFrames)) {
        hann_.resize(static_cast<size_t>(windowFrames));
        for (int i = 0; i < windowFrames; ++i)
            hann_[static_cast<size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * i / windowFrames));
    }
    const int hop = std::max(1, windowFrames / kHopsPerWindow);
    const int64_t count = (frames - windowFrames) / hop + 1;
    if (count <= kHopsPerWindow)
        return false;
    if (spectra_.size() < static_cast<size_t>(count))
        spectra_.resize(static_cast<size_t>(count));
    std::vector<bool> audible(static_cast<size_t>(count));
    std::vector<float> sums(static_cast<size_t>(count));
    for (int64_t j = 0; j < count; ++j) {
        const int64_t at = j * hop;
        Spectrum(stereo + 2 * at, windowFrames, &spectra_[static_cast<size_t>(j)]);
        const double level = static_cast<double>(energy_[static_cast<size_t>(at + windowFrames)]
                                                  - energy_[static_cast<size_t>(at)])
                             / (2.0 * windowFrames);
        audible[static_cast<size_t>(j)] = level >= kSpectrumFloor;
        float sum = 0;
        for (float m : spectra_[static_cast<size_t>(j)])
            sum += m;
        sums[static_cast<size_t>(j)] = sum;
    }
    // change[j]: how much of the spectrum differs between the stretch ending and the stretch
    // beginning at (j + kHopsPerWindow) * hop, 0 to 1 whatever the loudness.
    const int64_t changes = count - kHopsPerWindow;
    std::vector<float> change(static_cast<size_t>(changes), 0.0f);
    int64_t best = -1;
    for (int64_t j = 0; j < changes; ++j) {
        const auto a = static_cast<size_t>(j), b = static_cast<size_t>(j + kHopsPerWindow);
        if (!audible[a] && !audible[b])
            continue;
        float differs = 0;
        for (size_t k = 0; k < spectra_[a].size(); ++k)
            differs += std::abs(spectra_[a][k] - spectra_[b][k]);
        change[a] = differs / std::max(sums[a] + sums[b], 1.0f);
        if (best < 0 || change[a] > change[static_cast<size_t>(best)])
            best = j;
    }
    if (best < 0 || change[static_cast<size_t>(best)] < kSpectralMinimum)
        return false;
    float other = 0;
    for (int64_t j = 0; j < changes; ++j)
        if (std::llabs(j - best) > kSpectralApartHops)
            other = std::max(other, change[static_cast<size_t>(j)]);
    if (change[static_cast<size_t>(best)] < kSpectralDominance * other)
        return false;
    *cut = (best + kHopsPerWindow) * hop;
    return true;
}

} // namespace tarnwick
