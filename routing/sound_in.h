#pragma once

#include "routing/sound_thread.h"

#include <utility>

namespace tarnwick {

// Records from a wave-in device on its own worker thread and hands each recorded buffer,
// at its full length, to the owner's callback.
class CSoundIn : public CSoundThread {
public:
    explicit CSoundIn(WaveDevices& devices, WarningHandler warn = {})
        : CSoundThread(devices, Direction::In, std::move(warn)) {}
    void AddInputBufferToQueue(CBuffer& buffer, WaveHeader* header) { AddBufferToQueue(buffer, header); }
};

} // namespace tarnwick
