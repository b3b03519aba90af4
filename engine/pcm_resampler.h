#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct soxr; // libsoxr's resampler state

namespace tarnwick {

// Changes the rate of 16-bit interleaved stereo PCM as it streams in (libsoxr, high
// quality). Frames in at `inputRate` give, over the whole stream, the frames of the same
// length at `outputRate`; Drain() hands out the last of them. Used by one thread.
class PcmResampler {
public:
    // Throws EncoderError when the resampler cannot be set up.
    PcmResampler(int32_t inputRate, int32_t outputRate);
    ~PcmResampler();
    PcmResampler(const PcmResampler&) = delete;
    PcmResampler& operator=(const PcmResampler&) = delete;

    // Resamples `frames` stereo frames; the output replaces `out` (frames × 2 samples).
    void Process(const int16_t* interleaved, size_t frames, std::vector<int16_t>& out);
    // Ends the stream: what the resampler still holds, so that the frames handed out in all
    // add up to the input's length at the output rate.
    void Drain(std::vector<int16_t>& out);
    // Input frames taken whose output has not been handed out yet (at the output rate).
    int64_t HeldFrames() const;

private:
    struct SoxrDeleter {
        void operator()(soxr* state) const;
    };
    std::unique_ptr<soxr, SoxrDeleter> state_;
    int32_t inputRate_;
    int32_t outputRate_;
    int64_t framesIn_ = 0;
    int64_t framesOut_ = 0;
};

} // namespace tarnwick
