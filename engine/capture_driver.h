#pragma once

#include <cstddef>
#include <cstdint>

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
};

} // namespace tarnwick
