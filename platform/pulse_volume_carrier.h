#pragma once

#include "platform/pulse_connection.h"
#include "platform/pulse_wave_devices.h"

namespace tarnwick::pulse {

// The volume keys act on the default device, which is the virtual one while the program runs:
// left there, a lower volume or a mute would reach the recording. The virtual device is kept
// at full level and unmuted, and what was set on it is carried to the playback streams (the
// pass-through to the card) instead: a volume multiplies their level, capped at full; a mute
// toggles theirs, so that the next press of the mute key gives the sound back. Main thread.
class PulseVolumeCarrier {
public:
    PulseVolumeCarrier(PulseConnection& connection, PulseWaveDevices& waveDevices)
        : connection_(connection)
        , waveDevices_(waveDevices)
    {
    }

    // Looks at the virtual device once; true when it had been changed and was put back.
    bool Carry();

private:
    PulseConnection& connection_;
    PulseWaveDevices& waveDevices_;
};

} // namespace tarnwick::pulse
