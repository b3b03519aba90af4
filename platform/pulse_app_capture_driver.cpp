#include "platform/pulse_app_capture_driver.h"

#include "platform/pulse_queries.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

namespace tarnwick::pulse {

namespace {

constexpr uint32_t kChannels = 2;
constexpr uint32_t kFrameBytes = kChannels * 2; // S16LE
static_assert(kFrameBytes == CaptureRing::kFrameBytes);
// The sound kept while nobody polls, as for the virtual device.
constexpr int kAppBacklogMs = 4000;
constexpr int kAppKeptMarginMs = 3000;
constexpr size_t kAppMaxPollBytes = 512 * 1024;
// Arrival-based timing, as for the virtual device's monitor.
constexpr int64_t kAppArrivalWindowUs = 5 * 1000 * 1000;
constexpr int64_t kAppArrivalGapUs = 150 * 1000;
// A removed stream whose recording does not end by itself is given up after this long.
constexpr int64_t kAppRemovedGraceUs = 1000 * 1000;
// How often the loop's thread frees what ended and passes on what a stalled stream held up.
constexpr int kAppTidyMs = 100;
// Room in the mix's bookkeeping, allocated once: many more pieces than a few streams make.
constexpr size_t kAppSegments = 1024;
// Sound the server lost comes as a hole: silence from here, without allocating.
constexpr size_t kZeroBytes = 16 * 1024;
constinit const uint8_t kZeros[kZeroBytes] = {};

int64_t NowUs() { return int64_t(pa_rtclock_now()); }

bool Ours(const SinkInputInfo& input) { return input.processId == int64_t(getpid()); }

} // namespace

PulseAppCaptureDriver::PulseAppCaptureDriver(PulseConnection& connection, PulseServerMirror& mirror)
    : connection_(connection)
    , mirror_(mirror)
{
    for (auto& slot : chosenNow_)
        slot.store(PA_INVALID_INDEX);
}

PulseAppCaptureDriver::~PulseAppCaptureDriver()
{
    std::lock_guard reader(readerMutex_);
    PulseConnection::Lock lock(connection_);
    StopLocked();
}

void PulseAppCaptureDriver::SetRate(uint32_t hz)
{
    PulseConnection::Lock lock(connection_);
    requestedRate_ = std::min<uint32_t>(hz, PA_RATE_MAX);
}

bool PulseAppCaptureDriver::Chosen(const SinkInputInfo& input) const
{
    return !Ours(input) && AppChosen(apps_, input.processBinary, input.applicationName);
}

void PulseAppCaptureDriver::SetApps(const QStringList& apps)
{
    PulseConnection::Lock lock(connection_);
    apps_ = apps;
    if (handle_ == 0)
        return;
    // Streams no longer chosen stop here (the sound they gave stays in the mix); streams
    // chosen now are joined.
    for (const SinkInputInfo& input : mirror_.SinkInputs())
        OnFacts(input);
}

std::vector<PlayingApplication> PulseAppCaptureDriver::PlayingApplications()
{
    // What the mirror holds: the options dialog opens without waiting for the server.
    const auto snapshot = mirror_.CurrentSnapshot();
    if (!snapshot)
        return {};
    std::vector<PlayingApplication> apps;
    for (const SinkInputInfo& input : snapshot->sinkInputs) {
        if (Ours(input))
            continue;
        const QString key = AppKey(input.processBinary, input.applicationName);
        if (key.isEmpty() || std::any_of(apps.begin(), apps.end(), [&](const PlayingApplication& a) { return a.key == key; }))
            continue;
        PlayingApplication app;
        app.key = key;
        app.name = input.applicationName.isEmpty() ? key : input.applicationName;
        app.binary = input.processBinary;
        app.iconName = input.iconName;
        app.playingNow = true;
        apps.push_back(app);
    }
    return apps;
}

bool PulseAppCaptureDriver::AppPlaying()
{
    PulseConnection::Lock lock(connection_);
    const int64_t now = NowUs();
    return std::any_of(attachments_.begin(), attachments_.end(), [now](const auto& entry) {
        const Attachment& a = *entry.second;
        // A stream just attached counts as playing until its first sound is due.
        const int64_t since = a.lastDataUs != 0 ? a.lastDataUs : a.attachedUs;
        return a.whose == Whose::Chosen && !a.ended && now - since < kAppPlayingUs;
    });
}

int PulseAppCaptureDriver::AttachedStreams()
{
    PulseConnection::Lock lock(connection_);
    return int(std::count_if(attachments_.begin(), attachments_.end(),
                             [](const auto& entry) { return entry.second->whose == Whose::Chosen && !entry.second->ended; }));
}

DriverHandleType PulseAppCaptureDriver::BeginDriverReadMode()
{
    std::lock_guard reader(readerMutex_);
    PulseConnection::Lock lock(connection_);
    if (handle_ != 0 && connection_.ContextGood())
        return handle_;
    StopLocked();
    // Read mode starts where waiting is allowed: the mirror is brought up to date once.
    if (!mirror_.StartLocked() || !mirror_.SyncLocked())
        return 0;
    rate_ = requestedRate_ != 0 ? requestedRate_ : 44100;
    const bool pipeWire = ServerOnPipeWire(connection_).value_or(false);
    fragmentMs_ = pipeWire ? kAppPipeWireFragmentMs : kAppFragmentMs;
    holdSinkLatency_ = !pipeWire;

    // Everything the loop's thread uses while sound flows is allocated here.
    mixFrames_ = int64_t(rate_) * kAppMixMs / 1000;
    mix_.assign(size_t(mixFrames_) * kChannels, 0);
    committed_ = 0;
    segments_.reserve(kAppSegments);
    cuts_.reserve(2 * kAppSegments + 2);
    emitted_.assign(size_t(mixFrames_) * kFrameBytes, 0);
    const size_t keep = KeepFrames();
    ring_ = std::make_unique<CaptureRing>(keep);
    current_ = ring_.get();
    keepFrames_ = keep;
    readFrame_ = 0;
    lostFrames_ = 0;
    delivered_.resize(kAppMaxPollBytes);
    baseUs_ = NowUs();
    timeline_ = 0;

    mirrorKey_ = mirror_.AddSinkInputListener([this](uint32_t index, const SinkInputInfo* input) { OnSinkInput(index, input); });
    appearedKey_ = mirror_.AddSinkInputAppearedListener([this](uint32_t index) { OnAppeared(index); });
    // Armed only while there is something to tidy: a stream playing alone wakes nobody.
    if (pa_mainloop_api* api = connection_.mainloop() ? pa_threaded_mainloop_get_api(connection_.mainloop()) : nullptr)
        timer_ = api->time_new(api, nullptr, &TimerCallback, this);
    handle_ = nextHandle_;
    nextHandle_ = nextHandle_ == INT32_MAX ? 1 : nextHandle_ + 1;
    // In index order: the stream connected longest owns the sound, as on the virtual device.
    for (const SinkInputInfo& input : mirror_.SinkInputs())
        OnFacts(input);
    HoldSinkLatencies();
    return handle_;
}

void PulseAppCaptureDriver::EndDriverReadMode(DriverHandleType handle)
{
    std::lock_guard reader(readerMutex_);
    PulseConnection::Lock lock(connection_);
    if (handle == 0 || handle != handle_)
        return;
    StopLocked();
}

void PulseAppCaptureDriver::StopLocked()
{
    handle_ = 0;
    mirror_.RemoveSinkInputListener(mirrorKey_);
    mirror_.RemoveSinkInputListener(appearedKey_);
    mirrorKey_ = appearedKey_ = 0;
    if (timer_ && connection_.mainloop()) {
        pa_threaded_mainloop_get_api(connection_.mainloop())->time_free(timer_);
        timer_ = nullptr;
    }
    tidyArmed_ = false;
    segments_.clear();
    latencyHolds_.clear();
    attachments_.clear();
    finished_.clear();
    retired_.clear();
    mix_.clear();
    mixFrames_ = 0;
    committed_ = 0;
    current_ = nullptr;
    ring_.reset();
    retiredRing_.reset();
    lastBlockAtUs_.reset();
    PublishChosen();
}

void PulseAppCaptureDriver::TimerCallback(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* userdata)
{
    auto* self = static_cast<PulseAppCaptureDriver*>(userdata);
    self->tidyArmed_ = false;
    self->Collect();
    if (self->TidyingLeft())
        self->ArmTidy();
    else
        api->time_restart(e, nullptr);
}

bool PulseAppCaptureDriver::TidyingLeft() const
{
    return !retired_.empty() || !finished_.empty() || !segments_.empty()
        || std::any_of(attachments_.begin(), attachments_.end(),
                       [](const auto& entry) { return entry.second->removed || entry.second->ended; });
}

void PulseAppCaptureDriver::ArmTidy()
{
    if (tidyArmed_ || !timer_ || !connection_.mainloop())
        return;
    timeval at;
    pa_timeval_add(pa_gettimeofday(&at), pa_usec_t(kAppTidyMs) * PA_USEC_PER_MSEC);
    pa_threaded_mainloop_get_api(connection_.mainloop())->time_restart(timer_, &at);
    tidyArmed_ = true;
}

void PulseAppCaptureDriver::OnAppeared(uint32_t index)
{
    // Recording starts before we know whose stream it is: waiting for its facts would lose
    // the stream's first sound. A stream of another application is let go once we know.
    if (handle_ != 0 && !apps_.isEmpty() && attachments_.find(index) == attachments_.end())
        Attach(index, Whose::Unknown);
}

void PulseAppCaptureDriver::OnSinkInput(uint32_t index, const SinkInputInfo* input)
{
    if (handle_ == 0)
        return;
    if (input) {
        OnFacts(*input);
        HoldSinkLatencies();
        return;
    }
    auto it = attachments_.find(index);
    if (it == attachments_.end())
        return;
    Attachment& a = *it->second;
    a.removed = true;
    a.removedUs = NowUs();
    ArmTidy();
    if (a.whose != Whose::Chosen)
        attachments_.erase(it);
    PublishChosen();
    HoldSinkLatencies();
}

// Each sink without a chosen stream recorded on it gets a hold; a sink with one needs none
// (its recording asks the same latency), and a hold there would spoil a move: PulseAudio
// then gives the moved stream's recording a piece twice or not at all. Under the loop's
// lock, never inside a hold's own callbacks (it has none).
void PulseAppCaptureDriver::HoldSinkLatencies()
{
    if (!holdSinkLatency_ || handle_ == 0)
        return;
    for (const SinkInfo& sink : mirror_.Sinks()) {
        const auto& inputs = mirror_.SinkInputs();
        const bool recordedThere = std::any_of(inputs.begin(), inputs.end(), [&](const SinkInputInfo& input) {
            if (input.sink != sink.index)
                return false;
            const auto it = attachments_.find(input.index);
            return it != attachments_.end() && it->second->whose == Whose::Chosen && !it->second->ended
                && !it->second->removed;
        });
        auto it = latencyHolds_.find(sink.index);
        const bool held = it != latencyHolds_.end() && it->second && !it->second->Ended();
        if (recordedThere) {
            if (it != latencyHolds_.end())
                latencyHolds_.erase(it);
            continue;
        }
        if (held || sink.monitorSourceName.isEmpty())
            continue;
        RecordRequest request;
        request.source = sink.monitorSourceName.toUtf8();
        request.spec = pa_sample_spec{PA_SAMPLE_S16LE, rate_, uint8_t(kChannels)};
        request.fragmentBytes = uint32_t(pa_usec_to_bytes(uint64_t(fragmentMs_) * PA_USEC_PER_MSEC, &request.spec));
        request.name = "Tarnwick latency of an application's recording";
        request.lockQuantum = false;
        request.corked = true;
        latencyHolds_[sink.index] = PulseRecordStream::Start(connection_, request, [](const uint8_t*, size_t) {}, {}, {});
    }
}

void PulseAppCaptureDriver::OnFacts(const SinkInputInfo& input)
{
    const bool chosen = Chosen(input);
    auto it = attachments_.find(input.index);
    if (it == attachments_.end()) {
        if (chosen)
            Attach(input.index, Whose::Chosen);
        PublishChosen();
        return;
    }
    Attachment& a = *it->second;
    if (chosen) {
        if (a.whose == Whose::Unknown) {
            a.whose = Whose::Chosen;
            ReleaseHeld(a);
            Commit(NowUs());
            PublishChosen();
        }
        return;
    }
    if (a.whose == Whose::Chosen) {
        // No longer chosen: what it gave is in the mix; nothing more comes.
        a.ended = true;
        Retire(a);
        finished_.push_back(std::move(it->second));
        attachments_.erase(it);
        Commit(NowUs());
    } else {
        attachments_.erase(it);
    }
    PublishChosen();
}

PulseAppCaptureDriver::Attachment* PulseAppCaptureDriver::Attach(uint32_t index, Whose whose)
{
    auto a = std::make_unique<Attachment>();
    a->driver = this;
    a->sinkInput = index;
    a->order = nextOrder_++;
    a->whose = whose;
    a->attachedUs = NowUs();
    // The request goes first: each moment counts before the stream's first sound.
    if (!Connect(*a))
        return nullptr;
    if (whose == Whose::Unknown)
        a->held.assign(size_t(rate_) * kFrameBytes * kAppHeldMs / 1000, 0);
    Attachment* raw = a.get();
    attachments_[index] = std::move(a);
    return raw;
}

bool PulseAppCaptureDriver::Connect(Attachment& a)
{
    RecordRequest request;
    request.spec = pa_sample_spec{PA_SAMPLE_S16LE, rate_, uint8_t(kChannels)};
    request.fragmentBytes = uint32_t(pa_usec_to_bytes(uint64_t(fragmentMs_) * PA_USEC_PER_MSEC, &request.spec));
    request.name = "Tarnwick recording of an application";
    request.sinkInput = a.sinkInput;
    // The application's graph is not ours to hold still.
    request.lockQuantum = false;
    // Asked inside the server's callback, on its thread: the stream is there for the
    // playback stream's first sound.
    a.stream = PulseRecordStream::Start(connection_, request,
        [this, &a](const uint8_t* data, size_t bytes) { OnData(a, data, bytes); },
        [this] { AfterDeliveries(); },
        [this, &a] { OnStreamEnded(a); });
    return a.stream != nullptr;
}

// Inside the stream's own callbacks: it is freed later, and hears nothing more.
void PulseAppCaptureDriver::Retire(Attachment& a)
{
    if (a.stream)
        retired_.push_back(std::move(a.stream));
    ArmTidy();
}

void PulseAppCaptureDriver::OnStreamEnded(Attachment& a)
{
    Retire(a);
    // PulseAudio ends such a recording when its stream starts moving to another sink:
    // attach again at once, on the sink it plays on now.
    if (handle_ != 0 && !a.removed && a.whose != Whose::Other && a.reattachTries < kAppMaxReattach) {
        ++a.reattachTries;
        if (Connect(a))
            return;
    }
    a.ended = true;
    Commit(NowUs());
    PublishChosen();
    HoldSinkLatencies();
}

void PulseAppCaptureDriver::OnData(Attachment& a, const uint8_t* data, size_t bytes)
{
    if (!data) {
        // A hole is sound the server lost: the time goes on, as silence.
        for (size_t done = 0; done < bytes;) {
            const size_t n = std::min(kZeroBytes, bytes - done);
            OnData(a, kZeros, n);
            done += n;
        }
        return;
    }
    bytes -= bytes % kFrameBytes;
    if (bytes == 0)
        return;
    const int64_t frames = int64_t(bytes / kFrameBytes);
    const int64_t now = NowUs();
    a.lastDataUs = now;
    a.reattachTries = 0;
    NoteArrival(a, now, a.frames + frames);
    if (a.whose == Whose::Chosen)
        Feed(a, reinterpret_cast<const int16_t*>(data), frames, a.frames);
    else if (a.whose == Whose::Unknown)
        Hold(a, data, bytes);
    a.frames += frames;
}

// A frame arrives after the sink rendered it, never before: the earliest origin the last
// few seconds' arrivals imply is the truest.
void PulseAppCaptureDriver::NoteArrival(Attachment& a, int64_t nowUs, int64_t framesAfter)
{
    const int64_t origin = nowUs - framesAfter * 1'000'000 / int64_t(rate_);
    if (a.originUs && origin > *a.originUs + kAppArrivalGapUs)
        a.arrivalsCount = 0; // a pause: the frames counted before no longer tell the time
    auto at = [&a](size_t i) -> std::pair<int64_t, int64_t>& { return a.arrivals[(a.arrivalsFirst + i) % kArrivals]; };
    while (a.arrivalsCount > 0 && at(a.arrivalsCount - 1).second >= origin)
        --a.arrivalsCount;
    if (a.arrivalsCount == kArrivals) {
        a.arrivalsFirst = (a.arrivalsFirst + 1) % kArrivals;
        --a.arrivalsCount;
    }
    at(a.arrivalsCount++) = {nowUs, origin};
    while (a.arrivalsCount > 1 && nowUs - at(0).first > kAppArrivalWindowUs) {
        a.arrivalsFirst = (a.arrivalsFirst + 1) % kArrivals;
        --a.arrivalsCount;
    }
    a.originUs = at(0).second;
}

void PulseAppCaptureDriver::Hold(Attachment& a, const uint8_t* data, size_t bytes)
{
    const size_t capacity = a.held.size();
    if (capacity == 0)
        return;
    if (bytes > capacity) {
        data += bytes - capacity;
        bytes = capacity;
    }
    if (a.heldBytes + bytes > capacity) {
        const size_t drop = a.heldBytes + bytes - capacity;
        a.heldStart = (a.heldStart + drop) % capacity;
        a.heldBytes -= drop;
    }
    const size_t tail = (a.heldStart + a.heldBytes) % capacity;
    const size_t first = std::min(bytes, capacity - tail);
    std::memcpy(a.held.data() + tail, data, first);
    std::memcpy(a.held.data(), data + first, bytes - first);
    a.heldBytes += bytes;
}

// What a stream played while we did not know whose it was, now that it is a chosen one's.
void PulseAppCaptureDriver::ReleaseHeld(Attachment& a)
{
    const size_t capacity = a.held.size();
    int64_t frame = a.frames - int64_t(a.heldBytes / kFrameBytes);
    size_t at = a.heldStart;
    size_t left = a.heldBytes;
    while (left > 0) {
        const size_t piece = std::min(left, capacity - at);
        Feed(a, reinterpret_cast<const int16_t*>(a.held.data() + at), int64_t(piece / kFrameBytes), frame);
        frame += int64_t(piece / kFrameBytes);
        at = (at + piece) % capacity;
        left -= piece;
    }
    std::vector<uint8_t>().swap(a.held);
    a.heldStart = a.heldBytes = 0;
}

// Whether no other chosen stream plays now: then this one's sound is the mix.
bool PulseAppCaptureDriver::Alone(const Attachment& a, int64_t nowUs) const
{
    return std::none_of(attachments_.begin(), attachments_.end(), [&](const auto& entry) {
        const Attachment& other = *entry.second;
        return &other != &a && other.whose == Whose::Chosen && other.placed && !other.ended
            && nowUs - other.lastDataUs < kAppStallUs;
    });
}

// As on the virtual device, the chosen stream connected longest owns the sound while it is
// there, even where another one alone has sound (it may have paused, or its sound may come
// a moment later): a second stream beside it never starts a track of its own.
int32_t PulseAppCaptureDriver::OwnerId(const Attachment& a) const
{
    const Attachment* owner = &a;
    for (const auto& [index, other] : attachments_)
        if (other->whose == Whose::Chosen && !other->ended && !other->removed && other->order < owner->order)
            owner = other.get();
    return int32_t(owner->sinkInput);
}

void PulseAppCaptureDriver::Feed(Attachment& a, const int16_t* samples, int64_t frames, int64_t firstFrame)
{
    if (mixFrames_ == 0 || frames <= 0)
        return;
    // One stream alone with nothing of another waiting in the mix: its sound goes out as it
    // came, without summing.
    if (segments_.empty() && Alone(a, NowUs())) {
        Place(a, frames);
        if (a.pos == committed_) {
            std::optional<int64_t> atUs;
            if (a.originUs)
                atUs = *a.originUs + firstFrame * 1'000'000 / int64_t(rate_);
            Write(OwnerId(a), reinterpret_cast<const uint8_t*>(samples), frames, atUs);
            a.pos += frames;
            committed_ += frames;
            return;
        }
    }
    Mix(a, samples, frames, firstFrame);
}

void PulseAppCaptureDriver::Place(Attachment& a, int64_t frames)
{
    if (a.placed && a.pos >= committed_)
        return;
    // A stream that starts (or resumes) beside others playing now joins them where their
    // sound is now.
    const int64_t now = NowUs();
    int64_t latest = committed_;
    for (const auto& [index, other] : attachments_) {
        if (other.get() != &a && other->whose == Whose::Chosen && other->placed && !other->ended
            && now - other->lastDataUs < kAppStallUs)
            latest = std::max(latest, other->pos);
    }
    a.pos = std::max(committed_, latest - frames);
    a.placed = true;
}

void PulseAppCaptureDriver::Mix(Attachment& a, const int16_t* samples, int64_t frames, int64_t firstFrame)
{
    Place(a, frames);
    for (int64_t done = 0; done < frames;) {
        const int64_t n = std::min(frames - done, mixFrames_ / 2);
        // A stream this far ahead of another that still sends: the mix waits no longer.
        if (a.pos + n > committed_ + mixFrames_)
            CommitTo(a.pos + n - mixFrames_);
        const int16_t* src = samples + done * kChannels;
        for (int64_t i = 0; i < n;) {
            const int64_t slot = (a.pos + i) % mixFrames_;
            const int64_t piece = std::min(n - i, mixFrames_ - slot);
            int32_t* to = mix_.data() + slot * kChannels;
            const int16_t* from = src + i * kChannels;
            for (int64_t k = 0; k < piece * int64_t(kChannels); ++k)
                to[k] += from[k];
            i += piece;
        }
        bool extended = false;
        for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
            if (it->attachment == &a) {
                if (it->end == a.pos) {
                    it->end += n;
                    extended = true;
                }
                break;
            }
        }
        // A full book (never with a few streams) passes the oldest on first.
        if (!extended && segments_.size() == segments_.capacity())
            CommitTo(segments_.front().end);
        if (!extended) {
            segments_.push_back({a.pos, a.pos + n, &a, firstFrame + done});
            ArmTidy();
        }
        a.pos += n;
        done += n;
    }
}

