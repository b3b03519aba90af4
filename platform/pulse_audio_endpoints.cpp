#include "platform/pulse_audio_endpoints.h"

#include "platform/pulse_queries.h"

namespace tarnwick::pulse {

namespace {

constexpr int kRoleCount = 3; // console, multimedia, communications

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
    PulseConnection::Lock lock(connection_);
    const auto sinks = ListSinks(connection_);
    if (!sinks)
        return false;
    const auto target = std::find_if(sinks->begin(), sinks->end(), [&](const SinkInfo& s) { return s.name == id; });
    if (target == sinks->end())
        return false;
    const auto previousName = DefaultSinkName(connection_);
    const auto previous = std::find_if(sinks->begin(), sinks->end(),
        [&](const SinkInfo& s) { return previousName && s.name == *previousName; });
    // Listed before the switch: PulseAudio itself may already move some of them.
    const auto inputs = ListSinkInputs(connection_);

    const QByteArray name = id.toUtf8();
    std::pair<PulseConnection*, bool> result{&connection_, false};
    if (!connection_.Wait(pa_context_set_default_sink(connection_.context(), name.constData(), &SuccessCallback, &result))
        || !result.second)
        return false;

    if (previous == sinks->end() || previous->index == target->index || !inputs)
        return true;
    // PipeWire leaves running streams where they are; follow the user's intent and take them
    // along, except the streams we opened on a named device on purpose.
    for (const SinkInputInfo& input : *inputs) {
        if (input.sink != previous->index || input.pinned)
            continue;
        std::pair<PulseConnection*, bool> moved{&connection_, false};
        // A stream may have ended or refuse to move (PA_STREAM_DONT_MOVE); that is not a
        // failure of the switch itself.
        connection_.Wait(pa_context_move_sink_input_by_index(connection_.context(), input.index, target->index,
            &SuccessCallback, &moved));
    }
    return true;
}

} // namespace tarnwick::pulse
