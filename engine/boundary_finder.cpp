#include "engine/boundary_finder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tarnwick {

namespace {

constexpr int kWindowsPerSecond = 50;    // the search looks at 20 ms of sound at a time
// A stretch counts as quiet when it is 30 dB below the median of the searched sound and below
// -40 dBFS. Music keeps its level within a few dB of its median almost everywhere; a drop of
// 30 dB is a pause, a song's fade-out or the gap between songs. The absolute ceiling keeps a
// passage that is only soft next to a loud one (a quiet verse) from counting.
constexpr double kQuietBelowMedian = 0.001;                // -30 dB, in mean square
constexpr double kQuietCeiling = 32768.0 * 32768.0 * 1e-4; // -40 dBFS, in mean square
// The spectrum is taken of the sound in mono at a quarter of the rate: up to 5.5 kHz at
// 44.1 kHz, which tells songs apart and keeps the search cheap next to the encoder.
constexpr int kDecimation = 4;
// Below -60 dBFS a stretch's spectrum is noise and is compared with nothing: sound that
// begins or ends in silence is the quiet search's business. In the units of mono_ (a sum of
// both channels over kDecimation frames).
constexpr double kSpectrumFloor = (2.0 * kDecimation * 32.768) * (2.0 * kDecimation * 32.768);
// A change of the spectrum decides only when it stands out: at least this much of the
// spectrum differs (0 none, 1 all) and it is 1.5 times as strong as any other change more
// than 40 ms away. In music, chord changes and note onsets come every second or faster; one
// of them must not be taken for the end of the song.
constexpr float kSpectralMinimum = 0.25f;
constexpr float kSpectralDominance = 1.5f;
constexpr int64_t kSpectralApartWindows = 2;
constexpr double kTwoPi = 6.283185307179586;

} // namespace

BoundaryFinder::Cut BoundaryFinder::Find(const int16_t* stereo, int64_t frames, int sampleRate,
                                         int64_t announcedFrame, int64_t expectedFrame)
{
    Cut cut;
    cut.frame = std::clamp<int64_t>(announcedFrame, 0, std::max<int64_t>(frames, 0));
    const int windowFrames = std::max(kDecimation, sampleRate / kWindowsPerSecond);
    if (!stereo || frames < 4 * windowFrames)
        return cut;
    const int64_t monoLength = frames / kDecimation;
    mono_.resize(static_cast<size_t>(monoLength));
    for (int64_t i = 0; i < monoLength; ++i) {
        int32_t sum = 0;
        for (int64_t f = i * kDecimation; f < (i + 1) * kDecimation; ++f)
            sum += stereo[2 * f] + stereo[2 * f + 1];
        mono_[static_cast<size_t>(i)] = static_cast<float>(sum);
    }
    PrepareFft(windowFrames / kDecimation);
    int64_t found = 0;
    if (FindQuiet(stereo, frames, windowFrames, expectedFrame, &found)) {
        cut.frame = found;
        cut.method = Method::Quiet;
    } else if (FindSpectralChange(stereo, frames, windowFrames, &found)) {
        cut.method = Method::SpectralChange;
        // The spectrum places a change to within a millisecond or two; an announcement that
        // agrees with it that closely is the more exact of the two.
        const int64_t agree = std::max(1, sampleRate / 500);
        cut.frame = std::llabs(found - cut.frame) <= agree ? cut.frame : found;
    }
    return cut;
}

