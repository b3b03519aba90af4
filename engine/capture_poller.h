#pragma once

#include "engine/capture_library.h"
#include "engine/pcm_block.h"

#include <cstdint>
#include <optional>

namespace tarnwick {

// The first stage of the capture job: waits out the poll interval and takes from the capture
// library the sound that arrived since the last poll. Capture worker only.
class CapturePoller {
public:
    CapturePoller(CaptureLibrary& capture, int pollIntervalMs);

    // Sleeps one poll interval.
    void Wait() const;
    // The sound that arrived since the last poll, valid until the next; nullopt when none.
    // Its startFrame is left for the caller to place.
    std::optional<PcmBlock> Poll();
    // When the first frame of the last block polled reached the virtual device (see
    // CaptureDriver); nullopt when the library cannot tell.
    std::optional<int64_t> SoundAtUs() { return capture_.LastBlockSoundAtUs(); }

private:
    CaptureLibrary& capture_;
    int pollIntervalMs_;
};

} // namespace tarnwick