void PulseAppCaptureDriver::AfterDeliveries()
{
    // The seconds to keep may have changed (the options dialog): the ring follows.
    if (keptSeconds_)
        FollowKeptSeconds();
    Commit(NowUs());
}

// The mix is passed on as far as every chosen stream that plays has written: with one
// stream, at once; a paused or finished stream is not waited for.
void PulseAppCaptureDriver::Commit(int64_t nowUs)
{
    if (!ring_ || mixFrames_ == 0)
        return;
    bool anyLive = false;
    int64_t minLive = INT64_MAX;
    int64_t maxPos = committed_;
    auto look = [&](const Attachment& a) {
        if (a.whose != Whose::Chosen || !a.placed)
            return;
        maxPos = std::max(maxPos, a.pos);
        if (!a.ended && nowUs - a.lastDataUs < kAppStallUs) {
            anyLive = true;
            minLive = std::min(minLive, a.pos);
        }
    };
    for (const auto& [index, a] : attachments_)
        look(*a);
    for (const auto& a : finished_)
        look(*a);
    CommitTo(anyLive ? minLive : maxPos);
}

void PulseAppCaptureDriver::CommitTo(int64_t target)
{
    if (target <= committed_)
        return;
    cuts_.clear();
    cuts_.push_back(committed_);
    cuts_.push_back(target);
    for (const Segment& s : segments_) {
        if (s.start > committed_ && s.start < target)
            cuts_.push_back(s.start);
        if (s.end > committed_ && s.end < target)
            cuts_.push_back(s.end);
    }
    std::sort(cuts_.begin(), cuts_.end());
    cuts_.erase(std::unique(cuts_.begin(), cuts_.end()), cuts_.end());
    for (size_t i = 0; i + 1 < cuts_.size(); ++i) {
        const int64_t from = cuts_[i];
        const int64_t to = cuts_[i + 1];
        // Of the streams whose sound is here, the one connected longest tells the time.
        const Segment* owner = nullptr;
        for (const Segment& s : segments_) {
            if (s.start <= from && s.end >= to && (!owner || s.attachment->order < owner->attachment->order))
                owner = &s;
        }
        if (owner)
            EmitRun(from, to, *owner, OwnerId(*owner->attachment));
        for (int64_t f = from; f < to;) {
            const int64_t slot = f % mixFrames_;
            const int64_t piece = std::min(to - f, mixFrames_ - slot);
            std::fill_n(mix_.data() + slot * kChannels, size_t(piece) * kChannels, 0);
            f += piece;
        }
    }
    committed_ = target;
    segments_.erase(std::remove_if(segments_.begin(), segments_.end(),
                                   [this](const Segment& s) { return s.end <= committed_; }),
                    segments_.end());
}

