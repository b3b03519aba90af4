#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

// What the capture library fills on each poll. The first six words are signed 32-bit
// integers at fixed offsets; `data` is the address of the PCM bytes, owned by the library
// and readable until the next poll (on a 64-bit build it is a full pointer).
struct DriverAudioBlock {
    int32_t channels;      // 1 or 2 interleaved channels
    int32_t bitsPerSample; // 8 or 16
    int32_t reserved;      // the library's own; not read by the recorder
    int32_t sampleRate;    // samples per second per channel
    int32_t streamId;      // playback stream the data belongs to; a change starts a new track
    int32_t byteCount;     // PCM bytes at data; 0 means nothing new arrived
    const uint8_t* data;
};
static_assert(offsetof(DriverAudioBlock, channels) == 0);
static_assert(offsetof(DriverAudioBlock, bitsPerSample) == 4);
static_assert(offsetof(DriverAudioBlock, reserved) == 8);
static_assert(offsetof(DriverAudioBlock, sampleRate) == 12);
static_assert(offsetof(DriverAudioBlock, streamId) == 16);
static_assert(offsetof(DriverAudioBlock, byteCount) == 20);
static_assert(offsetof(DriverAudioBlock, data) == 24);

// Read-mode handle; 0 means read mode was not entered.
using DriverHandleType = int32_t;

// A playback stream that plays into the virtual device, as the sound server describes it.
struct PlaybackStreamInfo {
    int32_t streamId = -1;     // as in DriverAudioBlock::streamId
    int64_t processId = 0;     // application.process.id; 0 when not given
    QString processBinary;     // application.process.binary
    QString applicationName;   // application.name
    int64_t latencyUs = 0;     // from the stream's sound being written to it reaching the device
};

// The capture library: the source of everything the recorder writes (the sound server's, or
// a scripted one in tests).
class CaptureDriver {
public:
    virtual ~CaptureDriver() = default;
    // Enters read mode; returns a nonzero handle, or 0 when no audio can be delivered.
    virtual DriverHandleType BeginDriverReadMode() = 0;
    // Fills `block` (zeroed by the caller) with the PCM that arrived since the previous call.
    // Returns false when there is nothing this time. Runs on the capture worker.
    virtual bool GetDriverAudioData(DriverHandleType handle, DriverAudioBlock* block) = 0;
    virtual void EndDriverReadMode(DriverHandleType handle) = 0;
    // Drops the sound that arrived and was not read yet, so the next GetDriverAudioData
    // begins with what plays from now on. Any thread.
    virtual void DiscardPendingAudio(DriverHandleType handle) {}
    // How many seconds of sound the library keeps unread while nobody polls (for a recording
    // that begins before Record was pressed): asked when read mode begins and again as the
    // sound comes, so a change takes effect at once. 0 or none: the library's usual backlog.
    // Owner thread, before read mode begins; the function may be called on any thread.
    virtual void SetKeptSeconds(std::function<int32_t()> seconds) {}

    // When the first frame of the block that the last GetDriverAudioData returned reached the
    // virtual device, on the monotonic clock (CLOCK_MONOTONIC, microseconds); nullopt when
    // the library cannot tell. Capture worker, right after GetDriverAudioData.
    virtual std::optional<int64_t> LastBlockSoundAtUs(DriverHandleType handle) { return std::nullopt; }
    // The playback streams connected to the virtual device now. Asks the server; any thread.
    virtual std::vector<PlaybackStreamInfo> PlaybackStreams(DriverHandleType handle) { return {}; }
    // Frames of sound lost since read mode began (nobody read them in time, or the server
    // lost them): it grows when what comes next does not follow what came before. Capture
    // worker, right after GetDriverAudioData.
    virtual uint64_t LostFrames(DriverHandleType handle) { return 0; }
};

} // namespace tarnwick
