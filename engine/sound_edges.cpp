#include "engine/sound_edges.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tarnwick {

namespace {

constexpr int kContextBlocks = 5;           // 5 ms either side of a candidate
constexpr double kEdgeRatio = 100.0;        // 20 dB, in mean square
constexpr double kLoudFloor = 32768.0 * 32768.0 * 1e-5; // -50 dBFS: the loud side must reach it

int Peak(const int16_t* stereo, int64_t frame)
{
    return std::max(std::abs(int{stereo[2 * frame]}), std::abs(int{stereo[2 * frame + 1]}));
}

} // namespace

std::optional<int64_t> SoundEdges::Nearest(const int16_t* stereo, int64_t frames, int sampleRate, int64_t centre,
                                           int64_t radius, bool onsetFirst)
{
    const int64_t block = std::max(1, sampleRate / 1000);
    const int64_t blocks = frames / block;
    if (!stereo || blocks < 2 * kContextBlocks + 2)
        return std::nullopt;
    std::vector<double> energy(static_cast<size_t>(blocks));
    std::vector<int> peak(static_cast<size_t>(blocks));
    for (int64_t j = 0; j < blocks; ++j) {
        double sum = 0;
        int top = 0;
        for (int64_t f = j * block; f < (j + 1) * block; ++f) {
            const double l = stereo[2 * f], r = stereo[2 * f + 1];
            sum += (l * l + r * r) / 2;
            top = std::max(top, Peak(stereo, f));
        }
        energy[static_cast<size_t>(j)] = sum / static_cast<double>(block);
        peak[static_cast<size_t>(j)] = top;
    }
    auto mean = [&](int64_t from, int64_t to) {
        double sum = 0;
        for (int64_t j = from; j < to; ++j)
            sum += energy[static_cast<size_t>(j)];
        return sum / static_cast<double>(to - from);
    };
    auto peakOf = [&](int64_t from, int64_t to) {
        int top = 0;
        for (int64_t j = from; j < to; ++j)
            top = std::max(top, peak[static_cast<size_t>(j)]);
        return top;
    };

    std::optional<int64_t> best;
    bool bestIsOnset = false;
    auto consider = [&](int64_t edge, bool onset) {
        if (std::llabs(edge - centre) > radius)
            return;
        if (onsetFirst && bestIsOnset && !onset)
            return;
        if (!best || (onsetFirst && onset && !bestIsOnset) || std::llabs(edge - centre) < std::llabs(*best - centre)) {
            best = edge;
            bestIsOnset = onset;
        }
    };
    const int64_t firstBlock = std::max<int64_t>(kContextBlocks + 1, (centre - radius) / block - 1);
    const int64_t lastBlock = std::min<int64_t>(blocks - kContextBlocks - 1, (centre + radius) / block + 2);
    for (int64_t j = firstBlock; j <= lastBlock; ++j) {
        const double before = mean(j - kContextBlocks, j);
        const double after = mean(j, j + kContextBlocks);
        if (after >= kLoudFloor && after >= kEdgeRatio * before) {
            // An onset: the first frame louder than anything in the quiet before it.
            const int quiet = peakOf(j - kContextBlocks - 1, j - 1);
            for (int64_t f = (j - 1) * block; f < (j + 1) * block; ++f) {
                if (Peak(stereo, f) > quiet) {
                    consider(f, true);
                    break;
                }
            }
        } else if (before >= kLoudFloor && before >= kEdgeRatio * after) {
            // Sound ends: the frame after the last one louder than the quiet that follows.
            const int quiet = peakOf(j + 1, j + kContextBlocks + 1);
            for (int64_t f = (j + 1) * block - 1; f >= (j - 1) * block; --f) {
                if (Peak(stereo, f) > quiet) {
                    consider(f + 1, false);
                    break;
                }
            }
        }
    }
    return best;
}

} // namespace tarnwick
