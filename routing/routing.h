#pragma once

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

} // namespace tarnwick
