#include "platform/pulse_monitor_stream.h"

#include "platform/pulse_queries.h"

#include <algorithm>

#include <sys/time.h>

namespace tarnwick::pulse {

PulseMonitorStream::Tap::~Tap() { owner_.Detach(id_); }

bool PulseMonitorStream::Tap::Alive() const
{
    return owner_.stream_ && pa_stream_get_state(owner_.stream_.get()) == PA_STREAM_READY;
}

PulseMonitorStream::~PulseMonitorStream()
{
    readers_.clear();
    if (stream_) {
        PulseConnection::Lock lock(connection_);
        Stop();
    }
}

std::unique_ptr<PulseMonitorStream::Tap> PulseMonitorStream::Attach(
    const QByteArray& source, const pa_sample_spec& spec, uint32_t fragmentBytes, Reader reader)
{
    if (stream_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))) {
        // The server ended it: its readers learn that from Alive and come back; start afresh.
        Stop();
    }
    if (stream_) {
        if (source != source_ || !pa_sample_spec_equal(&spec, &spec_))
            return nullptr;
        if (fragmentBytes < fragmentBytes_ && !resting_)
            AskForFragment(fragmentBytes);
    } else if (!Start(source, spec, fragmentBytes)) {
        Stop();
        return nullptr;
    }
    const uint64_t id = nextId_++;
    readers_.push_back({id, fragmentBytes, std::move(reader)});
    return std::unique_ptr<Tap>(new Tap(*this, id));
}

bool PulseMonitorStream::Start(const QByteArray& source, const pa_sample_spec& spec, uint32_t fragmentBytes)
{
    if (!connection_.EnsureReadyLocked())
        return false;
    ProplistPtr props(pa_proplist_new());
    // The program chose this device on purpose: a change of the default must not take it away.
    pa_proplist_sets(props.get(), kPinnedProperty, "1");
    StreamPtr stream = NewStream(connection_.context(), "Tarnwick recording", spec, props.get());
    if (!stream)
        return false;
    pa_stream_set_state_callback(stream.get(), &StateCallback, this);
    pa_stream_set_read_callback(stream.get(), &ReadCallback, this);
    const pa_buffer_attr attr = RecordBufferAttr(fragmentBytes);
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream.get(), source.constData(), &attr, flags) < 0)
        return false;
    if (!connection_.WaitUntilStreamReady(stream.get()))
        return false;
    stream_ = std::move(stream);
    source_ = source;
    spec_ = spec;
    fragmentBytes_ = fragmentBytes;

    // A monitor of a sink rests while nothing plays into that sink; any other source may
    // carry sound of its own at any time.
    sinkIndex_ = PA_INVALID_INDEX;
    if (const auto sinks = ListSinks(connection_)) {
        for (const SinkInfo& sink : *sinks) {
            if (sink.monitorSourceName.toUtf8() == source)
                sinkIndex_ = sink.index;
        }
    }
    if (sinkIndex_ != PA_INVALID_INDEX) {
        eventKey_ = connection_.AddEventHandler(PA_SUBSCRIPTION_MASK_SINK_INPUT,
            [this](pa_subscription_event_type_t, uint32_t) { OnServerEvent(); });
        if (eventKey_ != 0)
            CheckForRestLater();
    }
    return true;
}

void PulseMonitorStream::Stop()
{
    connection_.RemoveEventHandler(eventKey_);
    eventKey_ = 0;
    CancelRestQuery();
    if (restTimer_) {
        pa_threaded_mainloop_get_api(connection_.mainloop())->time_free(restTimer_);
        restTimer_ = nullptr;
    }
    stream_.reset();
    fragmentBytes_ = 0;
    resting_ = false;
    sinkIndex_ = PA_INVALID_INDEX;
}

void PulseMonitorStream::Detach(uint64_t id)
{
    readers_.erase(std::remove_if(readers_.begin(), readers_.end(), [id](const Entry& e) { return e.id == id; }),
        readers_.end());
    if (readers_.empty()) {
        Stop();
        return;
    }
    // The reader that wanted the smallest fragment may be the one that left.
    if (!resting_ && ReadersFragment() != fragmentBytes_)
        AskForFragment(ReadersFragment());
}

