#pragma once

// Private to the platform layer: the playback streams of one sink with what a media player
// can be recognised by, and their latency.

#include "engine/capture_driver.h"
#include "platform/pulse_connection.h"

#include <optional>
#include <vector>

namespace tarnwick::pulse {

// The sink inputs connected to `sinkIndex`, in index order. A stream's latency is the time
// its sound waits in the server before the sink renders it (and the monitor hears it): its
// buffer where the server reports it; PipeWire's pulse server reports 0, and then the buffer
// length the stream asked for stands in, else the sink's latency. Under the connection's lock; nullopt when
// the server does not answer in time.
std::optional<std::vector<PlaybackStreamInfo>> ListPlaybackStreams(PulseConnection& connection, uint32_t sinkIndex);

} // namespace tarnwick::pulse
