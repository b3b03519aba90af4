#include "engine/silence_splitter.h"

#include "settings/settings.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

PcmBlock Slice(const PcmBlock& block, const PcmFormat& format, size_t begin, size_t end)
{
    PcmBlock part = block;
    part.data = block.data + begin;
    part.bytes = end > begin ? end - begin : 0;
    part.startFrame = block.startFrame + format.FramesIn(begin);
    return part;
}

} // namespace

void SilenceSplitter::Reset()
{
    silenceRun_ = 0;
    silenceSplit_ = false;
}

void SilenceSplitter::Take(const PcmBlock& sound, bool whole)
{
    if (sound.bytes == 0)
        return;
    if (whole || settings_.IsAutoSplitTime.load() == 0)
        target_.WriteSound(sound);
    else
        Filter(sound);
}

int32_t SilenceSplitter::SilenceLimit(int32_t levelDb)
{
    return static_cast<int32_t>(std::lround(32768.0 * std::pow(10.0, levelDb / 20.0)));
}

// Zero bytes up to the threshold are sound like any other. The first zero byte past it ends
// the track; the rest of that run is dropped, and the sound after it opens the next track.
// Cuts fall on frame boundaries, so the encoder never sees a half sample or swapped channels.
// With a silence level set, whole frames whose channels all stay below it count instead of
// zero bytes, a frame's bytes at a time.
void SilenceSplitter::Filter(const PcmBlock& sound)
{
    const PcmFormat format = PcmFormat::Of(sound);
    const uint8_t* data = sound.data;
    const int64_t threshold = static_cast<int64_t>(format.byteRatePerMs) * settings_.SplitTimeMs();
    const size_t frame = static_cast<size_t>(format.frameBytes);
    const int32_t levelDb = settings_.SilenceDb();
    // The unit of the run: a byte, or a frame when the level decides.
    const size_t unit = levelDb != 0 ? frame : 1;
    const size_t size = levelDb != 0 ? sound.bytes / frame * frame : sound.bytes;
    const int32_t limit = levelDb != 0 ? SilenceLimit(levelDb) : 0;
    auto frameStart = [frame](size_t at) { return at - at % frame; };
    auto silent = [&](size_t at) {
        if (levelDb == 0)
            return data[at] == 0;
        for (int c = 0; c < format.channels; ++c) {
            const int32_t sample = format.Sample16(data + at, c);
            if (sample >= limit || sample <= -limit)
                return false;
        }
        return true;
    };
    auto firstSound = [&](size_t from) {
        while (from < size && silent(from))
            from += unit;
        return from;
    };
    const auto unitBytes = static_cast<int64_t>(unit);

    size_t i = 0;
    size_t segment = 0;
    if (silenceRun_ > threshold || silenceSplit_) {
        // The run passed the threshold before this block: it split the track then (and the
        // rest of it is dropped even if the threshold has since been raised), or the
        // threshold has since been lowered (the option, or a lower rate) and it splits now.
        if (!silenceSplit_)
            Split(threshold, sound);
        // A silence that split the track goes on: drop it up to the next sound.
        const size_t found = firstSound(0);
        silenceRun_ += static_cast<int64_t>(found);
        if (found == size)
            return;
        segment = frameStart(found);
        i = found;
    }
    while (i < size) {
        if (silenceRun_ + static_cast<int64_t>(size - i) <= threshold) {
            // The run cannot pass the threshold in this block: only its length matters.
            size_t last = size;
            while (last > i && silent(last - unit))
                last -= unit;
            if (last == i) {
                silenceRun_ += static_cast<int64_t>(size - i);
            } else {
                silenceRun_ = static_cast<int64_t>(size - last);
                silenceSplit_ = false;
            }
            break;
        }
        if (!silent(i)) {
            silenceRun_ = 0;
            silenceSplit_ = false;
            i += unit;
            continue;
        }
        silenceRun_ += unitBytes;
        if (silenceRun_ <= threshold) {
            i += unit;
            continue;
        }
        // Split: what came before belongs to the track that is ending.
        target_.WriteSound(Slice(sound, format, segment, frameStart(i)));
        Split(threshold, sound);
        const size_t found = firstSound(i + unit);
        silenceRun_ += static_cast<int64_t>(found - i - unit);
        if (found == size)
            return;
        segment = std::max(frameStart(found), frameStart(i));
        i = found;
    }
    target_.WriteSound(Slice(sound, format, segment, size));
}

void SilenceSplitter::Split(int64_t thresholdBytes, const PcmBlock& sound)
{
    const PcmFormat format = PcmFormat::Of(sound);
    target_.EndTrackAtSilence(thresholdBytes / format.frameBytes, sound.sampleRate);
    silenceSplit_ = true;
}

} // namespace tarnwick
