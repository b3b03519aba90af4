#pragma once

#include "engine/capture_driver.h"

#include <atomic>

namespace tarnwick {

// The capture library as the program uses it: a driver and the read-mode handle it gave.
// The audio session owns one for the program's life; the recording controller and its
// capture jobs receive it. Without a driver every call fails (0 / false).
class CaptureLibrary {
public:
    explicit CaptureLibrary(CaptureDriver* driver = nullptr) : driver_(driver) {}
    ~CaptureLibrary() { EndDriverReadMode(); }
    CaptureLibrary(const CaptureLibrary&) = delete;
    CaptureLibrary& operator=(const CaptureLibrary&) = delete;

    // Enters read mode (leaving a read mode entered before); false when the driver gives
    // handle 0. Owner thread.
    bool BeginDriverReadMode();
    // The PCM that arrived since the previous call; false outside read mode or when nothing
    // came. Capture worker.
    bool GetDriverAudioData(DriverAudioBlock* block);
    // The frames of sound lost since read mode began (see CaptureDriver). Capture worker.
    uint64_t LostFrames();
    // Drops what arrived and was not read yet (see CaptureDriver). Owner thread, before a
    // capture job starts: a recording begins with the sound that plays when it starts.
    void DiscardPendingAudio();
    // How much sound the library keeps while idle (see CaptureDriver). Owner thread, before
    // read mode begins.
    void SetKeptSeconds(std::function<int32_t()> seconds)
    {
        keptSeconds_ = seconds;
        if (driver_)
            driver_->SetKeptSeconds(std::move(seconds));
    }
    // Takes the sound from another driver from the next read mode on (the way of recording
    // changed); leaves read mode first. Owner thread, with no capture job running.
    void SetDriver(CaptureDriver* driver)
    {
        EndDriverReadMode();
        driver_ = driver;
        if (driver_ && keptSeconds_)
            driver_->SetKeptSeconds(keptSeconds_);
    }
    // Leaves read mode; does nothing outside it. Owner thread, with no capture job running.
    void EndDriverReadMode();

    // The capture time of the last block's first frame, and the playback streams: see
    // CaptureDriver. Empty outside read mode.
    std::optional<int64_t> LastBlockSoundAtUs();
    std::vector<PlaybackStreamInfo> PlaybackStreams();

    bool InReadMode() const { return DriverHandle.load() != 0; }

    // The read-mode handle; 0 when read mode was not entered.
    std::atomic<DriverHandleType> DriverHandle{0};

private:
    CaptureDriver* driver_;
    std::function<int32_t()> keptSeconds_;
};

} // namespace tarnwick
