#include "platform/pulse_capture_driver.h"

#include <algorithm>

namespace tarnwick::pulse {

namespace {

constexpr uint32_t kChannels = 2;
constexpr uint32_t kFrameBytes = kChannels * 2; // S16LE
static_assert(kFrameBytes == CaptureRing::kFrameBytes);

int64_t NowUs() { return int64_t(pa_rtclock_now()); }

bool SilentFrame(const uint8_t* frame)
{
    return std::all_of(frame, frame + kFrameBytes, [](uint8_t b) { return b == 0; });
}

} // namespace

PulseCaptureDriver::PulseCaptureDriver(PulseConnection& connection, PulseServerMirror& mirror, PulseMonitorStream* sharedMonitor)
    : connection_(connection)
    , mirror_(mirror)
    , sharedMonitor_(sharedMonitor)
{
}

PulseCaptureDriver::~PulseCaptureDriver()
{
    std::lock_guard reader(readerMutex_);
    PulseConnection::Lock lock(connection_);
    StopLocked();
}

bool PulseCaptureDriver::MonitorAlive() const
{
    return (stream_ && stream_->Alive()) || (tap_ && tap_->Alive());
}

bool PulseCaptureDriver::ConnectMonitor(const QByteArray& monitor, const pa_sample_spec& spec)
{
    const auto fragmentBytes = uint32_t(pa_usec_to_bytes(pa_usec_t(fragmentMs_) * PA_USEC_PER_MSEC, &spec));
    fragmentBytes_ = fragmentBytes;
    const auto reader = [this](const uint8_t* data, size_t bytes) { OnDelivery(data, bytes); };
    if (sharedMonitor_) {
        const auto restBytes = uint32_t(pa_usec_to_bytes(pa_usec_t(restFragmentMs_) * PA_USEC_PER_MSEC, &spec));
        tap_ = sharedMonitor_->Attach(monitor, spec, fragmentBytes, reader, restBytes);
        if (tap_)
            return true;
    }
    RecordRequest request;
    request.source = monitor;
    request.spec = spec;
    request.fragmentBytes = fragmentBytes;
    stream_ = PulseRecordStream::Open(connection_, request, reader);
    return stream_ != nullptr;
}

void PulseCaptureDriver::SetRate(uint32_t hz)
{
    PulseConnection::Lock lock(connection_);
    requestedRate_ = std::min<uint32_t>(hz, PA_RATE_MAX);
}

DriverHandleType PulseCaptureDriver::BeginDriverReadMode()
{
    std::lock_guard reader(readerMutex_);
    PulseConnection::Lock lock(connection_);
    if (handle_ != 0 && MonitorAlive())
        return handle_;
    StopLocked();

    // Read mode starts where waiting is allowed: the mirror is brought up to date once.
    if (!mirror_.StartLocked() || !mirror_.SyncLocked())
        return 0;
    const auto sink = FindVirtualSink(mirror_.Sinks());
    if (!sink || sink->monitorSourceName.isEmpty() || sink->rate == 0)
        return 0;
    sinkIndex_ = sink->index;
    rate_ = requestedRate_ != 0 ? requestedRate_ : sink->rate;
    // PipeWire renders no further ahead for it, and its graph would follow a shorter one.
    const bool pipeWire = ServerOnPipeWire(connection_).value_or(true);
    fragmentMs_ = pipeWire ? kCaptureFragmentMs : kPulseCaptureFragmentMs;
    restFragmentMs_ = pipeWire ? 0 : kPulseRestFragmentMs;

    for (const SinkInputInfo& input : mirror_.SinkInputs())
        tracker_.Update(input.index, input.sink);
    mirrorKey_ = mirror_.AddSinkInputListener([this](uint32_t index, const SinkInputInfo* input) { OnSinkInput(index, input); });

    // Everything the loop's thread uses while sound flows is allocated here.
    const size_t keep = KeepFrames();
    ring_ = std::make_unique<CaptureRing>(keep);
    current_ = ring_.get();
    keepFrames_ = keep;
    readFrame_ = 0;
    lostFrames_ = 0;
    holeFrames_ = 0;
    delivered_.resize(kMaxPollBytes);
    held_.assign(size_t(rate_) * kFrameBytes * kPrerollMs / 1000, 0);
    heldStart_ = heldBytes_ = 0;
    arrivals_.assign(kArrivals, {0, 0});
    arrivalsFirst_ = arrivalsCount_ = 0;
    originUs_ = kNoOrigin;
    monitorFrames_ = 0;
    lastDeliveryUs_ = 0;
    dropHeld_ = false;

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

CaptureRing* PulseCaptureDriver::AcquireRing()
{
    CaptureRing* ring = current_.load(std::memory_order_seq_cst);
    for (;;) {
        reading_.store(ring, std::memory_order_seq_cst);
        CaptureRing* now = current_.load(std::memory_order_seq_cst);
        if (now == ring)
            return ring;
        ring = now;
    }
}

uint64_t PulseCaptureDriver::LostFrames(DriverHandleType handle)
{
    std::lock_guard reader(readerMutex_);
    if (handle == 0 || handle != handle_)
        return 0;
    return lostFrames_ + holeFrames_.load(std::memory_order_relaxed);
}

bool PulseCaptureDriver::GetDriverAudioData(DriverHandleType handle, DriverAudioBlock* block)
{
    std::lock_guard reader(readerMutex_);
    if (handle == 0 || handle != handle_)
        return false;
    CaptureRing* ring = AcquireRing();
    if (!ring) {
        ReleaseRing();
        return false;
    }
    const auto run = ring->Take(&readFrame_, delivered_.data(), kMaxPollBytes / kFrameBytes, keepFrames_.load(), &lostFrames_);
    ReleaseRing();
    lastBlockAtUs_.reset();
    if (!run)
        return false;
    if (const int64_t origin = originUs_.load(); origin != kNoOrigin)
        lastBlockAtUs_ = origin + run->monitorFrame * 1'000'000 / int64_t(rate_);
    block->channels = int32_t(kChannels);
    block->bitsPerSample = 16;
    block->sampleRate = int32_t(rate_);
    block->streamId = run->streamId;
    block->byteCount = int32_t(run->frames * kFrameBytes);
    block->data = delivered_.data();
    return true;
}

std::optional<int64_t> PulseCaptureDriver::LastBlockSoundAtUs(DriverHandleType handle)
{
    std::lock_guard reader(readerMutex_);
    if (handle == 0 || handle != handle_)
        return std::nullopt;
    return lastBlockAtUs_;
}

std::vector<PlaybackStreamInfo> PulseCaptureDriver::PlaybackStreams(DriverHandleType handle)
{
    const uint32_t sinkIndex = sinkIndex_.load();
    // A server that went took its streams along; the mirror learns so only on reconnecting.
    if (handle == 0 || handle != handle_ || sinkIndex == PA_INVALID_INDEX || !connection_.Ready())
        return {};
    return mirror_.PlaybackStreams([sinkIndex](const SinkInputInfo& input) { return input.sink == sinkIndex; });
}

void PulseCaptureDriver::EndDriverReadMode(DriverHandleType handle)
{
    std::lock_guard reader(readerMutex_);
    PulseConnection::Lock lock(connection_);
    if (handle == 0 || handle != handle_)
        return;
    StopLocked();
}

void PulseCaptureDriver::DiscardPendingAudio(DriverHandleType handle)
{
    std::lock_guard reader(readerMutex_);
    if (handle == 0 || handle != handle_)
        return;
    // The frame count goes on, so the sound that comes next is still placed in time.
    if (CaptureRing* ring = AcquireRing())
        readFrame_ = std::max(readFrame_, ring->Written());
    ReleaseRing();
    dropHeld_ = true;
    lastBlockAtUs_.reset();
}

void PulseCaptureDriver::SetKeptSeconds(std::function<int32_t()> seconds)
{
    std::lock_guard reader(readerMutex_);
    PulseConnection::Lock lock(connection_);
    keptSeconds_ = std::move(seconds);
    if (ring_)
        FollowKeptSeconds();
}

// The usual backlog, or the seconds asked to be kept and a margin when that is more.
size_t PulseCaptureDriver::KeepFrames() const
{
    const int32_t kept = keptSeconds_ ? std::clamp<int32_t>(keptSeconds_(), 0, 3600) : 0;
    const int64_t ms = kept > 0 ? std::max<int64_t>(kBacklogMs, int64_t{kept} * 1000 + kKeptMarginMs) : kBacklogMs;
    return size_t(rate_) * size_t(ms) / 1000;
}

// Under the main loop lock (the loop's thread, or the owner's with the lock).
void PulseCaptureDriver::FollowKeptSeconds()
{
    if (retired_ && reading_.load(std::memory_order_seq_cst) != retired_.get())
        retired_.reset();
    const size_t keep = KeepFrames();
    if (keep > ring_->capacity() && !retired_) {
        // A setting changed: the one allocation, and only then.
        auto larger = std::make_unique<CaptureRing>(*ring_, keep);
        current_.store(larger.get(), std::memory_order_seq_cst);
        retired_ = std::move(ring_);
        ring_ = std::move(larger);
    }
    keepFrames_ = std::min(keep, ring_->capacity());
}

CaptureBufferStats PulseCaptureDriver::Stats()
{
    std::lock_guard reader(readerMutex_);
    CaptureRing* ring = AcquireRing();
    CaptureBufferStats stats;
    if (ring) {
        const uint64_t written = ring->Written();
        const uint64_t unread = written - std::min(readFrame_, written);
        const size_t keep = keepFrames_.load();
        stats.capacityBytes = keep * kFrameBytes + held_.size();
        stats.heldBytes = size_t(std::min<uint64_t>(unread, keep)) * kFrameBytes;
        stats.droppedBytes = (lostFrames_ + (unread > keep ? unread - keep : 0)) * kFrameBytes;
    }
    ReleaseRing();
    return stats;
}

void PulseCaptureDriver::StopLocked()
{
    handle_ = 0;
    mirror_.RemoveSinkInputListener(mirrorKey_);
    mirrorKey_ = 0;
    tap_.reset();
    stream_.reset();
    current_ = nullptr;
    ring_.reset();
    retired_.reset();
    tracker_.Clear();
    attribution_.Reset();
    sinkIndex_ = PA_INVALID_INDEX;
    monitorFrames_ = 0;
    arrivalsCount_ = 0;
    originUs_ = kNoOrigin;
    heldBytes_ = 0;
    lastBlockAtUs_.reset();
}

void PulseCaptureDriver::Repick()
{
    attribution_.OnPick(FramePlayedAt(NowUs()), tracker_.Pick(sinkIndex_));
}

// The monitor frame the device plays at `nowUs`: from when the frames reached it, and never
// before what has been delivered (nor, with that clock gone stale, far beyond).
int64_t PulseCaptureDriver::FramePlayedAt(int64_t nowUs) const
{
    const int64_t origin = originUs_.load(std::memory_order_relaxed);
    // Nothing delivered for a while: the device rests or idles, and renders nothing.
    if (origin == kNoOrigin || rate_ == 0 || nowUs - lastDeliveryUs_ > kArrivalGapUs)
        return monitorFrames_;
    const int64_t played = (nowUs - origin) * int64_t(rate_) / 1'000'000;
    const int64_t most = monitorFrames_ + kStreamTailUs * int64_t(rate_) / 1'000'000;
    return std::clamp(played, monitorFrames_, most);
}

void PulseCaptureDriver::OnSinkInput(uint32_t index, const SinkInputInfo* input)
{
    if (!stream_ && !tap_)
        return;
    if (input)
        tracker_.Update(index, input->sink);
    else
        tracker_.Remove(index);
    Repick();
}

void PulseCaptureDriver::OnDelivery(const uint8_t* data, size_t bytes)
{
    // A hole is sound the server lost: nothing to keep, but the time goes on.
    if (data)
        Deliver(data, bytes, monitorFrames_);
    else
        holeFrames_.fetch_add(bytes / kFrameBytes, std::memory_order_relaxed);
    monitorFrames_ += int64_t(bytes / kFrameBytes);
    lastDeliveryUs_ = NowUs();
    // A resting recording's silence comes in long fragments (the first after it wakes too),
    // which a sink with nothing to play may render ahead of time: their arrivals do not tell
    // when sound plays.
    if (!(tap_ && sharedMonitor_->Resting()) && bytes <= 2 * size_t(fragmentBytes_))
        NoteArrival(NowUs());
}

void PulseCaptureDriver::Deliver(const uint8_t* data, size_t bytes, int64_t monitorFrame)
{
    if (!ring_)
        return;
    // The seconds to keep may have changed (the options dialog): the ring follows.
    if (keptSeconds_)
        FollowKeptSeconds();
    if (dropHeld_.exchange(false))
        heldBytes_ = 0;
    // One delivery may hold the end of one stream and the start of the next.
    size_t frames = bytes / kFrameBytes;
    while (frames > 0) {
        int64_t change = INT64_MAX;
        const auto owner = attribution_.Owner(monitorFrame, &change);
        const size_t piece = size_t(std::min<int64_t>(int64_t(frames), change - monitorFrame));
        if (!owner) {
            HoldUnowned(data, piece * kFrameBytes);
        } else {
            if (heldBytes_ > 0)
                ReleaseHeld(int32_t(*owner), monitorFrame);
            ring_->Write(int32_t(*owner), data, piece, monitorFrame);
        }
        data += piece * kFrameBytes;
        monitorFrame += int64_t(piece);
        frames -= piece;
    }
}

void PulseCaptureDriver::HoldUnowned(const uint8_t* data, size_t bytes)
{
    const size_t capacity = held_.size();
    bytes -= bytes % kFrameBytes;
    if (capacity == 0 || bytes == 0)
        return;
    if (bytes > capacity) {
        data += bytes - capacity;
        bytes = capacity;
    }
    if (heldBytes_ + bytes > capacity) {
        const size_t drop = heldBytes_ + bytes - capacity;
        heldStart_ = (heldStart_ + drop) % capacity;
        heldBytes_ -= drop;
    }
    const size_t tail = (heldStart_ + heldBytes_) % capacity;
    const size_t first = std::min(bytes, capacity - tail);
    std::copy(data, data + first, held_.begin() + long(tail));
    std::copy(data + first, data + bytes, held_.begin());
    heldBytes_ += bytes;
}

// The null sink renders exact silence while nothing plays, so the held sound starts where
// the first non-zero frame is: that is the new stream's beginning. What is held ends where
// the sound arriving now (at `monitorFrame`) begins.
void PulseCaptureDriver::ReleaseHeld(int32_t streamId, int64_t monitorFrame)
{
    const size_t capacity = held_.size();
    size_t skip = 0;
    while (skip < heldBytes_ && SilentFrame(held_.data() + (heldStart_ + skip) % capacity))
        skip += kFrameBytes;
    int64_t frame = monitorFrame - int64_t((heldBytes_ - skip) / kFrameBytes);
    size_t at = (heldStart_ + skip) % capacity;
    size_t left = heldBytes_ - skip;
    while (left > 0) {
        const size_t piece = std::min(left, capacity - at);
        ring_->Write(streamId, held_.data() + at, piece / kFrameBytes, frame);
        frame += int64_t(piece / kFrameBytes);
        at = (at + piece) % capacity;
        left -= piece;
    }
    heldBytes_ = 0;
    heldStart_ = 0;
}

// A frame arrives after it reached the device, never before: the earliest origin that the
// arrivals of the last few seconds imply is the truest.
void PulseCaptureDriver::NoteArrival(int64_t nowUs)
{
    const int64_t origin = nowUs - monitorFrames_ * 1'000'000 / int64_t(std::max<uint32_t>(rate_, 1));
    const int64_t known = originUs_.load(std::memory_order_relaxed);
    // Far later than jitter explains: the monitor was silent for a while (the server delivers
    // nothing while the sink idles), so the frames counted before no longer tell the time.
    if (known != kNoOrigin && origin > known + kArrivalGapUs)
        arrivalsCount_ = 0;
    auto at = [this](size_t i) -> std::pair<int64_t, int64_t>& { return arrivals_[(arrivalsFirst_ + i) % kArrivals]; };
    while (arrivalsCount_ > 0 && at(arrivalsCount_ - 1).second >= origin)
        --arrivalsCount_;
    if (arrivalsCount_ == kArrivals) {
        arrivalsFirst_ = (arrivalsFirst_ + 1) % kArrivals;
        --arrivalsCount_;
    }
    at(arrivalsCount_++) = {nowUs, origin};
    while (arrivalsCount_ > 1 && nowUs - at(0).first > kArrivalWindowUs) {
        arrivalsFirst_ = (arrivalsFirst_ + 1) % kArrivals;
        --arrivalsCount_;
    }
    originUs_.store(at(0).second, std::memory_order_relaxed);
}

} // namespace tarnwick::pulse

namespace tarnwick {

CaptureBufferStats CaptureStats(CaptureDriver& driver)
{
    auto* pulseDriver = dynamic_cast<pulse::PulseCaptureDriver*>(&driver);
    return pulseDriver ? pulseDriver->Stats() : CaptureBufferStats{};
}

} // namespace tarnwick
