#pragma once

// Counters of the sound server objects this process holds, so that tests can prove that
// open/close cycles leak nothing. Free of pulse headers on purpose.

#include <cstddef>
#include <cstdint>

namespace tarnwick {

class CaptureDriver;

// Pulse streams created by the platform layer and not yet released.
int LivePulseStreams();
// Wave device handles opened and not yet closed.
int LiveWaveHandles();
// Requests to the sound server that the platform layer waited for (each a round trip), by
// every connection of the process.
uint64_t PulseRoundTrips();

// The capture library's buffer for audio nobody has polled yet.
struct CaptureBufferStats {
    size_t capacityBytes = 0; // fixed while read mode runs
    size_t heldBytes = 0;
    uint64_t droppedBytes = 0; // oldest audio pushed out because nobody polled in time
};
// Zeros for a driver that is not the sound server's, or outside read mode.
CaptureBufferStats CaptureStats(CaptureDriver& driver);

} // namespace tarnwick
