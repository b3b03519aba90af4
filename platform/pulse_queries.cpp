#include "platform/pulse_queries.h"

#include "platform/virtual_device_identity.h"

#include <QAnyStringView>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tarnwick::pulse {

namespace {

// The callback reaches this through userdata, so it must outlive the operation's callbacks: it
// stays on the List function's stack while Finish waits.
template <typename T>
struct ListRequest {
    PulseConnection* connection;
    std::vector<T> items;
    bool finished = false;
};

// Gives nullopt for a list that broke off, so an empty vector means the server has no such
// objects. T needs an index member to sort by.
template <typename T>
std::optional<std::vector<T>> Finish(PulseConnection& connection, ListRequest<T>& request, pa_operation* op)
{
    if (!connection.Wait(op) || !request.finished)
        return std::nullopt;
    std::sort(request.items.begin(), request.items.end(),
        [](const T& a, const T& b) { return a.index < b.index; });
    return std::move(request.items);
}

void SinkCallback(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* request = static_cast<ListRequest<SinkInfo>*>(userdata);
    if (eol) {
        request->finished = eol > 0;
        request->connection->Signal();
        return;
    }
    request->items.push_back(CopySink(*info));
}

void SourceCallback(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* request = static_cast<ListRequest<SourceInfo>*>(userdata);
    if (eol) {
        request->finished = eol > 0;
        request->connection->Signal();
        return;
    }
    request->items.push_back(CopySource(*info));
}

void SinkInputCallback(pa_context*, const pa_sink_input_info* info, int eol, void* userdata)
{
    auto* request = static_cast<ListRequest<SinkInputInfo>*>(userdata);
    if (eol) {
        request->finished = eol > 0;
        request->connection->Signal();
        return;
    }
    request->items.push_back(CopySinkInput(*info));
}

void ModuleCallback(pa_context*, const pa_module_info* info, int eol, void* userdata)
{
    auto* request = static_cast<ListRequest<ModuleInfo>*>(userdata);
    if (eol) {
        request->finished = eol > 0;
        request->connection->Signal();
        return;
    }
    request->items.push_back({info->index, FromUtf8(info->name), FromUtf8(info->argument)});
}

struct ServerRequest {
    PulseConnection* connection;
    std::optional<QString> defaultSink;
    std::optional<QString> defaultSource;
    uint32_t cookie = 0;
    QString name;
};

void ServerCallback(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* request = static_cast<ServerRequest*>(userdata);
    if (info) {
        request->defaultSink = FromUtf8(info->default_sink_name);
        request->defaultSource = FromUtf8(info->default_source_name);
        request->cookie = info->cookie;
        request->name = FromUtf8(info->server_name);
    }
    request->connection->Signal();
}

std::optional<ServerRequest> ServerInfo(PulseConnection& connection)
{
    if (!connection.EnsureReadyLocked())
        return std::nullopt;
    ServerRequest request{&connection, {}, {}, 0, {}};
    if (!connection.Wait(pa_context_get_server_info(connection.context(), &ServerCallback, &request)))
        return std::nullopt;
    return request;
}

const char* PropertyText(const pa_proplist* properties, const char* key)
{
    return properties ? pa_proplist_gets(properties, key) : nullptr;
}

// Takes `text` into `held` only when it differs: a record asked for again after each change
// mostly holds the same names, and comparing them costs no allocation.
bool Assign(QString& held, const char* text)
{
    if (QAnyStringView::equal(QStringView(held), QUtf8StringView(text ? text : "")))
        return false;
    held = FromUtf8(text);
    return true;
}

template <typename T>
bool Assign(T& held, T value)
{
    if (held == value)
        return false;
    held = value;
    return true;
}

// application.process.id as a number, parsed in place; 0 when absent or not a number.
int64_t ProcessId(const pa_proplist* properties)
{
    const char* text = PropertyText(properties, PA_PROP_APPLICATION_PROCESS_ID);
    if (!text)
        return 0;
    int64_t id = 0;
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, id);
    return error == std::errc() && at == end ? id : 0;
}

} // namespace

bool UpdateSink(SinkInfo& held, const pa_sink_info& info)
{
    // Bitwise or: every field is taken, whatever came before it.
    bool changed = Assign(held.index, info.index);
    changed |= Assign(held.name, info.name);
    changed |= Assign(held.description, info.description);
    changed |= Assign(held.rate, info.sample_spec.rate);
    changed |= Assign(held.monitorSourceName, info.monitor_source_name);
    changed |= Assign(held.ownerModule, info.owner_module);
    changed |= Assign(held.channels, info.volume.channels);
    changed |= Assign(held.volume, pa_cvolume_avg(&info.volume));
    changed |= Assign(held.muted, info.mute != 0);
    changed |= Assign(held.latencyUs, int64_t(info.latency));
    return changed;
}

bool UpdateSource(SourceInfo& held, const pa_source_info& info)
{
    bool changed = Assign(held.index, info.index);
    changed |= Assign(held.name, info.name);
    changed |= Assign(held.description, info.description);
    changed |= Assign(held.monitorOfSink, info.monitor_of_sink);
    return changed;
}

