#pragma once

#include "engine/pcm_block.h"

#include <cstdint>

namespace tarnwick {

class Settings;

// The silence rule: a silence longer than AutoSplitTime ends the track, the rest of it is
// dropped, and the sound after it begins the next track. Hands the sound it keeps, and the
// splits, to its target. Capture worker only (and the owner thread after it has ended).
class SilenceSplitter {
public:
    class Target {
    public:
        virtual ~Target() = default;
        // Sound to write, whole frames.
        virtual void WriteSound(const PcmBlock& sound) = 0;
        // A silence of `silenceFrames` frames at `sampleRate` ends the track.
        virtual void EndTrackAtSilence(int64_t silenceFrames, int32_t sampleRate) = 0;
    };

    // Reads the split settings as it goes, so a change counts from the next block.
    SilenceSplitter(const Settings& settings, Target& target) : settings_(settings), target_(target) {}

    // A new stream begins: a silence before it does not count.
    void Reset();
    // Passes `sound` on under the rule; with `whole` (the first sound of a stream) all of it.
    void Take(const PcmBlock& sound, bool whole);

    // The 16-bit amplitude `levelDb` below full scale; a sample whose size reaches it is sound.
    static int32_t SilenceLimit(int32_t levelDb);

private:
    void Filter(const PcmBlock& sound);
    void Split(int64_t thresholdBytes, const PcmBlock& sound);

    const Settings& settings_;
    Target& target_;
    int64_t silenceRun_ = 0;   // bytes of silence in a row, across blocks
    bool silenceSplit_ = false; // the current run of silence has ended a track
};

} // namespace tarnwick
