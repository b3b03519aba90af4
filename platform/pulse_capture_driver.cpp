#include "platform/pulse_capture_driver.h"

#include "platform/pulse_playback_streams.h"
#include "platform/pulse_queries.h"

#include <algorithm>

namespace tarnwick::pulse {

namespace {

constexpr uint32_t kChannels = 2;
constexpr uint32_t kFrameBytes = kChannels * 2; // S16LE

int64_t NowUs() { return int64_t(pa_rtclock_now()); }

} // namespace

PulseCaptureDriver::PulseCaptureDriver(PulseConnection& connection, PulseMonitorStream* sharedMonitor)
    : connection_(connection)
    , sharedMonitor_(sharedMonitor)
{
}

bool PulseCaptureDriver::MonitorAlive() const
{
    return (stream_ && pa_stream_get_state(stream_.get()) == PA_STREAM_READY) || (tap_ && tap_->Alive());
}

bool PulseCaptureDriver::ConnectMonitor(const QByteArray& monitor, const pa_sample_spec& spec)
{
    const auto fragmentBytes = uint32_t(pa_usec_to_bytes(kCaptureFragmentMs * PA_USEC_PER_MSEC, &spec));
    if (sharedMonitor_) {
        // A hole is sound the server lost: nothing to keep, but the time goes on.
        tap_ = sharedMonitor_->Attach(monitor, spec, fragmentBytes, [this, fragmentBytes](const uint8_t* data, size_t bytes) {
            if (data)
                Deliver(data, bytes, monitorFrames_);
            monitorFrames_ += int64_t(bytes / kFrameBytes);
            // A resting recording's silence comes in long fragments (the first after it wakes
            // too), which a sink with nothing to play may render ahead of time: their arrivals
            // do not tell when sound plays.
            if (!sharedMonitor_->Resting() && bytes <= 2 * size_t(fragmentBytes))
                NoteArrival(NowUs());
        });
        if (tap_)
            return true;
    }

    ProplistPtr props(pa_proplist_new());
    pa_proplist_sets(props.get(), kPinnedProperty, "1");
    stream_ = NewStream(connection_.context(), "Tarnwick recording", spec, props.get());
    if (!stream_)
        return false;
    pa_stream_set_state_callback(stream_.get(), &StreamStateCallback, this);
    pa_stream_set_read_callback(stream_.get(), &ReadCallback, this);
    const pa_buffer_attr attr = RecordBufferAttr(fragmentBytes);
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_.get(), monitor.constData(), &attr, flags) < 0)
        return false;
    return connection_.WaitUntilStreamReady(stream_.get());
}

PulseCaptureDriver::~PulseCaptureDriver()
{
    PulseConnection::Lock lock(connection_);
    StopLocked();
}

void PulseCaptureDriver::SetRate(uint32_t hz)
{
    PulseConnection::Lock lock(connection_);
    requestedRate_ = std::min<uint32_t>(hz, PA_RATE_MAX);
}

DriverHandleType PulseCaptureDriver::BeginDriverReadMode()
{
    PulseConnection::Lock lock(connection_);
    if (handle_ != 0 && MonitorAlive())
        return handle_;
    StopLocked();

    const auto sinks = ListSinks(connection_);
    if (!sinks)
        return 0;
    const auto sink = FindVirtualSink(*sinks);
    if (!sink || sink->monitorSourceName.isEmpty() || sink->rate == 0)
        return 0;
    sinkIndex_ = sink->index;
    rate_ = requestedRate_ != 0 ? requestedRate_ : sink->rate;

    eventKey_ = connection_.AddEventHandler(PA_SUBSCRIPTION_MASK_SINK_INPUT,
        [this](pa_subscription_event_type_t type, uint32_t index) { OnServerEvent(type, index); });
    if (eventKey_ == 0) {
        StopLocked();
        return 0;
    }
    const auto inputs = ListSinkInputs(connection_);
    if (!inputs) {
        StopLocked();
        return 0;
    }
    for (const SinkInputInfo& input : *inputs)
        tracker_.Update(input.index, input.sink);

    backlog_ = std::make_unique<PcmBacklog>(BacklogBytes(), kFrameBytes);
    preroll_ = std::make_unique<PcmBacklog>(size_t(rate_) * kFrameBytes * kPrerollMs / 1000, kFrameBytes);

    const pa_sample_spec spec{PA_SAMPLE_S16LE, rate_, uint8_t(kChannels)};
    if (!ConnectMonitor(sink->monitorSourceName.toUtf8(), spec)) {
        StopLocked();
        return 0;
    }
    Repick();
    handle_ = nextHandle_;
    nextHandle_ = nextHandle_ == INT32_MAX ? 1 : nextHandle_ + 1;
    return handle_;
}

