#include "engine/capture_library.h"

namespace tarnwick {

bool CaptureLibrary::BeginDriverReadMode()
{
    // Ends a read mode still open, whose handle the next line would overwrite.
    EndDriverReadMode();
    DriverHandle = driver_ ? driver_->BeginDriverReadMode() : 0;
    return DriverHandle.load() != 0;
}

bool CaptureLibrary::GetDriverAudioData(DriverAudioBlock* block)
{
    // One load, so the handle tested is the handle passed on.
    const DriverHandleType handle = DriverHandle.load();
    return driver_ && handle != 0 && driver_->GetDriverAudioData(handle, block);
}

uint64_t CaptureLibrary::LostFrames()
{
    const DriverHandleType handle = DriverHandle.load();
    return driver_ && handle != 0 ? driver_->LostFrames(handle) : 0;
}

void CaptureLibrary::DiscardPendingAudio()
{
    const DriverHandleType handle = DriverHandle.load();
    if (driver_ && handle != 0)
        driver_->DiscardPendingAudio(handle);
}

std::optional<int64_t> CaptureLibrary::LastBlockSoundAtUs()
{
    const DriverHandleType handle = DriverHandle.load();
    return driver_ && handle != 0 ? driver_->LastBlockSoundAtUs(handle) : std::nullopt;
}

std::vector<PlaybackStreamInfo> CaptureLibrary::PlaybackStreams()
{
    const DriverHandleType handle = DriverHandle.load();
    return driver_ && handle != 0 ? driver_->PlaybackStreams(handle) : std::vector<PlaybackStreamInfo>{};
}

void CaptureLibrary::EndDriverReadMode()
{
    // Taking and zeroing the handle in one step keeps repeated or concurrent calls from ending it
    // twice.
    if (const DriverHandleType handle = DriverHandle.exchange(0); driver_ && handle != 0)
        driver_->EndDriverReadMode(handle);
}

} // namespace tarnwick
