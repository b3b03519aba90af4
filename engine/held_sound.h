#pragma once

#include "engine/pcm_block.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace tarnwick {

// Sound kept back from the encoder while a song cut may still fall in it, in the blocks it
// came in. Frames are counted from the job's start. Capture worker only.
class HeldSound {
public:
    struct Block {
        std::vector<uint8_t> bytes;
        int64_t startFrame = 0;
        int64_t frames = 0;
        int32_t channels = 2;
        int32_t bitsPerSample = 16;
        int32_t sampleRate = 44'100;
        int32_t streamId = -1;

        PcmBlock View() const
        {
            return {bytes.data(), bytes.size(), channels, bitsPerSample, sampleRate, streamId, startFrame};
        }
        int64_t endFrame() const { return startFrame + frames; }
    };

    bool empty() const { return blocks_.empty(); }
    const Block& front() const { return blocks_.front(); }
    const Block& back() const { return blocks_.back(); }
    // Whether `block` cannot join the held blocks: another stream or another form.
    bool Differs(const PcmBlock& block) const;
    // Keeps a copy of `block`.
    void Append(const PcmBlock& block);
    // The oldest block leaves; `Recycle` takes back its bytes once they have been used.
    Block TakeFront();
    void Recycle(Block&& block);
    // Frames [begin, end) as interleaved 16-bit stereo into `out`, which must hold them.
    void CopyStereo16(int64_t begin, int64_t end, int16_t* out) const;

private:
    std::deque<Block> blocks_;
    std::vector<std::vector<uint8_t>> spare_;
};

} // namespace tarnwick