uint32_t PulseMonitorStream::ReadersFragment() const
{
    return std::min_element(readers_.begin(), readers_.end(), [](const Entry& a, const Entry& b) {
        return a.fragmentBytes < b.fragmentBytes;
    })->fragmentBytes;
}

void PulseMonitorStream::AskForFragment(uint32_t fragmentBytes)
{
    fragmentBytes_ = fragmentBytes;
    if (!stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY)
        return;
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = fragmentBytes;
    // Takes effect when the server gets to it; the sound flows on meanwhile.
    if (pa_operation* op = pa_stream_set_buffer_attr(stream_.get(), &attr, nullptr, nullptr))
        pa_operation_unref(op);
}

void PulseMonitorStream::CancelRestQuery()
{
    if (restQuery_) {
        pa_operation_cancel(restQuery_);
        pa_operation_unref(restQuery_);
        restQuery_ = nullptr;
    }
}

void PulseMonitorStream::OnServerEvent()
{
    // A stream came, went or changed (a player resumed, moved to the device): whatever it is,
    // its sound must not wait for a resting fragment. Whether to rest is asked anew later.
    CancelRestQuery();
    if (resting_) {
        resting_ = false;
        if (!readers_.empty())
            AskForFragment(ReadersFragment());
    }
    CheckForRestLater();
}

void PulseMonitorStream::CheckForRestLater()
{
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_.mainloop());
    timeval at;
    pa_timeval_add(pa_gettimeofday(&at), pa_usec_t(kRestAfterMs) * PA_USEC_PER_MSEC);
    if (restTimer_)
        api->time_restart(restTimer_, &at);
    else
        restTimer_ = api->time_new(api, &at, &RestTimerCallback, this);
}

void PulseMonitorStream::RestTimerCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    static_cast<PulseMonitorStream*>(userdata)->CheckForRest();
}

void PulseMonitorStream::CheckForRest()
{
    if (resting_ || restQuery_ || !stream_ || !connection_.ContextGood())
        return;
    somethingPlays_ = false;
    restQuery_ = pa_context_get_sink_input_info_list(connection_.context(), &SinkInputsCallback, this);
}

void PulseMonitorStream::SinkInputsCallback(pa_context*, const pa_sink_input_info* info, int eol, void* userdata)
{
    auto* self = static_cast<PulseMonitorStream*>(userdata);
    if (!eol) {
        // A stream not yet placed on a sink (PipeWire tells the sink only later) may be ours.
        if ((info->sink == self->sinkIndex_ || info->sink == PA_INVALID_INDEX) && !info->corked)
            self->somethingPlays_ = true;
        return;
    }
    pa_operation_unref(self->restQuery_);
    self->restQuery_ = nullptr;
    // A failed list rests nothing; the next event asks again.
    if (eol < 0 || self->somethingPlays_ || self->readers_.empty())
        return;
    self->resting_ = true;
    const uint32_t restBytes = uint32_t(pa_usec_to_bytes(pa_usec_t(kRestFragmentMs) * PA_USEC_PER_MSEC, &self->spec_));
    self->AskForFragment(std::max(restBytes, self->ReadersFragment()));
}

void PulseMonitorStream::StateCallback(pa_stream*, void* userdata)
{
    static_cast<PulseMonitorStream*>(userdata)->connection_.Signal();
}

void PulseMonitorStream::ReadCallback(pa_stream* s, size_t, void* userdata)
{
    auto* self = static_cast<PulseMonitorStream*>(userdata);
    // Only what is there now: with a reader that falls behind, sound arriving meanwhile would
    // keep this loop, and the main loop's lock, busy for ever. The rest comes next time.
    size_t left = pa_stream_readable_size(s);
    while (left > 0 && left != size_t(-1)) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
            return;
        for (const Entry& entry : self->readers_)
            entry.reader(static_cast<const uint8_t*>(data), bytes);
        pa_stream_drop(s);
        left -= std::min(left, bytes);
    }
}

} // namespace tarnwick::pulse
