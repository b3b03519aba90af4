#pragma once

// Counters of the sound server objects this process holds, so that tests can prove that
// open/close cycles leak nothing. Free of pulse headers on purpose.

namespace tarnwick {

// Pulse streams created by the platform layer and not yet released.
int LivePulseStreams();
// Wave device handles opened and not yet closed.
int LiveWaveHandles();

} // namespace tarnwick
