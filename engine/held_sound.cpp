#include "engine/held_sound.h"

#include <algorithm>

namespace tarnwick {

bool HeldSound::Differs(const PcmBlock& block) const
{
    if (blocks_.empty())
        return false;
    const Block& last = blocks_.back();
    return last.streamId != block.streamId || last.sampleRate != block.sampleRate || last.channels != block.channels
           || last.bitsPerSample != block.bitsPerSample;
}

void HeldSound::Append(const PcmBlock& block)
{
    Block kept;
    if (!spare_.empty()) {
        kept.bytes = std::move(spare_.back());
        spare_.pop_back();
    }
    kept.bytes.assign(block.data, block.data + block.bytes);
    kept.startFrame = block.startFrame;
    kept.frames = PcmFormat::Of(block).FramesIn(block.bytes);
    kept.channels = block.channels;
    kept.bitsPerSample = block.bitsPerSample;
    kept.sampleRate = block.sampleRate;
    kept.streamId = block.streamId;
    blocks_.push_back(std::move(kept));
}

HeldSound::Block HeldSound::TakeFront()
{
    Block block = std::move(blocks_.front());
    blocks_.pop_front();
    return block;
}

void HeldSound::Recycle(Block&& block) { spare_.push_back(std::move(block.bytes)); }

void HeldSound::CopyStereo16(int64_t begin, int64_t end, int16_t* out) const
{
    for (const Block& block : blocks_) {
        const int64_t from = std::max(block.startFrame, begin);
        const int64_t to = std::min(block.endFrame(), end);
        if (to <= from)
            continue;
        const PcmFormat format = PcmFormat::Of(block.View());
        format.ToStereo16(block.bytes.data() + (from - block.startFrame) * format.frameBytes,
                          static_cast<size_t>(to - from), out + (from - begin) * 2);
    }
}

} // namespace tarnwick