// The quietest 20 ms, when it is clearly quiet, sound follows it and that sound is not the
// sound before it going on: the next song begins where the quiet run it lies in ends (a gap
// between songs belongs to the song before it).
bool BoundaryFinder::FindQuiet(const int16_t* stereo, int64_t frames, int windowFrames, int64_t expectedFrame,
                               int64_t* cut)
{
    auto energy = [stereo](int64_t f) {
        const int64_t l = stereo[2 * f], r = stereo[2 * f + 1];
        return l * l + r * r;
    };
    const double perWindow = 2.0 * windowFrames;
    // The energy of each 20 ms window of a grid, and the running energy of pieces an eighth
    // of that long: every window one frame apart holds `piecesInside` whole pieces, so their
    // energy is a floor of its own, which lets the search below pass over loud sound without
    // summing it frame by frame.
    const int64_t piece = std::max(1, windowFrames / 8);
    const int64_t piecesInside = (windowFrames + 1 - piece) / piece;
    const int64_t gridEnd = frames / windowFrames * windowFrames;
    const int64_t pieceEnd = frames / piece * piece;
    std::vector<double> grid;
    grid.reserve(static_cast<size_t>(frames / windowFrames));
    std::vector<int64_t> pieceStarts{0}; // the energy before each piece
    pieceStarts.reserve(static_cast<size_t>(frames / piece + 1));
    {
        int64_t gridSum = 0, total = 0;
        int64_t gridLeft = windowFrames, pieceLeft = piece;
        for (int64_t f = 0; f < std::max(gridEnd, pieceEnd); ++f) {
            const int64_t e = energy(f);
            if (f < gridEnd) {
                gridSum += e;
                if (--gridLeft == 0) {
                    grid.push_back(static_cast<double>(gridSum) / perWindow);
                    gridSum = 0;
                    gridLeft = windowFrames;
                }
            }
            if (f < pieceEnd) {
                total += e;
                if (--pieceLeft == 0) {
                    pieceStarts.push_back(total);
                    pieceLeft = piece;
                }
            }
        }
    }
    const auto pieces = static_cast<int64_t>(pieceStarts.size()) - 1;
    std::nth_element(grid.begin(), grid.begin() + static_cast<ptrdiff_t>(grid.size() / 2), grid.end());
    const double limit = std::min(grid[grid.size() / 2] * kQuietBelowMedian, kQuietCeiling);
    const auto limitSum = static_cast<int64_t>(limit * perWindow);

    // Runs of windows below the limit, one frame apart; the one holding the lowest level
    // wins, and among equally quiet ones (digital silence) the one nearest where the change
    // is expected.
    bool any = false;
    int64_t bestLevel = 0;
    int64_t bestEnd = 0;
    int64_t runLevel = 0;
    bool inRun = false;
    int64_t runStart = 0;
    auto closeRun = [&](int64_t end) {
        // A pause within a song, or a drop-out, has the same sound on both sides.
        if (SameSoundAround(runStart, end, windowFrames))
            return;
        bool take = !any;
        if (!take && runLevel * 2 < bestLevel)
            take = true;
        else if (!take && !(bestLevel * 2 < runLevel))
            take = std::llabs(end - expectedFrame) < std::llabs(bestEnd - expectedFrame);
        if (take) {
            any = true;
            bestLevel = runLevel;
            bestEnd = end;
        }
    };
    auto windowSum = [&](int64_t at) {
        int64_t sum = 0;
        for (int64_t f = at; f < at + windowFrames; ++f)
            sum += energy(f);
        return sum;
    };
    int64_t sum = windowSum(0);
    const int64_t last = frames - windowFrames;
    for (int64_t at = 0;; ++at) {
        if (!inRun) {
            // The windows whose whole pieces alone are above the limit are not quiet: passed
            // over a piece at a time (the windows up to the end of the first piece they hold
            // whole all hold the same pieces).
            int64_t next = at;
            for (int64_t first = (at + piece - 1) / piece;
                 first + piecesInside <= pieces && pieceStarts[static_cast<size_t>(first + piecesInside)]
                                                           - pieceStarts[static_cast<size_t>(first)]
                                                       > limitSum;
                 first = (next + piece - 1) / piece) {
                next = first * piece + 1;
                if (next > last)
                    break;
            }
            if (next > last)
                break;
            if (next != at) {
                at = next;
                sum = windowSum(at);
            }
        }
        if (sum <= limitSum) {
            if (!inRun)
                runStart = at;
            runLevel = inRun ? std::min(runLevel, sum) : sum;
            inRun = true;
        } else if (inRun) {
            inRun = false;
            closeRun(at - 1 + windowFrames);
        }
        if (at == last)
            break;
        sum += energy(at + windowFrames) - energy(at);
    }
    // A quiet run that lasts to the end of the window is not known to end: it may be where
    // the player stopped, not where the next song began.
    if (any)
        *cut = bestEnd;
    return any;
}

