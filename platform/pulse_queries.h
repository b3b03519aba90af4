#pragma once

// Private to the platform layer: snapshot queries of the server's objects. Each runs under
// the connection's lock and returns nullopt when the server does not answer in time.

#include "platform/pulse_connection.h"

#include <QString>

#include <optional>
#include <vector>

namespace tarnwick::pulse {

struct SinkInfo {
    uint32_t index = PA_INVALID_INDEX;
    QString name;
    QString description;
    uint32_t rate = 0;
    QString monitorSourceName;
    uint32_t ownerModule = PA_INVALID_INDEX;
    uint8_t channels = 0;
    pa_volume_t volume = PA_VOLUME_NORM; // the channels' average
    bool muted = false;
};

struct SourceInfo {
    uint32_t index = PA_INVALID_INDEX;
    QString name;
    QString description;
};

struct SinkInputInfo {
    uint32_t index = PA_INVALID_INDEX;
    uint32_t sink = PA_INVALID_INDEX;
    bool pinned = false;
};

struct ModuleInfo {
    uint32_t index = PA_INVALID_INDEX;
    QString name;
    QString argument;
};

// Each list is in index order.
std::optional<std::vector<SinkInfo>> ListSinks(PulseConnection& connection);
std::optional<std::vector<SourceInfo>> ListSources(PulseConnection& connection);
std::optional<std::vector<SinkInputInfo>> ListSinkInputs(PulseConnection& connection);
std::optional<QString> DefaultSinkName(PulseConnection& connection);
std::optional<QString> DefaultSourceName(PulseConnection& connection);
std::optional<std::vector<ModuleInfo>> ListModules(PulseConnection& connection);
// The server instance's random cookie: a module index is only meaningful on the instance
// that gave it.
std::optional<uint32_t> ServerCookie(PulseConnection& connection);

// The virtual device's sink: the first whose description holds kVirtualPlaybackMarker.
std::optional<SinkInfo> FindVirtualSink(const std::vector<SinkInfo>& sinks);

SinkInputInfo CopySinkInput(const pa_sink_input_info& info);

} // namespace tarnwick::pulse
