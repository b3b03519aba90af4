#pragma once

#include "platform/audio_endpoints.h"
#include "platform/pulse_connection.h"

namespace tarnwick::pulse {

// Playback endpoints as the server's sinks; the default for every role is the default sink.
// Main thread.
class PulseAudioEndpoints : public AudioEndpoints {
public:
    explicit PulseAudioEndpoints(PulseConnection& connection) : connection_(connection) {}
    bool EnumActivePlayback(std::vector<EndpointInfo>* endpoints) override;
    std::optional<QString> DefaultEndpointId(int role) override;
    bool SetDefaultEndpoint(const QString& id, int role) override;

private:
    PulseConnection& connection_;
};

} // namespace tarnwick::pulse
