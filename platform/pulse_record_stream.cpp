#include "platform/pulse_record_stream.h"

#include <algorithm>

namespace tarnwick::pulse {

PulseRecordStream::PulseRecordStream(PulseConnection& connection, Reader reader, std::function<void()> afterDeliveries)
    : connection_(connection)
    , reader_(std::move(reader))
    , afterDeliveries_(std::move(afterDeliveries))
{
}

PulseRecordStream::~PulseRecordStream() = default;

bool PulseRecordStream::Connect(const RecordRequest& request)
{
    ProplistPtr props(pa_proplist_new());
    if (request.pinned)
        pa_proplist_sets(props.get(), kPinnedProperty, "1");
    // PipeWire loses or repeats one quantum of what a recording hears each time the graph's
    // quantum changes, which it does whenever a stream asking for another latency starts or
    // ends on the device (a player's next song, a notification sound). While we record, the
    // quantum stays as it is; PulseAudio ignores the property.
    if (request.lockQuantum)
        pa_proplist_sets(props.get(), kLockQuantumProperty, "true");
    StreamPtr stream = NewStream(connection_.context(), request.name, request.spec, props.get());
    if (!stream)
        return false;
    pa_stream_set_state_callback(stream.get(), &StateCallback, this);
    pa_stream_set_read_callback(stream.get(), &ReadCallback, this);
    const bool oneStream = request.sinkInput != PA_INVALID_INDEX;
    // The server records this one playback stream on the monitor of the sink it plays on
    // (it picks the monitor itself, also after a move).
    if (oneStream && pa_stream_set_monitor_stream(stream.get(), request.sinkInput) < 0)
        return false;
    const pa_buffer_attr attr = RecordBufferAttr(request.fragmentBytes);
    const char* device = request.source.isEmpty() ? nullptr : request.source.constData();
    const bool pinnedHere = request.pinned && (device || oneStream);
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | (pinnedHere ? PA_STREAM_DONT_MOVE : 0)
                                         | (request.corked ? PA_STREAM_START_CORKED : 0));
    if (pa_stream_connect_record(stream.get(), device, &attr, flags) < 0)
        return false;
    stream_ = std::move(stream);
    fragmentBytes_ = request.fragmentBytes;
    return true;
}

std::unique_ptr<PulseRecordStream> PulseRecordStream::Open(PulseConnection& connection, const RecordRequest& request,
    Reader reader, std::function<void()> afterDeliveries)
{
    if (!connection.EnsureReadyLocked())
        return nullptr;
    std::unique_ptr<PulseRecordStream> self(new PulseRecordStream(connection, std::move(reader), std::move(afterDeliveries)));
    if (!self->Connect(request) || !connection.WaitUntilStreamReady(self->stream_.get()))
        return nullptr;
    return self;
}

std::unique_ptr<PulseRecordStream> PulseRecordStream::Start(PulseConnection& connection, const RecordRequest& request,
    Reader reader, std::function<void()> afterDeliveries, std::function<void()> ended)
{
    if (!connection.ContextGood())
        return nullptr;
    std::unique_ptr<PulseRecordStream> self(new PulseRecordStream(connection, std::move(reader), std::move(afterDeliveries)));
    self->ended_ = std::move(ended);
    if (!self->Connect(request))
        return nullptr;
    return self;
}

bool PulseRecordStream::Alive() const
{
    return stream_ && pa_stream_get_state(stream_.get()) == PA_STREAM_READY;
}

bool PulseRecordStream::Ended() const
{
    return !stream_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()));
}

void PulseRecordStream::SetFragment(uint32_t fragmentBytes)
{
    fragmentBytes_ = fragmentBytes;
    if (!Alive())
        return;
    const pa_buffer_attr attr = RecordBufferAttr(fragmentBytes);
    OperationGuard unwaited(pa_stream_set_buffer_attr(stream_.get(), &attr, nullptr, nullptr));
}

void PulseRecordStream::StateCallback(pa_stream* s, void* userdata)
{
    auto* self = static_cast<PulseRecordStream*>(userdata);
    self->connection_.Signal();
    if (self->ended_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
        // Once: the handler may start another stream in this one's place.
        const std::function<void()> ended = std::move(self->ended_);
        self->ended_ = nullptr;
        ended();
    }
}

void PulseRecordStream::ReadCallback(pa_stream* s, size_t, void* userdata)
{
    auto* self = static_cast<PulseRecordStream*>(userdata);
    // Only what is there now: with a reader that falls behind, sound arriving meanwhile would
    // keep this loop, and the main loop's lock, busy for ever. The rest comes next time.
    size_t left = pa_stream_readable_size(s);
    while (left > 0 && left != size_t(-1)) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
            break;
        self->reader_(static_cast<const uint8_t*>(data), bytes);
        pa_stream_drop(s);
        left -= std::min(left, bytes);
    }
    if (self->afterDeliveries_)
        self->afterDeliveries_();
}

} // namespace tarnwick::pulse
