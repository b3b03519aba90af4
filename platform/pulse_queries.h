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
    int64_t latencyUs = 0; // of the sink's own device, as last reported
};

struct SourceInfo {
    uint32_t index = PA_INVALID_INDEX;
    QString name;
    QString description;
    uint32_t monitorOfSink = PA_INVALID_INDEX;
};

// A playback stream, with what the application that plays it is recognised by.
struct SinkInputInfo {
    uint32_t index = PA_INVALID_INDEX;
    uint32_t sink = PA_INVALID_INDEX;
    bool pinned = false; // one of ours, on a device chosen by name
    bool corked = false;
    QString applicationName;   // application.name
    int64_t processId = 0;     // application.process.id; 0 when not given
    QString processBinary;     // application.process.binary
    QString mediaName;         // media.name
    QString iconName;          // application.icon_name
    // Sound written to the stream that the sink has not rendered yet: the server's figure, or
    // (PipeWire reports none) the buffer the stream asked for; 0 when neither is known.
    int64_t latencyUs = 0;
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
// Whether the server is PipeWire's pulse server ("PulseAudio (on PipeWire 0.3.65)").
std::optional<bool> ServerOnPipeWire(PulseConnection& connection);

// The virtual device's sink: the first whose description holds kVirtualPlaybackMarker.
std::optional<SinkInfo> FindVirtualSink(const std::vector<SinkInfo>& sinks);

// What the callbacks of the server's queries hand over, kept past the callback.
SinkInfo CopySink(const pa_sink_info& info);
SourceInfo CopySource(const pa_source_info& info);
SinkInputInfo CopySinkInput(const pa_sink_input_info& info);
// The same into a record already held: only what differs is taken (names kept when equal,
// without allocating); true when anything changed.
bool UpdateSink(SinkInfo& held, const pa_sink_info& info);
bool UpdateSource(SourceInfo& held, const pa_source_info& info);
bool UpdateSinkInput(SinkInputInfo& held, const pa_sink_input_info& info);
// The latency a stream's sound waits in the server (see SinkInputInfo::latencyUs).
int64_t SinkInputLatencyUs(const pa_sink_input_info& info);

} // namespace tarnwick::pulse
