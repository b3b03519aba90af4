#pragma once

#include "engine/capture_driver.h"
#include "engine/recorded_apps.h"
#include "platform/audio_endpoints.h"
#include "platform/virtual_device.h"
#include "platform/wave_devices.h"

#include <cstdint>
#include <memory>

namespace tarnwick {

// Everything the program takes from the sound server, behind the interfaces the other layers
// use. Created once at start-up; destroyed after read mode has been left and the device
// restored. When no server answers, every part fails softly (empty lists, handle 0, false).
class SoundPlatform {
public:
    virtual ~SoundPlatform() = default;
    // Whether the connection is up now; asks nothing of the server. Any thread.
    virtual bool Connected() const = 0;
    // Connects again when the connection was lost (waits up to a few seconds for a server
    // that does not answer); true when connected. Main thread.
    virtual bool Reconnect() = 0;
    // Changes each time a new connection is made, so that whoever set things up on the
    // server can tell they may be gone with it. Any thread.
    virtual uint64_t ServerGeneration() const = 0;
    // A count that changes whenever a playback device comes or goes or the default device
    // changes; the first call starts the watch. Main thread.
    virtual uint64_t DeviceChanges() = 0;
    // Keeps the virtual device at full level and unmuted: a volume or mute set on it (the
    // volume keys act on the default device) goes to the sound played to the card instead.
    // True when it had been changed. Main thread.
    virtual bool CarryVirtualVolume() = 0;
    virtual VirtualDevice& virtualDevice() = 0;
    virtual WaveDevices& waveDevices() = 0;
    virtual AudioEndpoints& endpoints() = 0;
    virtual CaptureDriver& captureDriver() = 0;
    // The rate the virtual device is recorded at from the next read mode on: best the rate
    // the tracks are written at, so that the server converts the sound once, as for any
    // recorder, and the pass-through (which plays at 44.1 kHz) can share the one recording
    // when the rates agree. 0: the device's own rate. Main thread.
    virtual void SetCaptureRate(uint32_t hz) = 0;

    // "Only these applications": the capture library that records the chosen applications'
    // own playback streams where they play, with no virtual device and nothing moved.
    virtual CaptureDriver& appCaptureDriver() = 0;
    // The applications it records (RecordApps entries); takes effect at once. Main thread.
    virtual void SetRecordedApps(const QStringList& apps) = 0;
    // The applications that play now (asks the server). Main thread.
    virtual std::vector<PlayingApplication> PlayingApplications() = 0;
    // Whether a stream of the recorded applications is playing now. Main thread.
    virtual bool RecordedAppPlaying() = 0;

    // The PulseAudio (and PipeWire pulse server) implementation.
    static std::unique_ptr<SoundPlatform> CreatePulse();
};

} // namespace tarnwick