void BoundaryFinder::PrepareFft(int length)
{
    size_t n = 1;
    while (n < static_cast<size_t>(length))
        n <<= 1;
    if (re_.size() == n && hann_.size() == static_cast<size_t>(length))
        return;
    re_.assign(n, 0.0f);
    im_.assign(n, 0.0f);
    bitReversed_.resize(n);
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        bitReversed_[i] = static_cast<uint32_t>(j);
    }
    bitReversed_[0] = 0;
    // The stage of length `len` takes the factors k * (n / len), k < len / 2, of the whole
    // transform's, laid out one after another so that each stage reads them in order.
    std::vector<float> cosines(n / 2), sines(n / 2);
    for (size_t k = 0; k < n / 2; ++k) {
        const double angle = -kTwoPi * static_cast<double>(k) / static_cast<double>(n);
        cosines[k] = static_cast<float>(std::cos(angle));
        sines[k] = static_cast<float>(std::sin(angle));
    }
    stageCos_.clear();
    stageSin_.clear();
    for (size_t len = 2; len <= n; len <<= 1)
        for (size_t k = 0; k < len / 2; ++k) {
            stageCos_.push_back(cosines[k * (n / len)]);
            stageSin_.push_back(sines[k * (n / len)]);
        }
    hann_.resize(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        hann_[static_cast<size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * i / length));
}

// Magnitudes of mono_[from, from + length), Hann-windowed and zero-padded (radix-2 FFT, the
// input placed in bit-reversed order as it is read). The search takes hundreds of these.
void BoundaryFinder::Spectrum(int64_t from, int length, std::vector<float>* magnitudes)
{
    const size_t n = re_.size();
    const float* mono = mono_.data() + from;
    float* re = re_.data();
    float* im = im_.data();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t at = bitReversed_[i];
        re[at] = i < static_cast<size_t>(length) ? mono[i] * hann_[i] : 0.0f;
        im[at] = 0.0f;
    }
    const float* wr = stageCos_.data();
    const float* wi = stageSin_.data();
    for (size_t len = 2; len <= n; len <<= 1) {
        const size_t half = len / 2;
        for (size_t i = 0; i < n; i += len) {
            float* ur = re + i;
            float* ui = im + i;
            float* vr = ur + half;
            float* vi = ui + half;
            for (size_t k = 0; k < half; ++k) {
                // (vr + i vi) times the factor, as a complex product is formed.
                const float tr = vr[k] * wr[k] - vi[k] * wi[k];
                const float ti = vr[k] * wi[k] + vi[k] * wr[k];
                const float r = ur[k], m = ui[k];
                ur[k] = r + tr;
                ui[k] = m + ti;
                vr[k] = r - tr;
                vi[k] = m - ti;
            }
        }
        wr += half;
        wi += half;
    }
    magnitudes->resize(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k)
        (*magnitudes)[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
}

// Whether the 20 ms before `quietFrom` and the 20 ms from `quietTo` on sound alike: their
// spectra differ less than a change of song does.
bool BoundaryFinder::SameSoundAround(int64_t quietFrom, int64_t quietTo, int windowFrames)
{
    const int length = windowFrames / kDecimation;
    const int64_t before = quietFrom / kDecimation - length;
    const int64_t after = (quietTo + kDecimation - 1) / kDecimation;
    if (before < 0 || after + length > static_cast<int64_t>(mono_.size()))
        return false;
    if (!Audible(before, length) || !Audible(after, length))
        return false;
    Spectrum(before, length, &before_);
    Spectrum(after, length, &after_);
    return Difference(before_, after_) < kSpectralMinimum;
}

