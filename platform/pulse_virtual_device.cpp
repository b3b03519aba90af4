#include "platform/pulse_virtual_device.h"

#include "platform/pulse_queries.h"
#include "platform/virtual_device_identity.h"

#include <chrono>
#include <thread>

namespace tarnwick::pulse {

namespace {

// How long a freshly loaded sink may take to show up in the sink list (PipeWire creates it
// asynchronously).
constexpr int kSinkAppearTimeoutMs = 3000;
constexpr int kSinkPollIntervalMs = 20;

struct IndexRequest {
    PulseConnection* connection;
    uint32_t index = PA_INVALID_INDEX;
};

void IndexCallback(pa_context*, uint32_t index, void* userdata)
{
    auto* request = static_cast<IndexRequest*>(userdata);
    request->index = index;
    request->connection->Signal();
}

} // namespace

QByteArray VirtualSinkArguments()
{
    // Passed literally through the native protocol, so the server's own argument parser sees
    // the quotes: the whole property list must be one quoted value, or PulseAudio stops at the
    // first space of the description and refuses the module.
    return QByteArray("sink_name=") + kVirtualSinkName + " sink_properties=\"device.description='"
        + kVirtualDeviceDescription + "'\"";
}

bool PulseVirtualDevice::Ensure()
{
    {
        PulseConnection::Lock lock(connection_);
        const auto sinks = ListSinks(connection_);
        if (!sinks)
            return false;
        if (FindVirtualSink(*sinks)) {
            // One that came with a new server instance is not ours to unload.
            if (LoadedByUs() && !StillOurs())
                moduleIndex_ = PA_INVALID_INDEX;
            return true;
        }
        if (LoadedByUs())
            qCWarning(lcPulse) << "the virtual device we loaded has gone; loading it again";
        moduleIndex_ = PA_INVALID_INDEX;

        IndexRequest request{&connection_};
        if (!connection_.Wait(pa_context_load_module(connection_.context(), "module-null-sink",
                VirtualSinkArguments().constData(), &IndexCallback, &request))
            || request.index == PA_INVALID_INDEX) {
            qCWarning(lcPulse) << "could not load the virtual device:" << pa_strerror(pa_context_errno(connection_.context()));
            return false;
        }
        moduleIndex_ = request.index;
        // The instance the index belongs to. (Asked before the load, the extra round trip
        // left PipeWire's first stream attribution in read mode off.)
        moduleCookie_ = ServerCookie(connection_).value_or(0);
    }
    // The module answers before the sink is listed on some servers; wait without holding the
    // lock so that the main loop keeps running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSinkAppearTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            PulseConnection::Lock lock(connection_);
            const auto sinks = ListSinks(connection_);
            if (!sinks)
                return false;
            if (FindVirtualSink(*sinks))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSinkPollIntervalMs));
    }
    qCWarning(lcPulse) << "the virtual device was loaded but never appeared";
    Release();
    return false;
}

bool PulseVirtualDevice::StillOurs()
{
    const auto cookie = ServerCookie(connection_);
    if (!cookie || *cookie != moduleCookie_)
        return false;
    const auto modules = ListModules(connection_);
    if (!modules)
        return false;
    const QString arguments = QString::fromUtf8(VirtualSinkArguments());
    for (const ModuleInfo& module : *modules) {
        if (module.index == moduleIndex_)
            return module.name == QLatin1String("module-null-sink") && module.argument == arguments;
    }
    return false;
}

bool PulseVirtualDevice::AdoptLeftOver()
{
    if (LoadedByUs())
        return false;
    PulseConnection::Lock lock(connection_);
    const auto sinks = ListSinks(connection_);
    if (!sinks)
        return false;
    // Only the sink this program names itself: a device of another name that merely looks
    // like ours belongs to whoever set it up.
    for (const SinkInfo& sink : *sinks) {
        if (sink.name == QLatin1String(kVirtualSinkName) && sink.ownerModule != PA_INVALID_INDEX) {
            moduleIndex_ = sink.ownerModule;
            moduleCookie_ = ServerCookie(connection_).value_or(0);
            // Unloaded at exit only if it is the module with our own arguments.
            if (!StillOurs()) {
                moduleIndex_ = PA_INVALID_INDEX;
                return false;
            }
            return true;
        }
    }
    return false;
}

void PulseVirtualDevice::Release()
{
    if (!LoadedByUs())
        return;
    PulseConnection::Lock lock(connection_);
    if (connection_.EnsureReadyLocked()) {
        if (!StillOurs())
            qCInfo(lcPulse) << "the virtual device we loaded went with its server; nothing to unload";
        else if (!connection_.Wait(pa_context_unload_module(connection_.context(), moduleIndex_, nullptr, nullptr)))
            qCWarning(lcPulse) << "could not unload the virtual device";
    }
    moduleIndex_ = PA_INVALID_INDEX;
}

} // namespace tarnwick::pulse
