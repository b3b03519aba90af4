/*
 * Takes one snapshot of the virtual sink, resets its volume and mute on the server, then applies
 * what it found there to the output streams.
 */
#include "platform/pulse_volume_carrier.h"

#include "platform/pulse_queries.h"

#include <algorithm>

namespace tarnwick::pulse {

bool PulseVolumeCarrier::Carry()
{
    PulseConnection::Lock lock(connection_);
    const auto sinks = ListSinks(connection_);
    if (!sinks)
        return false;
    const auto sink = FindVirtualSink(*sinks);
    // A sink already at full level and unmuted ends here, so a volume once carried is not
    // multiplied in again by the next call.
    if (!sink || sink->channels == 0 || (sink->volume == PA_VOLUME_NORM && !sink->muted))
        return false;

    // Put the device back first: the recording is what must not stay changed.
    pa_cvolume full;
    pa_cvolume_reset(&full, sink->channels);
    pa_context* context = connection_.context();
    if (!connection_.Wait(pa_context_set_sink_volume_by_index(context, sink->index, &full, nullptr, nullptr)))
        return false;
    if (sink->muted && !connection_.Wait(pa_context_set_sink_mute_by_index(context, sink->index, 0, nullptr, nullptr)))
        return false;

    const auto [current, currentlyMuted] = waveDevices_.CurrentOutputVolume();
    // Volumes multiply as fractions of PA_VOLUME_NORM: 32768 times 32768 gives 16384.
    const pa_volume_t volume = std::min<pa_volume_t>(pa_sw_volume_multiply(current, sink->volume), PA_VOLUME_NORM);
    const bool muted = sink->muted ? !currentlyMuted : currentlyMuted;
    waveDevices_.SetOutputVolume(volume, muted);
    return true;
}

} // namespace tarnwick::pulse