bool PulseCaptureDriver::GetDriverAudioData(DriverHandleType handle, DriverAudioBlock* block)
{
    PulseConnection::Lock lock(connection_);
    if (handle == 0 || handle != handle_ || !backlog_)
        return false;
    const uint64_t takeFrame = backlogFrames_ - backlog_->size() / kFrameBytes;
    const auto id = backlog_->TakeRun(&delivered_, kMaxPollBytes);
    if (!id)
        return false;
    while (anchors_.size() > 1 && anchors_[1].backlogFrame <= takeFrame)
        anchors_.pop_front();
    lastBlockAtUs_.reset();
    if (!anchors_.empty() && originUs_ && anchors_.front().backlogFrame <= takeFrame) {
        const int64_t monitorFrame = anchors_.front().monitorFrame + int64_t(takeFrame - anchors_.front().backlogFrame);
        lastBlockAtUs_ = *originUs_ + monitorFrame * 1'000'000 / int64_t(rate_);
    }
    block->channels = int32_t(kChannels);
    block->bitsPerSample = 16;
    block->sampleRate = int32_t(rate_);
    block->streamId = *id;
    block->byteCount = int32_t(delivered_.size());
    block->data = delivered_.data();
    return true;
}

std::optional<int64_t> PulseCaptureDriver::LastBlockSoundAtUs(DriverHandleType handle)
{
    PulseConnection::Lock lock(connection_);
    if (handle == 0 || handle != handle_)
        return std::nullopt;
    return lastBlockAtUs_;
}

std::vector<PlaybackStreamInfo> PulseCaptureDriver::PlaybackStreams(DriverHandleType handle)
{
    PulseConnection::Lock lock(connection_);
    if (handle == 0 || handle != handle_ || sinkIndex_ == PA_INVALID_INDEX)
        return {};
    return ListPlaybackStreams(connection_, sinkIndex_).value_or(std::vector<PlaybackStreamInfo>{});
}

void PulseCaptureDriver::EndDriverReadMode(DriverHandleType handle)
{
    PulseConnection::Lock lock(connection_);
    if (handle == 0 || handle != handle_)
        return;
    StopLocked();
}

void PulseCaptureDriver::DiscardPendingAudio(DriverHandleType handle)
{
    PulseConnection::Lock lock(connection_);
    if (handle == 0 || handle != handle_ || !backlog_ || !preroll_)
        return;
    // The frame count goes on, so the anchors still place the sound that comes next.
    backlog_->Clear();
    preroll_->Clear();
    lastBlockAtUs_.reset();
}

void PulseCaptureDriver::SetKeptSeconds(std::function<int32_t()> seconds)
{
    PulseConnection::Lock lock(connection_);
    keptSeconds_ = std::move(seconds);
    if (backlog_)
        backlog_->SetCapacity(BacklogBytes());
}

// The usual backlog, or the seconds asked to be kept and a margin when that is more.
size_t PulseCaptureDriver::BacklogBytes() const
{
    const int32_t kept = keptSeconds_ ? std::clamp<int32_t>(keptSeconds_(), 0, 3600) : 0;
    const int64_t ms = kept > 0 ? std::max<int64_t>(kBacklogMs, int64_t{kept} * 1000 + kKeptMarginMs) : kBacklogMs;
    return size_t(rate_) * kFrameBytes * size_t(ms) / 1000;
}

CaptureBufferStats PulseCaptureDriver::Stats()
{
    PulseConnection::Lock lock(connection_);
    if (!backlog_)
        return {};
    return {backlog_->capacity() + (preroll_ ? preroll_->capacity() : 0), backlog_->size(), backlog_->droppedBytes()};
}

void PulseCaptureDriver::StopLocked()
{
    handle_ = 0;
    connection_.RemoveEventHandler(eventKey_);
    eventKey_ = 0;
    for (pa_operation* op : pendingQueries_) {
        pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    pendingQueries_.clear();
    tap_.reset();
    stream_.reset();
    backlog_.reset();
    preroll_.reset();
    tracker_.Clear();
    attribution_.Reset();
    sinkIndex_ = PA_INVALID_INDEX;
    monitorFrames_ = 0;
    arrivals_.clear();
    originUs_.reset();
    backlogFrames_ = 0;
    anchors_.clear();
    lastBlockAtUs_.reset();
}

void PulseCaptureDriver::Repick()
{
    attribution_.OnPick(NowUs(), tracker_.Pick(sinkIndex_));
}

void PulseCaptureDriver::OnServerEvent(pa_subscription_event_type_t type, uint32_t index)
{
    if (!stream_ && !tap_)
        return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        tracker_.Remove(index);
        Repick();
        return;
    }
    if (pa_operation* op = pa_context_get_sink_input_info(connection_.context(), index, &SinkInputCallback, this))
        pendingQueries_.push_back(op);
}

