#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tarnwick {

// One active playback endpoint: on the sound server, a sink (id = its name,
// friendly name = its description).
struct EndpointInfo {
    QString id;
    QString friendlyName;
};

// The system's playback endpoints and its default-endpoint policy. Roles: 0 console,
// 1 multimedia, 2 communications (on the sound server all three are the default sink).
class AudioEndpoints {
public:
    virtual ~AudioEndpoints() = default;
    // The active playback endpoints in enumeration order; false when they cannot be listed.
    virtual bool EnumActivePlayback(std::vector<EndpointInfo>* endpoints) = 0;
    // Id of the default playback endpoint for `role`; nullopt when it cannot be found.
    virtual std::optional<QString> DefaultEndpointId(int role) = 0;
    // Makes endpoint `id` the default for `role`. Streams that played on the previous default
    // sink move along, except streams this program opened on a named device.
    virtual bool SetDefaultEndpoint(const QString& id, int role) = 0;
};

} // namespace tarnwick
