#include "engine/kept_sound_trimmer.h"

#include <algorithm>

namespace tarnwick {

void KeptSoundTrimmer::Begin(int64_t pressAtUs, int64_t keptFromUs)
{
    active_ = true;
    pressAtUs_ = pressAtUs;
    keptFromUs_ = keptFromUs;
    firstKeptAtUs_.reset();
    streams_.clear();
}

KeptSoundTrimmer::Result KeptSoundTrimmer::Trim(PcmBlock* block, std::optional<int64_t> soundAtUs)
{
    Result result;
    if (!soundAtUs) {
        // Without the sound's time it begins at the press, as without kept sound.
        active_ = false;
        result.unknownTime = true;
        return result;
    }
    if (!firstKeptAtUs_)
        firstKeptAtUs_ = *soundAtUs;
    const PcmFormat format = PcmFormat::Of(*block);
    const int64_t rate = std::max<int64_t>(block->sampleRate, 1);
    const int64_t frames = format.FramesIn(block->bytes);
    const int64_t endUs = *soundAtUs + frames * 1'000'000 / rate;

    auto found = streams_.find(block->streamId);
    if (found == streams_.end()) {
        KeptStream kept;
        kept.beginUs = pressAtUs_;
        if (const uint64_t songId = feed_ ? feed_->CurrentSongId(block->streamId) : 0; songId != 0) {
            const std::optional<int64_t> startUs = feed_->SongStartUs(block->streamId);
            // Only a song whose first frame is in the kept sound can be recorded whole.
            if (startUs && *startUs >= std::max(*firstKeptAtUs_, keptFromUs_) && *startUs < pressAtUs_) {
                kept.beginUs = *startUs;
                kept.songId = songId;
            }
        }
        found = streams_.emplace(block->streamId, kept).first;
    }
    KeptStream& kept = found->second;
    if (endUs >= pressAtUs_)
        active_ = false; // the sound from here on plays after the press
    const int64_t skipUs = kept.beginUs - *soundAtUs;
    const int64_t skip = std::clamp<int64_t>((skipUs * rate + 500'000) / 1'000'000, 0, frames);
    if (skip >= frames)
        return result;
    block->data += skip * format.frameBytes;
    block->bytes -= static_cast<size_t>(skip * format.frameBytes);
    if (!kept.begun) {
        kept.begun = true;
        result.startSongId = kept.songId;
    }
    result.keep = true;
    return result;
}

} // namespace tarnwick