void PulseAppCaptureDriver::EmitRun(int64_t from, int64_t to, const Segment& owner, int32_t streamId)
{
    const int64_t frames = to - from;
    auto* out = reinterpret_cast<int16_t*>(emitted_.data());
    for (int64_t f = 0; f < frames; ++f) {
        const size_t at = size_t((from + f) % mixFrames_) * kChannels;
        out[2 * f] = int16_t(std::clamp<int32_t>(mix_[at], INT16_MIN, INT16_MAX));
        out[2 * f + 1] = int16_t(std::clamp<int32_t>(mix_[at + 1], INT16_MIN, INT16_MAX));
    }
    std::optional<int64_t> atUs;
    const Attachment& a = *owner.attachment;
    if (a.originUs)
        atUs = *a.originUs + (owner.firstFrame + (from - owner.start)) * 1'000'000 / int64_t(rate_);
    Write(streamId, emitted_.data(), frames, atUs);
}

void PulseAppCaptureDriver::Write(int32_t streamId, const uint8_t* data, int64_t frames, std::optional<int64_t> atUs)
{
    // The time line runs on where the sound's time does; a new stretch only where not.
    if (atUs) {
        const int64_t expected = baseUs_ + timeline_ * 1'000'000 / int64_t(rate_);
        if (std::abs(expected - *atUs) >= 2000) {
            const int64_t sinceBase = *atUs - baseUs_;
            timeline_ = sinceBase * int64_t(rate_) / 1'000'000;
        }
    }
    ring_->Write(streamId, data, size_t(frames), timeline_);
    timeline_ += frames;
}

