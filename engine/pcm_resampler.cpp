#include "engine/pcm_resampler.h"

#include "engine/encoder_error.h"

#include <soxr.h>

#include <algorithm>

namespace tarnwick {

void PcmResampler::SoxrDeleter::operator()(soxr* state) const { soxr_delete(state); }

PcmResampler::PcmResampler(int32_t inputRate, int32_t outputRate) : inputRate_(inputRate), outputRate_(outputRate)
{
    if (inputRate <= 0 || outputRate <= 0)
        throw EncoderError(QStringLiteral("Cannot resample from %1 Hz to %2 Hz.").arg(inputRate).arg(outputRate));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    state_.reset(soxr_create(inputRate, outputRate, 2, &error, &io, &quality, nullptr));
    if (error || !state_)
        throw EncoderError(QStringLiteral("Cannot resample from %1 Hz to %2 Hz: %3.")
                               .arg(inputRate).arg(outputRate).arg(QString::fromUtf8(error ? error : "no memory")));
}

PcmResampler::~PcmResampler() = default;

void PcmResampler::Process(const int16_t* interleaved, size_t frames, std::vector<int16_t>& out)
{
    framesIn_ += static_cast<int64_t>(frames);
    const size_t capacity = frames * static_cast<size_t>(outputRate_) / static_cast<size_t>(inputRate_) + 64;
    out.resize(capacity * 2);
    size_t used = 0;
    size_t made = 0;
    soxr_process(state_.get(), interleaved, frames, &used, out.data(), capacity, &made);
    framesOut_ += static_cast<int64_t>(made);
    out.resize(made * 2);
}

void PcmResampler::Drain(std::vector<int16_t>& out)
{
    // The exact length of the input at the output rate, rounded to the nearest frame.
    const int64_t total = (framesIn_ * outputRate_ * 2 + inputRate_) / (2 * int64_t{inputRate_});
    out.clear();
    std::vector<int16_t> piece(4096 * 2);
    while (framesOut_ < total) {
        size_t made = 0;
        const size_t want = static_cast<size_t>(std::min<int64_t>(4096, total - framesOut_));
        soxr_process(state_.get(), nullptr, 0, nullptr, piece.data(), want, &made);
        if (made == 0)
            break;
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(made * 2));
        framesOut_ += static_cast<int64_t>(made);
    }
    // The resampler may stop a frame short: the stream still has its exact length.
    if (framesOut_ < total) {
        out.resize(out.size() + static_cast<size_t>(total - framesOut_) * 2, 0);
        framesOut_ = total;
    }
}

int64_t PcmResampler::HeldFrames() const
{
    return std::max<int64_t>(0, framesIn_ * outputRate_ / inputRate_ - framesOut_);
}

} // namespace tarnwick
