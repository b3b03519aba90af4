#include "platform/pulse_audio_endpoints.h"

#include "platform/pulse_queries.h"

#include <chrono>
#include <thread>

namespace tarnwick::pulse {

namespace {

constexpr int kRoleCount = 3; // console, multimedia, communications
// WirePlumber applies a new default from its main loop, which also writes its state files
// with fsync; on a busy disk that holds the change back for seconds.
constexpr int kDefaultSettleTimeoutMs = 8000;
constexpr int kDefaultSettlePollMs = 20;

bool ValidRole(int role) { return role >= 0 && role < kRoleCount; }

void SuccessCallback(pa_context*, int success, void* userdata)
{
    auto* result = static_cast<std::pair<PulseConnection*, bool>*>(userdata);
    result->second = success != 0;
    result->first->Signal();
}

} // namespace

bool PulseAudioEndpoints::EnumActivePlayback(std::vector<EndpointInfo>* endpoints)
{
    endpoints->clear();
    PulseConnection::Lock lock(connection_);
    const auto sinks = ListSinks(connection_);
    if (!sinks)
        return false;
    for (const SinkInfo& sink : *sinks)
        endpoints->push_back({sink.name, sink.description.isEmpty() ? sink.name : sink.description});
    return true;
}

std::optional<QString> PulseAudioEndpoints::DefaultEndpointId(int role)
{
    if (!ValidRole(role))
        return std::nullopt;
    PulseConnection::Lock lock(connection_);
    auto name = DefaultSinkName(connection_);
    if (!name || name->isEmpty())
        return std::nullopt;
    return name;
}

bool PulseAudioEndpoints::SetDefaultEndpoint(const QString& id, int role)
{
    if (!ValidRole(role) || id.isEmpty())
        return false;
    uint32_t targetIndex = PA_INVALID_INDEX;
    uint32_t previousIndex = PA_INVALID_INDEX;
    std::optional<std::vector<SinkInputInfo>> inputs;
    {
        PulseConnection::Lock lock(connection_);
        const auto sinks = ListSinks(connection_);
        if (!sinks)
            return false;
        const auto previousName = DefaultSinkName(connection_);
        for (const SinkInfo& sink : *sinks) {
            if (sink.name == id)
                targetIndex = sink.index;
            if (previousName && sink.name == *previousName)
                previousIndex = sink.index;
        }
        if (targetIndex == PA_INVALID_INDEX)
            return false;
        // Listed before the switch: PulseAudio itself may already move some of them.
        inputs = ListSinkInputs(connection_);

        const QByteArray name = id.toUtf8();
        std::pair<PulseConnection*, bool> result{&connection_, false};
        if (!connection_.Wait(pa_context_set_default_sink(connection_.context(), name.constData(), &SuccessCallback, &result))
            || !result.second)
            return false;
    }

    // PipeWire acknowledges the request before its session manager has made the sink the
    // default; callers read the default right after setting it, so wait until it shows.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDefaultSettleTimeoutMs);
    for (;;) {
        {
            PulseConnection::Lock lock(connection_);
            const auto now = DefaultSinkName(connection_);
            if (!now)
                return false;
            if (*now == id)
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            qCWarning(lcPulse) << "the server did not make" << id << "the default sink";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kDefaultSettlePollMs));
    }

    if (previousIndex == PA_INVALID_INDEX || previousIndex == targetIndex || !inputs)
        return true;
    PulseConnection::Lock lock(connection_);
    // PipeWire leaves running streams where they are; follow the user's intent and take them
    // along, except the streams we opened on a named device on purpose.
    for (const SinkInputInfo& input : *inputs) {
        if (input.sink != previousIndex || input.pinned)
            continue;
        std::pair<PulseConnection*, bool> moved{&connection_, false};
        // A stream may have ended or refuse to move (PA_STREAM_DONT_MOVE); that is not a
        // failure of the switch itself.
        connection_.Wait(pa_context_move_sink_input_by_index(connection_.context(), input.index, targetIndex,
            &SuccessCallback, &moved));
    }
    return true;
}

} // namespace tarnwick::pulse