// Frees what ended: streams closed in their own callbacks, and streams whose sound is all
// passed on; passes on what a stalled stream held up. On the loop's thread, outside any
// stream's callback.
void PulseAppCaptureDriver::Collect()
{
    if (handle_ == 0)
        return;
    retired_.clear();
    const int64_t now = NowUs();
    bool changed = false;
    for (auto it = attachments_.begin(); it != attachments_.end();) {
        Attachment& a = *it->second;
        const bool gone = a.ended || (a.removed && now - std::max(a.lastDataUs, a.removedUs) > kAppRemovedGraceUs);
        if (gone) {
            a.ended = true;
            changed = true;
            if (a.stream)
                retired_.push_back(std::move(a.stream));
            finished_.push_back(std::move(it->second));
            it = attachments_.erase(it);
        } else {
            ++it;
        }
    }
    Commit(now);
    finished_.erase(std::remove_if(finished_.begin(), finished_.end(),
                                   [this](const std::unique_ptr<Attachment>& a) {
                                       return std::none_of(segments_.begin(), segments_.end(),
                                                           [&](const Segment& s) { return s.attachment == a.get(); });
                                   }),
                    finished_.end());
    if (changed) {
        PublishChosen();
        HoldSinkLatencies();
    }
}

void PulseAppCaptureDriver::PublishChosen()
{
    size_t n = 0;
    for (const auto& [index, a] : attachments_)
        if (a->whose == Whose::Chosen && !a->ended && n < kChosenSlots)
            chosenNow_[n++].store(index, std::memory_order_relaxed);
    for (; n < kChosenSlots; ++n)
        chosenNow_[n].store(PA_INVALID_INDEX, std::memory_order_relaxed);
}

