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
        if (FindVirtualSink(*sinks))
            return true;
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
    if (connection_.EnsureReadyLocked()
        && !connection_.Wait(pa_context_unload_module(connection_.context(), moduleIndex_, nullptr, nullptr)))
        qCWarning(lcPulse) << "could not unload the virtual device";
    moduleIndex_ = PA_INVALID_INDEX;
}

} // namespace tarnwick::pulse
