#pragma once

#include <cstdint>

namespace tarnwick {

class AudioEndpoints;
class WaveDevices;

// The sound system the routing operations act on; installed once at start-up, before any of
// the operations below runs. The caller keeps both alive until StopPassThrough and
// RestorePlayback have run.
void UseRoutingPlatform(WaveDevices* waveDevices, AudioEndpoints* endpoints);

// Makes the virtual device the default playback device, after saving the user's default in
// PlayDev.ini. Main thread, once at start-up.
void SwitchToVirtualPlayback();
// Makes the device saved in PlayDev.ini the default again. Main thread, once at exit.
void RestorePlayback();

// Starts relaying the virtual device's sound to the real card. Returns false when no wave-in
// device of the virtual device exists: the caller then restores the playback device, tells
// the user and ends with status 1.
bool StartPassThrough();
void StopPassThrough();

// What the running pass-through has done since it started; all zero when none runs.
struct PassThroughStats {
    uint64_t storedBlocks = 0;   // captured blocks put into the ring
    uint64_t playedBlocks = 0;   // blocks taken out of the ring for the card
    uint64_t droppedBlocks = 0;  // captured blocks lost because the ring was full
    uint64_t repeatedBlocks = 0; // card buffers replayed because the ring was empty
    int inDevice = -1;           // wave-in device recorded from
    int outDevice = -1;          // wave-out device played to; -1 when nothing is played
};
// Main thread.
PassThroughStats GetPassThroughStats();

} // namespace tarnwick
