#pragma once

#include "platform/wave_devices.h"

#include <QString>

#include <optional>

namespace tarnwick {

// The legacy system's multimedia sound mapper: the user's preferred playback device, named
// by the "Playback" value under "Software\Microsoft\Multimedia\Sound Mapper", and the wave
// mapper's preferred-device message. Only systems before the endpoint generation have one.
class SoundMapper {
public:
    virtual ~SoundMapper() = default;
    // True when the sound mapper key opens with all access rights.
    virtual bool KeyOpens() = 0;
    // The "Playback" value; nullopt when it is missing, unreadable or not a string.
    virtual std::optional<QString> ReadPlaybackValue() = 0;
    // Makes wave-out device `index` the preferred playback device; 0 on success.
    virtual MMRESULT SetPreferredWaveOut(unsigned index) = 0;
};

} // namespace tarnwick
