#pragma once

#include "routing/sound_thread.h"

#include <utility>

namespace tarnwick {

// Plays to a wave-out device on its own worker thread; the owner's callback may refill each
// buffer before it is played (again). A buffer the callback leaves alone is replayed as is.
class CSoundOut : public CSoundThread {
public:
    explicit CSoundOut(WaveDevices& devices, WarningHandler warn = {})
        : CSoundThread(devices, Direction::Out, std::move(warn)) {}
    void AddOutputBufferToQueue(CBuffer& buffer, WaveHeader* header) { AddBufferToQueue(buffer, header); }
};

} // namespace tarnwick
