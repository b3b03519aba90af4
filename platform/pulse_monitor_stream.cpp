#include "platform/pulse_monitor_stream.h"


#include <algorithm>

#include <sys/time.h>

namespace tarnwick::pulse {

PulseMonitorStream::Tap::~Tap() { owner_.Detach(id_); }

bool PulseMonitorStream::Tap::Alive() const { return owner_.stream_ && owner_.stream_->Alive(); }

PulseMonitorStream::PulseMonitorStream(PulseConnection& connection, PulseServerMirror* mirror)
    : connection_(connection)
    , ownMirror_(mirror ? nullptr : std::make_unique<PulseServerMirror>(connection))
    , mirror_(mirror ? *mirror : *ownMirror_)
{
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
    const QByteArray& source, const pa_sample_spec& spec, uint32_t fragmentBytes, Reader reader, uint32_t restBytes)
{
    if (stream_ && stream_->Ended()) {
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
    readers_.push_back({id, fragmentBytes, std::move(reader), restBytes});
    if (resting_ && RestFragment() != fragmentBytes_)
        AskForFragment(RestFragment());
    return std::unique_ptr<Tap>(new Tap(*this, id));
}

bool PulseMonitorStream::Start(const QByteArray& source, const pa_sample_spec& spec, uint32_t fragmentBytes)
{
    if (!mirror_.StartLocked())
        return false;
    RecordRequest request;
    request.source = source;
    request.spec = spec;
    request.fragmentBytes = fragmentBytes;
    stream_ = PulseRecordStream::Open(connection_, request, [this](const uint8_t* data, size_t bytes) { Deliver(data, bytes); });
    if (!stream_)
        return false;
    source_ = source;
    spec_ = spec;
    fragmentBytes_ = fragmentBytes;

    // A monitor of a sink rests while nothing plays into that sink; any other source may
    // carry sound of its own at any time.
    sinkIndex_ = PA_INVALID_INDEX;
    for (const SinkInfo& sink : mirror_.Sinks()) {
        if (sink.monitorSourceName.toUtf8() == source)
            sinkIndex_ = sink.index;
    }
    if (sinkIndex_ != PA_INVALID_INDEX) {
        mirrorKey_ = mirror_.AddSinkInputListener([this](uint32_t, const SinkInputInfo*) { OnServerEvent(); });
        CheckForRestLater();
    }
    return true;
}

void PulseMonitorStream::Deliver(const uint8_t* data, size_t bytes)
{
    for (const Entry& entry : readers_)
        entry.reader(data, bytes);
}

void PulseMonitorStream::Stop()
{
    mirror_.RemoveSinkInputListener(mirrorKey_);
    mirrorKey_ = 0;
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
    const uint32_t wanted = resting_ ? RestFragment() : ReadersFragment();
    if (wanted != fragmentBytes_)
        AskForFragment(wanted);
}

uint32_t PulseMonitorStream::ReadersFragment() const
{
    return std::min_element(readers_.begin(), readers_.end(), [](const Entry& a, const Entry& b) {
        return a.fragmentBytes < b.fragmentBytes;
    })->fragmentBytes;
}

uint32_t PulseMonitorStream::RestFragment() const
{
    uint32_t rest = uint32_t(pa_usec_to_bytes(pa_usec_t(kRestFragmentMs) * PA_USEC_PER_MSEC, &spec_));
    for (const Entry& entry : readers_) {
        if (entry.restBytes != 0)
            rest = std::min(rest, entry.restBytes);
    }
    return std::max(rest, ReadersFragment());
}

void PulseMonitorStream::AskForFragment(uint32_t fragmentBytes)
{
    fragmentBytes_ = fragmentBytes;
    if (stream_)
        stream_->SetFragment(fragmentBytes);
}

void PulseMonitorStream::OnServerEvent()
{
    // A stream came, went or changed (a player resumed, moved to the device): whatever it is,
    // its sound must not wait for a resting fragment. Whether to rest is asked anew later.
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
    if (resting_ || !stream_ || readers_.empty() || !mirror_.Filled())
        return;
    for (const SinkInputInfo& input : mirror_.SinkInputs()) {
        // A stream not yet placed on a sink (PipeWire tells the sink only later) may be ours.
        if ((input.sink == sinkIndex_ || input.sink == PA_INVALID_INDEX) && !input.corked)
            return;
    }
    resting_ = true;
    AskForFragment(RestFragment());
}

} // namespace tarnwick::pulse
