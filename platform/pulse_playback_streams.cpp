/*
 * Lists the sink inputs on one sink and gives each a latency, trying three values in turn: the
 * reported buffer, the buffer length the client asked for, the sink's own latency. The callbacks
 * fill a request on the caller's stack while the caller waits, and the end-of-list call signals
 * the connection. The sink is queried only if some stream is still at 0 after the first two.
 */
#include "platform/pulse_playback_streams.h"

#include <algorithm>

namespace tarnwick::pulse {

namespace {

struct StreamsRequest {
    PulseConnection* connection;
    uint32_t sinkIndex;
    std::vector<PlaybackStreamInfo> streams;
    bool finished = false;
};

struct SinkLatencyRequest {
    PulseConnection* connection;
    int64_t latencyUs = 0;
    bool finished = false;
};

QString Property(const pa_proplist* properties, const char* key)
{
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? FromUtf8(value) : QString();
}

void StreamCallback(pa_context*, const pa_sink_input_info* info, int eol, void* userdata)
{
    auto* request = static_cast<StreamsRequest*>(userdata);
    if (eol) {
        // A negative eol means the server failed midway; finished then stays false and the partial
        // list is refused.
        request->finished = eol > 0;
        request->connection->Signal();
        return;
    }
    if (info->sink != request->sinkIndex)
        return;
    PlaybackStreamInfo stream;
    stream.streamId = int32_t(info->index);
    // A missing or non-numeric id parses to 0.
    stream.processId = Property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID).toLongLong();
    stream.processBinary = Property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    stream.applicationName = Property(info->proplist, PA_PROP_APPLICATION_NAME);
    // The monitor hears a frame when the sink renders it, ahead of the sink's own latency:
    // what lies between the player and the recording is the stream's buffer.
    stream.latencyUs = int64_t(info->buffer_usec);
    if (stream.latencyUs == 0) {
        // PipeWire reports no latency for streams, but keeps the buffer length the client
        // asked for: a steady player keeps about that much queued.
        const int64_t target = Property(info->proplist, "pulse.attr.tlength").toLongLong();
        const size_t frame = pa_frame_size(&info->sample_spec);
        // Bytes become whole frames first, then microseconds: 35280 bytes at 4 bytes a frame and
        // 44100 Hz are 8820 frames, so 200000. The checks keep zero out of both divisors; a
        // missing property reads as 0 and leaves the latency for the sink's value.
        if (target > 0 && frame > 0 && info->sample_spec.rate > 0)
            stream.latencyUs = target / int64_t(frame) * 1'000'000 / int64_t(info->sample_spec.rate);
    }
    request->streams.push_back(std::move(stream));
}

void SinkCallback(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* request = static_cast<SinkLatencyRequest*>(userdata);
    if (eol) {
        request->finished = eol > 0;
        request->connection->Signal();
        return;
    }
    request->latencyUs = int64_t(info->latency);
}

} // namespace

std::optional<std::vector<PlaybackStreamInfo>> ListPlaybackStreams(PulseConnection& connection, uint32_t sinkIndex)
{
    if (!connection.ContextGood())
        return std::nullopt;
    StreamsRequest request{&connection, sinkIndex, {}};
    if (!connection.Wait(pa_context_get_sink_input_info_list(connection.context(), &StreamCallback, &request))
        || !request.finished)
        return std::nullopt;
    const bool unreported = std::any_of(request.streams.begin(), request.streams.end(),
                                        [](const PlaybackStreamInfo& s) { return s.latencyUs == 0; });
    // One more round trip serves the whole list, as all its streams share the sink. If it fails,
    // the zeros stay and the list is still returned.
    if (unreported) {
        SinkLatencyRequest sink{&connection, 0};
        if (connection.Wait(pa_context_get_sink_info_by_index(connection.context(), sinkIndex, &SinkCallback, &sink))
            && sink.finished) {
            for (PlaybackStreamInfo& stream : request.streams)
                if (stream.latencyUs == 0)
                    stream.latencyUs = sink.latencyUs;
        }
    }
    std::sort(request.streams.begin(), request.streams.end(),
              [](const PlaybackStreamInfo& a, const PlaybackStreamInfo& b) { return a.streamId < b.streamId; });
    // A member of a local is not moved implicitly on return; without the move the vector would be
    // copied.
    return std::move(request.streams);
}

} // namespace tarnwick::pulse
