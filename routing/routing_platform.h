#pragma once

namespace tarnwick {

class WaveDevices;

// The wave devices installed by UseRoutingPlatform; null before.
WaveDevices* RoutingWaveDevices();

} // namespace tarnwick
