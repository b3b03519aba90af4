#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnwick {

// A stretch of captured PCM as it passes from one stage of the capture job to the next. The
// bytes belong to whoever made the block (the capture library until its next poll, or the
// held sound) and are only read.
struct PcmBlock {
    const uint8_t* data = nullptr;
    size_t bytes = 0;
    int32_t channels = 2;       // as the library gave them; see PcmFormat
    int32_t bitsPerSample = 16;
    int32_t sampleRate = 44'100;
    int32_t streamId = -1;
    int64_t startFrame = 0;     // its first frame, counted from the job's start
};

// How a block's bytes are read. A block in a form the encoder cannot be given is read as
// 16-bit stereo.
struct PcmFormat {
    int channels = 2;
    int bitsPerSample = 16;
    int frameBytes = 4;
    int32_t byteRatePerMs = 0; // the byte rate the silence threshold is counted in

    static PcmFormat Of(const PcmBlock& block)
    {
        PcmFormat format;
        if ((block.channels == 1 || block.channels == 2) && (block.bitsPerSample == 8 || block.bitsPerSample == 16)) {
            format.channels = block.channels;
            format.bitsPerSample = block.bitsPerSample;
        }
        format.frameBytes = format.channels * format.bitsPerSample / 8;
        // In 64 bits: a wild rate from the library must not overflow (the encoder refuses it).
        format.byteRatePerMs = static_cast<int32_t>(std::clamp<int64_t>(
            int64_t{format.frameBytes} * block.sampleRate / 1000, INT32_MIN, INT32_MAX));
        return format;
    }
    // Whole frames in `bytes`; a trailing part-frame does not count.
    int64_t FramesIn(size_t bytes) const { return static_cast<int64_t>(bytes / static_cast<size_t>(frameBytes)); }
    bool IsStereo16() const { return channels == 2 && bitsPerSample == 16; }

    // Channel `channel` of the frame at `frame`, as a 16-bit sample (a mono frame gives its
    // one sample for both channels).
    int16_t Sample16(const uint8_t* frame, int channel) const
    {
        const int c = channels == 2 ? channel : 0;
        if (bitsPerSample == 16) {
            int16_t value;
            std::memcpy(&value, frame + 2 * c, 2);
            return value;
        }
        return static_cast<int16_t>((frame[c] - 128) * 256);
    }
    // `frames` frames from `pcm` as interleaved 16-bit stereo into `out`.
    void ToStereo16(const uint8_t* pcm, size_t frames, int16_t* out) const
    {
        if (IsStereo16()) {
            std::memcpy(out, pcm, frames * 4);
            return;
        }
        for (size_t f = 0; f < frames; ++f) {
            const uint8_t* at = pcm + f * static_cast<size_t>(frameBytes);
            out[2 * f] = Sample16(at, 0);
            out[2 * f + 1] = Sample16(at, 1);
        }
    }
};

} // namespace tarnwick