CaptureRing* PulseAppCaptureDriver::AcquireRing()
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

bool PulseAppCaptureDriver::GetDriverAudioData(DriverHandleType handle, DriverAudioBlock* block)
{
    std::lock_guard reader(readerMutex_);
    if (handle == 0 || handle != handle_)
        return false;
    CaptureRing* ring = AcquireRing();
    if (!ring) {
        ReleaseRing();
        return false;
    }
    const auto run = ring->Take(&readFrame_, delivered_.data(), kAppMaxPollBytes / kFrameBytes, keepFrames_.load(), &lostFrames_);
    ReleaseRing();
    lastBlockAtUs_.reset();
    if (!run)
        return false;
    lastBlockAtUs_ = baseUs_ + run->monitorFrame * 1'000'000 / int64_t(rate_);
    block->channels = int32_t(kChannels);
    block->bitsPerSample = 16;
    block->sampleRate = int32_t(rate_);
    block->streamId = run->streamId;
    block->byteCount = int32_t(run->frames * kFrameBytes);
    block->data = delivered_.data();
    return true;
}

void PulseAppCaptureDriver::DiscardPendingAudio(DriverHandleType handle)
{
    std::lock_guard reader(readerMutex_);
    if (handle == 0 || handle != handle_)
        return;
    if (CaptureRing* ring = AcquireRing())
        readFrame_ = std::max(readFrame_, ring->Written());
    ReleaseRing();
    lastBlockAtUs_.reset();
}

