#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace tarnwick {

// What a track measured: integrated loudness (EBU R128) and true peak.
struct Loudness {
    double integratedLufs = 0;
    double truePeak = 0; // linear, 1.0 = full scale

    // ReplayGain 2.0: the gain that brings the track to -18 LUFS, in dB.
    double ReplayGainDb() const { return kReplayGainReferenceLufs - integratedLufs; }
    // Opus: R128_TRACK_GAIN, the gain to -23 LUFS in Q7.8 (1/256 dB), within 16 bits.
    int32_t R128GainQ78() const;

    static constexpr double kReplayGainReferenceLufs = -18.0;
    static constexpr double kR128ReferenceLufs = -23.0;
};

// Measures a track as it is written (libebur128: integrated loudness and true peak), so that
// no second pass over the file is needed. Fed 16-bit interleaved stereo at the rate the
// sound comes in. Used by one thread.
class LoudnessMeter {
public:
    explicit LoudnessMeter(int32_t sampleRate);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Starts over at `sampleRate` (a new track, or the sound's rate changed).
    void Reset(int32_t sampleRate);
    void Add(const int16_t* interleaved, size_t frames);
    // The track so far; none when nothing was measured, it was all silence (below the
    // gate) or the meter could not be set up.
    std::optional<Loudness> Result() const;
    int32_t sampleRate() const { return sampleRate_; }

private:
    struct State; // libebur128's state
    struct StateDeleter {
        void operator()(State* state) const;
    };
    std::unique_ptr<State, StateDeleter> state_;
    int32_t sampleRate_ = 0;
    bool fed_ = false;
};

} // namespace tarnwick