bool UpdateSinkInput(SinkInputInfo& held, const pa_sink_input_info& info)
{
    const pa_proplist* properties = info.proplist;
    bool changed = Assign(held.index, info.index);
    changed |= Assign(held.sink, info.sink);
    changed |= Assign(held.pinned, properties && pa_proplist_contains(properties, kPinnedProperty) == 1);
    changed |= Assign(held.corked, info.corked != 0);
    changed |= Assign(held.applicationName, PropertyText(properties, PA_PROP_APPLICATION_NAME));
    changed |= Assign(held.processId, ProcessId(properties));
    changed |= Assign(held.processBinary, PropertyText(properties, PA_PROP_APPLICATION_PROCESS_BINARY));
    changed |= Assign(held.mediaName, PropertyText(properties, PA_PROP_MEDIA_NAME));
    changed |= Assign(held.iconName, PropertyText(properties, PA_PROP_APPLICATION_ICON_NAME));
    changed |= Assign(held.latencyUs, SinkInputLatencyUs(info));
    return changed;
}

SinkInfo CopySink(const pa_sink_info& info)
{
    SinkInfo sink;
    UpdateSink(sink, info);
    return sink;
}

SourceInfo CopySource(const pa_source_info& info)
{
    SourceInfo source;
    UpdateSource(source, info);
    return source;
}

int64_t SinkInputLatencyUs(const pa_sink_input_info& info)
{
    // The monitor hears a frame when the sink renders it, ahead of the sink's own latency:
    // what lies between the player and the recording is the stream's buffer.
    if (info.buffer_usec > 0)
        return int64_t(info.buffer_usec);
    // PipeWire reports no latency for streams, but keeps the buffer length the client asked
    // for: a steady player keeps about that much queued.
    const char* target = info.proplist ? pa_proplist_gets(info.proplist, "pulse.attr.tlength") : nullptr;
    const int64_t bytes = target ? std::atoll(target) : 0;
    const size_t frame = pa_frame_size(&info.sample_spec);
    if (bytes > 0 && frame > 0 && info.sample_spec.rate > 0)
        return bytes / int64_t(frame) * 1'000'000 / int64_t(info.sample_spec.rate);
    return 0;
}

SinkInputInfo CopySinkInput(const pa_sink_input_info& info)
{
    SinkInputInfo input;
    UpdateSinkInput(input, info);
    return input;
}

std::optional<std::vector<SinkInfo>> ListSinks(PulseConnection& connection)
{
    if (!connection.EnsureReadyLocked())
        return std::nullopt;
    ListRequest<SinkInfo> request{&connection, {}};
    return Finish(connection, request, pa_context_get_sink_info_list(connection.context(), &SinkCallback, &request));
}

std::optional<std::vector<SourceInfo>> ListSources(PulseConnection& connection)
{
    if (!connection.EnsureReadyLocked())
        return std::nullopt;
    ListRequest<SourceInfo> request{&connection, {}};
    return Finish(connection, request, pa_context_get_source_info_list(connection.context(), &SourceCallback, &request));
}

std::optional<std::vector<SinkInputInfo>> ListSinkInputs(PulseConnection& connection)
{
    if (!connection.EnsureReadyLocked())
        return std::nullopt;
    ListRequest<SinkInputInfo> request{&connection, {}};
    return Finish(connection, request, pa_context_get_sink_input_info_list(connection.context(), &SinkInputCallback, &request));
}

std::optional<QString> DefaultSinkName(PulseConnection& connection)
{
    auto info = ServerInfo(connection);
    return info ? info->defaultSink : std::nullopt;
}

std::optional<QString> DefaultSourceName(PulseConnection& connection)
{
    auto info = ServerInfo(connection);
    return info ? info->defaultSource : std::nullopt;
}

std::optional<std::vector<ModuleInfo>> ListModules(PulseConnection& connection)
{
    if (!connection.EnsureReadyLocked())
        return std::nullopt;
    ListRequest<ModuleInfo> request{&connection, {}};
    return Finish(connection, request, pa_context_get_module_info_list(connection.context(), &ModuleCallback, &request));
}

std::optional<uint32_t> ServerCookie(PulseConnection& connection)
{
    auto info = ServerInfo(connection);
    return info ? std::optional<uint32_t>(info->cookie) : std::nullopt;
}

std::optional<bool> ServerOnPipeWire(PulseConnection& connection)
{
    auto info = ServerInfo(connection);
    return info ? std::optional<bool>(info->name.contains(QLatin1String("PipeWire"), Qt::CaseInsensitive)) : std::nullopt;
}

// Works on a snapshot and returns a copy, so it makes no server call. With a list from ListSinks,
// the lowest index wins if several descriptions hold the marker.
std::optional<SinkInfo> FindVirtualSink(const std::vector<SinkInfo>& sinks)
{
    for (const SinkInfo& sink : sinks)
        if (sink.description.contains(QLatin1String(kVirtualPlaybackMarker)))
            return sink;
    return std::nullopt;
}

} // namespace tarnwick::pulse
