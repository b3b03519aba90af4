#include "tests/support/pcm_analysis.h"

#include "tests/support/mp3_decoder.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::test {

double CorrelationAt(const std::vector<int16_t>& expected, const std::vector<int16_t>& actual, long offset,
    size_t from, size_t count)
{
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = from; i < from + count && i < expected.size(); ++i) {
        const double x = expected[i];
        // Signed, since a negative offset can point before the recording: i = 10 with offset -12
        // gives j = -2, which reads as 0.
        const long j = long(i) + offset;
        const double y = j >= 0 && size_t(j) < actual.size() ? actual[size_t(j)] : 0.0;
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    // Silence on either side gives 0 instead of a division by zero.
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

long Align(const std::vector<int16_t>& expected, const std::vector<int16_t>& actual)
{
    const size_t probe = std::min<size_t>(expected.size(), 2048);
    // With 10000 expected samples the probe starts at (10000 - 2048) / 2 = 3976; a best match at
    // position 4076 of the recording then gives offset 100.
    const size_t middle = (expected.size() - probe) / 2;
    // Below the lowest possible correlation of -1, so the first position is taken; ties keep the
    // earliest. A recording shorter than the probe skips the loop and yields offset 0.
    double best = -2;
    long bestOffset = 0;
    for (size_t at = 0; at + probe <= actual.size(); ++at) {
        const long offset = long(at) - long(middle);
        const double c = CorrelationAt(expected, actual, offset, middle, probe);
        if (c > best) {
            best = c;
            bestOffset = offset;
        }
    }
    return bestOffset;
}

double WholeSoundCorrelation(const std::vector<int16_t>& played, const std::vector<int16_t>& heardLeft, int rate)
{
    std::vector<int16_t> expected(played.size() / 2);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = played[2 * i];
    const long offset = Align(expected, heardLeft);
    const size_t lostStart = size_t(rate) / 20;
    // The size check also keeps the unsigned subtraction in the last line from wrapping.
    if (offset < -long(lostStart) || expected.size() <= lostStart)
        return -1;
    return CorrelationAt(expected, heardLeft, offset, lostStart, expected.size() - lostStart);
}

double Rms(const int16_t* samples, size_t count, size_t stride)
{
    double sum = 0;
    size_t n = 0;
    // The count is in samples, not frames: count 8 with stride 2 reads indexes 0, 2, 4 and 6. The
    // stride must not be 0, or the loop would not advance.
    for (size_t i = 0; i < count; i += stride, ++n)
        sum += double(samples[i]) * samples[i];
    return n ? std::sqrt(sum / n) : 0;
}

double Frequency(const int16_t* samples, size_t count, size_t stride, int rate)
{
    int crossings = 0;
    size_t frames = 0;
    // Starts one stride in so that each sample has a predecessor in its channel; 441 crossings
    // over 44100 such pairs at rate 44100 give 441 Hz.
    for (size_t i = stride; i < count; i += stride, ++frames)
        crossings += samples[i - stride] < 0 && samples[i] >= 0;
    return frames ? double(crossings) * rate / frames : 0;
}

std::vector<double> LeftChannel(const std::vector<int16_t>& stereo)
{
    std::vector<double> left(stereo.size() / 2);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = stereo[2 * i] / 32768.0;
    return left;
}

std::pair<size_t, size_t> LoudSpan(const std::vector<double>& samples, double threshold, int rate)
{
    // 441 samples at 44100. The rate must be at least 100, or the window is 0 and the loop stands
    // still. A last piece shorter than a window is not examined.
    const size_t window = static_cast<size_t>(rate / 100);
    size_t first = samples.size();
    size_t last = 0;
    for (size_t start = 0; start + window <= samples.size(); start += window) {
        if (RmsOf(samples, start, start + window) > threshold) {
            first = std::min(first, start);
            last = start + window;
        }
    }
    return first < last ? std::make_pair(first, last) : std::make_pair(size_t(0), size_t(0));
}

double RmsOf(const std::vector<double>& samples, size_t begin, size_t end)
{
    if (end <= begin)
        return 0;
    double sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += samples[i] * samples[i];
    return std::sqrt(sum / double(end - begin));
}

double ToneCorrelation(const std::vector<double>& samples, size_t begin, size_t end, double hz, int rate)
{
    double sinDot = 0, cosDot = 0, energy = 0, sinEnergy = 0, cosEnergy = 0;
    for (size_t i = begin; i < end; ++i) {
        // The starting phase does not matter, because the sine and cosine sums together catch any
        // shift of the tone.
        const double phase = 2 * M_PI * hz * double(i) / rate;
        const double s = std::sin(phase);
        const double c = std::cos(phase);
        sinDot += samples[i] * s;
        cosDot += samples[i] * c;
        sinEnergy += s * s;
        cosEnergy += c * c;
        energy += samples[i] * samples[i];
    }
    if (energy <= 0)
        return 0;
    // Projection onto the plane of the two quadrature sines, over the signal's energy.
    const double projected = sinDot * sinDot / sinEnergy + cosDot * cosDot / cosEnergy;
    return std::sqrt(projected / energy);
}

double DominantHz(const DecodedMp3& audio, float hysteresis)
{
    int crossings = 0;
    size_t first = 0;
    size_t last = 0;
    bool armed = false;
    const size_t channels = static_cast<size_t>(std::max(audio.channels, 1));
    const size_t frames = audio.pcm.size() / channels;
    for (size_t i = 0; i < frames; ++i) {
        const float s = audio.pcm[i * channels] / 32768.0f;
        // A crossing counts only after a dip below -hysteresis followed by a rise above
        // +hysteresis; wobbles between the two change nothing.
        if (s < -hysteresis) {
            armed = true;
        } else if (armed && s > hysteresis) {
            armed = false;
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2 || audio.sampleRate == 0)
        return 0.0;
    // The crossings enclose one period fewer than their number: crossings at frames 100, 200 and
    // 300 at 44100 give 2 * 44100 / 200 = 441 Hz.
    return (crossings - 1) * static_cast<double>(audio.sampleRate) / static_cast<double>(last - first);
}

} // namespace tarnwick::test

namespace tarnwick::test {

namespace {

constexpr size_t kSlipWindow = 2048;
constexpr double kMatch = 0.9;

double WindowCorrelation(const std::vector<int16_t>& played, const std::vector<int16_t>& recorded, size_t from, long offset)
{
    return CorrelationAt(played, recorded, offset, from, kSlipWindow);
}

// The offset within [low, high] where the window at `from` matches best, and how well.
std::pair<long, double> BestOffset(const std::vector<int16_t>& played, const std::vector<int16_t>& recorded, size_t from,
    long low, long high)
{
    std::pair<long, double> best{low, -2.0};
    for (long offset = low; offset <= high; ++offset) {
        const long at = long(from) + offset;
        if (at < 0 || size_t(at) + kSlipWindow > recorded.size())
            continue;
        const double c = WindowCorrelation(played, recorded, from, offset);
        if (c > best.second)
            best = {offset, c};
    }
    return best;
}

} // namespace

SlipReport FindSlips(const std::vector<int16_t>& played, const std::vector<int16_t>& recorded, long leadSpan, long searchSpan)
{
    SlipReport report;
    // The first window with sound in it, found where the recording holds it.
    size_t from = 0;
    while (from + kSlipWindow <= played.size() && Rms(played.data() + from, kSlipWindow) < 100)
        from += kSlipWindow;
    if (from + kSlipWindow > played.size())
        return report;
    auto [offset, match] = BestOffset(played, recorded, from, -long(from), leadSpan);
    if (match < kMatch)
        return report;
    report.aligned = true;
    for (; from + kSlipWindow <= played.size(); from += kSlipWindow) {
        if (long(from) + offset + long(kSlipWindow) > long(recorded.size()))
            break;
        if (Rms(played.data() + from, kSlipWindow) < 100)
            continue;
        if (WindowCorrelation(played, recorded, from, offset) >= kMatch) {
            report.comparedSamples += kSlipWindow;
            continue;
        }
        const auto [found, c] = BestOffset(played, recorded, from, offset - searchSpan, offset + searchSpan);
        if (c < kMatch) {
            ++report.unmatchedWindows;
            continue;
        }
        report.slips.push_back({size_t(long(from) + offset), found - offset});
        offset = found;
        report.comparedSamples += kSlipWindow;
    }
    return report;
}

int64_t Locate(const std::vector<int16_t>& pcm, int64_t at, int64_t probe, const std::vector<int16_t>& reference,
               int64_t expected, int64_t reach)
{
    const auto frames = static_cast<int64_t>(reference.size() / 2);
    double bestScore = -2;
    int64_t best = expected;
    double probeEnergy = 0;
    for (int64_t i = 0; i < probe; ++i)
        probeEnergy += double(pcm[size_t(2 * (at + i))]) * pcm[size_t(2 * (at + i))];
    for (int64_t p = std::max<int64_t>(0, expected - reach); p <= std::min(frames - probe, expected + reach); ++p) {
        double dot = 0, energy = 0;
        for (int64_t i = 0; i < probe; ++i) {
            const double r = reference[size_t(2 * (p + i))];
            dot += r * pcm[size_t(2 * (at + i))];
            energy += r * r;
        }
        const double score = dot / std::sqrt(std::max(energy * probeEnergy, 1.0));
        if (score > bestScore) {
            bestScore = score;
            best = p;
        }
    }
    return best;
}

} // namespace tarnwick::test
