#include "engine/loudness_meter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace tarnwick {

int32_t Loudness::R128GainQ78() const
{
    const double q78 = std::round((kR128ReferenceLufs - integratedLufs) * 256.0);
    return static_cast<int32_t>(std::clamp(q78, -32768.0, 32767.0));
}

struct LoudnessMeter::State {
    ebur128_state* meter = nullptr;
};

void LoudnessMeter::StateDeleter::operator()(State* state) const
{
    ebur128_destroy(&state->meter);
    delete state;
}

namespace {

ebur128_state* NewMeter(int32_t sampleRate)
{
    return sampleRate > 0 ? ebur128_init(2, static_cast<unsigned long>(sampleRate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK)
                          : nullptr;
}

} // namespace

LoudnessMeter::LoudnessMeter(int32_t sampleRate) { Reset(sampleRate); }

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::Reset(int32_t sampleRate)
{
    fed_ = false;
    sampleRate_ = sampleRate;
    state_.reset();
    if (ebur128_state* meter = NewMeter(sampleRate))
        state_.reset(new State{meter});
}

void LoudnessMeter::Add(const int16_t* interleaved, size_t frames)
{
    if (!state_ || frames == 0)
        return;
    if (ebur128_add_frames_short(state_->meter, interleaved, frames) == EBUR128_SUCCESS)
        fed_ = true;
}

std::optional<Loudness> LoudnessMeter::Result() const
{
    if (!state_ || !fed_)
        return std::nullopt;
    Loudness result;
    if (ebur128_loudness_global(state_->meter, &result.integratedLufs) != EBUR128_SUCCESS
        || !std::isfinite(result.integratedLufs))
        return std::nullopt;
    for (unsigned channel = 0; channel < 2; ++channel) {
        double peak = 0;
        if (ebur128_true_peak(state_->meter, channel, &peak) == EBUR128_SUCCESS)
            result.truePeak = std::max(result.truePeak, peak);
    }
    return result;
}

} // namespace tarnwick