void PulseCaptureDriver::ForgetOperation(pa_operation* op)
{
    for (auto it = pendingQueries_.begin(); it != pendingQueries_.end();) {
        // Finished queries are dropped here; the one still in its callback is finished by now.
        if (*it == op || pa_operation_get_state(*it) != PA_OPERATION_RUNNING) {
            pa_operation_unref(*it);
            it = pendingQueries_.erase(it);
        } else {
            ++it;
        }
    }
}

void PulseCaptureDriver::SinkInputCallback(pa_context*, const pa_sink_input_info* info, int eol, void* userdata)
{
    auto* self = static_cast<PulseCaptureDriver*>(userdata);
    if (eol) {
        // A stream that vanished before we asked ends the query with an error; its removal
        // event does the rest.
        self->ForgetOperation(nullptr);
        return;
    }
    self->tracker_.Update(info->index, info->sink);
    self->Repick();
}

void PulseCaptureDriver::Deliver(const uint8_t* data, size_t bytes, int64_t monitorFrame)
{
    if (!backlog_ || !preroll_)
        return;
    // The seconds to keep may have changed (the options dialog): the backlog follows.
    if (keptSeconds_)
        backlog_->SetCapacity(BacklogBytes());
    const auto owner = attribution_.Attribute(NowUs());
    if (!owner) {
        preroll_->Append(-1, data, bytes);
        return;
    }
    if (preroll_->size() > 0) {
        // The null sink renders exact silence while nothing plays, so the held sound starts
        // where the first non-zero frame is: that is the new stream's beginning.
        std::vector<uint8_t> held;
        preroll_->TakeRun(&held, held.max_size());
        preroll_->Clear();
        size_t start = 0;
        while (start < held.size() && std::all_of(held.begin() + long(start), held.begin() + long(start + kFrameBytes),
                   [](uint8_t b) { return b == 0; }))
            start += kFrameBytes;
        // What is held ends where this piece begins.
        const int64_t heldFrame = monitorFrame - int64_t(held.size() / kFrameBytes) + int64_t(start / kFrameBytes);
        if (start < held.size())
            AppendToBacklog(int32_t(*owner), held.data() + start, held.size() - start, heldFrame);
    }
    AppendToBacklog(int32_t(*owner), data, bytes, monitorFrame);
}

void PulseCaptureDriver::AppendToBacklog(int32_t streamId, const uint8_t* data, size_t bytes, int64_t monitorFrame)
{
    const bool continues = !anchors_.empty()
        && anchors_.back().monitorFrame + int64_t(backlogFrames_ - anchors_.back().backlogFrame) == monitorFrame;
    if (!continues)
        anchors_.push_back({backlogFrames_, monitorFrame});
    backlog_->Append(streamId, data, bytes);
    backlogFrames_ += bytes / kFrameBytes;
}

// A frame arrives after it reached the device, never before: the earliest origin that the
// arrivals of the last few seconds imply is the truest.
void PulseCaptureDriver::NoteArrival(int64_t nowUs)
{
    const int64_t origin = nowUs - monitorFrames_ * 1'000'000 / int64_t(std::max<uint32_t>(rate_, 1));
    // Far later than jitter explains: the monitor was silent for a while (the server delivers
    // nothing while the sink idles), so the frames counted before no longer tell the time.
    if (originUs_ && origin > *originUs_ + kArrivalGapUs)
        arrivals_.clear();
    while (!arrivals_.empty() && arrivals_.back().second >= origin)
        arrivals_.pop_back();
    arrivals_.emplace_back(nowUs, origin);
    while (arrivals_.size() > 1 && nowUs - arrivals_.front().first > kArrivalWindowUs)
        arrivals_.pop_front();
    originUs_ = arrivals_.front().second;
}

void PulseCaptureDriver::StreamStateCallback(pa_stream*, void* userdata)
{
    static_cast<PulseCaptureDriver*>(userdata)->connection_.Signal();
}

void PulseCaptureDriver::ReadCallback(pa_stream* s, size_t, void* userdata)
{
    auto* self = static_cast<PulseCaptureDriver*>(userdata);
    while (pa_stream_readable_size(s) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0)
            return;
        if (bytes == 0)
            return;
        // A hole (no data) is lost audio on the server's side: nothing to keep, but the time
        // goes on.
        if (data)
            self->Deliver(static_cast<const uint8_t*>(data), bytes, self->monitorFrames_);
        self->monitorFrames_ += int64_t(bytes / kFrameBytes);
        pa_stream_drop(s);
    }
    self->NoteArrival(NowUs());
}

} // namespace tarnwick::pulse

namespace tarnwick {

CaptureBufferStats CaptureStats(CaptureDriver& driver)
{
    auto* pulseDriver = dynamic_cast<pulse::PulseCaptureDriver*>(&driver);
    return pulseDriver ? pulseDriver->Stats() : CaptureBufferStats{};
}

} // namespace tarnwick