bool BoundaryFinder::Audible(int64_t from, int length) const
{
    double level = 0;
    for (int i = 0; i < length; ++i) {
        const double value = mono_[static_cast<size_t>(from + i)];
        level += value * value;
    }
    return level >= kSpectrumFloor * length;
}

float BoundaryFinder::Difference(const std::vector<float>& a, const std::vector<float>& b)
{
    float differs = 0, total = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        differs += std::abs(a[k] - b[k]);
        total += a[k] + b[k];
    }
    return differs / std::max(total, 1.0f);
}

float BoundaryFinder::ChangeAt(int64_t at, int length)
{
    if (!Audible(at - length, length) || !Audible(at, length))
        return 0.0f;
    Spectrum(at - length, length, &before_);
    Spectrum(at, length, &after_);
    return Difference(before_, after_);
}

// The strongest change between the spectra of two adjacent 20 ms stretches: taken 20 ms
// apart over the whole window, then placed to the millisecond around the strongest; only a
// change that stands out counts.
bool BoundaryFinder::FindSpectralChange(const int16_t* stereo, int64_t frames, int windowFrames, int64_t* cut)
{
    const auto monoLength = static_cast<int64_t>(mono_.size());
    const int length = windowFrames / kDecimation;
    const int64_t count = monoLength / length; // boundaries at j * length, 0 < j < count
    if (count < 3)
        return false;
    std::vector<float> change(static_cast<size_t>(count), 0.0f);
    int64_t best = -1;
    // A boundary counts with sound in the two windows either side of it: where sound begins
    // or ends, a window holding a part of it has a spectrum of its own. Both windows must lie
    // in the stretch: the end of sound that stops with the stretch (a player that stopped) is
    // no change.
    std::vector<bool> audible(static_cast<size_t>(count));
    for (int64_t j = 0; j < count; ++j)
        audible[static_cast<size_t>(j)] = Audible(j * length, length);
    auto surrounded = [&](int64_t j) {
        if (j < 2 || j + 2 > count)
            return false;
        for (int64_t k = j - 2; k < j + 2; ++k)
            if (!audible[static_cast<size_t>(k)])
                return false;
        return true;
    };
    // Each window's spectrum once: it is compared with the window before and the one after.
    Spectrum(0, length, &before_);
    for (int64_t j = 1; j < count; ++j) {
        Spectrum(j * length, length, &after_);
        if (surrounded(j))
            change[static_cast<size_t>(j)] = Difference(before_, after_);
        std::swap(before_, after_);
        if (best < 0 || change[static_cast<size_t>(j)] > change[static_cast<size_t>(best)])
            best = j;
    }
    if (best < 0 || change[static_cast<size_t>(best)] < kSpectralMinimum)
        return false;
    float other = 0;
    for (int64_t j = 1; j < count; ++j)
        if (std::llabs(j - best) > kSpectralApartWindows)
            other = std::max(other, change[static_cast<size_t>(j)]);
    if (change[static_cast<size_t>(best)] < kSpectralDominance * other)
        return false;
    // The change lies within a window either side of the boundary found.
    const int step = std::max(1, length / 20);
    int64_t at = best * length;
    float strongest = change[static_cast<size_t>(best)];
    const int64_t from = std::max<int64_t>(length, best * length - length);
    const int64_t to = std::min<int64_t>(monoLength - length, best * length + length);
    for (int64_t q = from; q <= to; q += step) {
        const float value = ChangeAt(q, length);
        if (value > strongest) {
            strongest = value;
            at = q;
        }
    }
    *cut = at * kDecimation;
    return true;
}

} // namespace tarnwick