void PulseAppCaptureDriver::SetKeptSeconds(std::function<int32_t()> seconds)
{
    std::lock_guard reader(readerMutex_);
    PulseConnection::Lock lock(connection_);
    keptSeconds_ = std::move(seconds);
    if (ring_)
        FollowKeptSeconds();
}

// The usual backlog, or the seconds asked to be kept and a margin when that is more.
size_t PulseAppCaptureDriver::KeepFrames() const
{
    const int32_t kept = keptSeconds_ ? std::clamp<int32_t>(keptSeconds_(), 0, 3600) : 0;
    const int64_t ms = kept > 0 ? std::max<int64_t>(kAppBacklogMs, int64_t{kept} * 1000 + kAppKeptMarginMs) : kAppBacklogMs;
    return size_t(rate_) * size_t(ms) / 1000;
}

// Under the main loop lock (the loop's thread, or the owner's with the lock).
void PulseAppCaptureDriver::FollowKeptSeconds()
{
    if (retiredRing_ && reading_.load(std::memory_order_seq_cst) != retiredRing_.get())
        retiredRing_.reset();
    const size_t keep = KeepFrames();
    if (keep > ring_->capacity() && !retiredRing_) {
        // A setting changed: the one allocation, and only then.
        auto larger = std::make_unique<CaptureRing>(*ring_, keep);
        current_.store(larger.get(), std::memory_order_seq_cst);
        retiredRing_ = std::move(ring_);
        ring_ = std::move(larger);
    }
    keepFrames_ = std::min(keep, ring_->capacity());
}

std::optional<int64_t> PulseAppCaptureDriver::LastBlockSoundAtUs(DriverHandleType handle)
{
    std::lock_guard reader(readerMutex_);
    if (handle == 0 || handle != handle_)
        return std::nullopt;
    return lastBlockAtUs_;
}

std::vector<PlaybackStreamInfo> PulseAppCaptureDriver::PlaybackStreams(DriverHandleType handle)
{
    if (handle == 0 || handle != handle_ || !connection_.Ready())
        return {};
    std::array<uint32_t, kChosenSlots> chosen;
    for (size_t i = 0; i < kChosenSlots; ++i)
        chosen[i] = chosenNow_[i].load(std::memory_order_relaxed);
    return mirror_.PlaybackStreams([&](const SinkInputInfo& input) {
        return input.index != PA_INVALID_INDEX && std::find(chosen.begin(), chosen.end(), input.index) != chosen.end();
    });
}

} // namespace tarnwick::pulse
