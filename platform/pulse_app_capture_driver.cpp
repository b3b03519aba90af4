#include "platform/pulse_app_capture_driver.h"

#include "platform/pulse_connection.h"

#include <algorithm>
#include <set>

#include <unistd.h>

namespace tarnwick::pulse {

namespace {

constexpr uint32_t kChannels = 2;
constexpr uint32_t kFrameBytes = kChannels * 2; // S16LE
// The backlog kept while nobody polls, as for the virtual device.
constexpr int kAppBacklogMs = 4000;
constexpr int kAppKeptMarginMs = 3000;
constexpr size_t kAppMaxPollBytes = 512 * 1024;
// Arrival-based timing, as for the virtual device's monitor.
constexpr int64_t kAppArrivalWindowUs = 5 * 1000 * 1000;
constexpr int64_t kAppArrivalGapUs = 150 * 1000;
// A removed stream whose recording does not end by itself is given up after this long.
constexpr int64_t kAppRemovedGraceUs = 1000 * 1000;

int64_t NowUs() { return int64_t(pa_rtclock_now()); }

QString Property(const pa_proplist* properties, const char* key)
{
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? FromUtf8(value) : QString();
}

PulseAppCaptureDriver::StreamFacts CopyFacts(const pa_sink_input_info& info)
{
    PulseAppCaptureDriver::StreamFacts facts;
    facts.index = info.index;
    facts.sink = info.sink;
    facts.info.streamId = int32_t(info.index);
    facts.info.processId = Property(info.proplist, PA_PROP_APPLICATION_PROCESS_ID).toLongLong();
    facts.info.processBinary = Property(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    facts.info.applicationName = Property(info.proplist, PA_PROP_APPLICATION_NAME);
    facts.iconName = Property(info.proplist, PA_PROP_APPLICATION_ICON_NAME);
    facts.ours = facts.info.processId == int64_t(getpid());
    return facts;
}

PulseAppCaptureDriver::StreamFacts FactsOf(const SinkInputInfo& input)
{
    PulseAppCaptureDriver::StreamFacts facts;
    facts.index = input.index;
    facts.sink = input.sink;
    facts.info.streamId = int32_t(input.index);
    facts.info.processId = input.processId;
    facts.info.processBinary = input.processBinary;
    facts.info.applicationName = input.applicationName;
    facts.iconName = input.iconName;
    facts.ours = input.processId == int64_t(getpid());
    return facts;
}

struct FactsRequest {
    PulseConnection* connection;
    std::vector<PulseAppCaptureDriver::StreamFacts> streams;
    bool finished = false;
};

void FactsListCallback(pa_context*, const pa_sink_input_info* info, int eol, void* userdata)
{
    auto* request = static_cast<FactsRequest*>(userdata);
    if (eol) {
        request->finished = eol > 0;
        request->connection->Signal();
        return;
    }
    request->streams.push_back(CopyFacts(*info));
}

// Every playback stream with what it is known by. Under the lock.
std::optional<std::vector<PulseAppCaptureDriver::StreamFacts>> ListFacts(PulseConnection& connection)
{
    if (!connection.ContextGood())
        return std::nullopt;
    FactsRequest request{&connection, {}};
    if (!connection.Wait(pa_context_get_sink_input_info_list(connection.context(), &FactsListCallback, &request))
        || !request.finished)
        return std::nullopt;
    std::sort(request.streams.begin(), request.streams.end(),
              [](const auto& a, const auto& b) { return a.index < b.index; });
    return std::move(request.streams);
}

struct ServerNameRequest {
    PulseConnection* connection;
    QString name;
    bool finished = false;
};

void ServerInfoCallback(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* request = static_cast<ServerNameRequest*>(userdata);
    if (info)
        request->name = FromUtf8(info->server_name);
    request->finished = true;
    request->connection->Signal();
}

// Whether the server is PipeWire's pulse server ("PulseAudio (on PipeWire 0.3.65)"). Under
// the lock.
bool OnPipeWire(PulseConnection& connection)
{
    ServerNameRequest request{&connection, {}};
    if (!connection.Wait(pa_context_get_server_info(connection.context(), &ServerInfoCallback, &request)))
        return false;
    return request.name.contains(QLatin1String("PipeWire"), Qt::CaseInsensitive);
}

} // namespace

PulseAppCaptureDriver::PulseAppCaptureDriver(PulseConnection& connection, const PulseServerMirror& mirror)
    : connection_(connection)
    , mirror_(mirror)
{
}

PulseAppCaptureDriver::~PulseAppCaptureDriver()
{
    PulseConnection::Lock lock(connection_);
    StopLocked();
}

void PulseAppCaptureDriver::SetRate(uint32_t hz)
{
    PulseConnection::Lock lock(connection_);
    requestedRate_ = std::min<uint32_t>(hz, PA_RATE_MAX);
}

bool PulseAppCaptureDriver::Chosen(const StreamFacts& facts) const
{
    return !facts.ours && AppChosen(apps_, facts.info.processBinary, facts.info.applicationName);
}

void PulseAppCaptureDriver::SetApps(const QStringList& apps)
{
    PulseConnection::Lock lock(connection_);
    apps_ = apps;
    if (handle_ == 0)
        return;
    // Streams no longer chosen stop here; the sound they gave stays in the mix.
    for (auto it = facts_.begin(); it != facts_.end();) {
        if (!Chosen(it->second)) {
            OnFacts(it->second);
            it = facts_.erase(it);
        } else {
            ++it;
        }
    }
    QueryAll();
}

std::vector<PlayingApplication> PulseAppCaptureDriver::PlayingApplications()
{
    // What the mirror holds: the options dialog opens without waiting for the server.
    const auto snapshot = mirror_.CurrentSnapshot();
    if (!snapshot)
        return {};
    std::vector<PlayingApplication> apps;
    for (const SinkInputInfo& input : snapshot->sinkInputs) {
        const StreamFacts facts = FactsOf(input);
        if (facts.ours)
            continue;
        const QString key = AppKey(facts.info.processBinary, facts.info.applicationName);
        if (key.isEmpty() || std::any_of(apps.begin(), apps.end(), [&](const PlayingApplication& a) { return a.key == key; }))
            continue;
        PlayingApplication app;
        app.key = key;
        app.name = facts.info.applicationName.isEmpty() ? key : facts.info.applicationName;
        app.binary = facts.info.processBinary;
        app.iconName = facts.iconName;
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
    PulseConnection::Lock lock(connection_);
    if (handle_ != 0 && connection_.ContextGood())
        return handle_;
    StopLocked();
    if (!connection_.ContextGood() && !connection_.EnsureReadyLocked())
        return 0;
    rate_ = requestedRate_ != 0 ? requestedRate_ : 44100;
    fragmentMs_ = OnPipeWire(connection_) ? kAppPipeWireFragmentMs : kAppFragmentMs;
    mixFrames_ = int64_t(rate_) * kAppMixMs / 1000;
    mix_.assign(size_t(mixFrames_) * kChannels, 0);
    committed_ = 0;
    backlog_ = std::make_unique<PcmBacklog>(BacklogBytes(), kFrameBytes);

    eventKey_ = connection_.AddEventHandler(PA_SUBSCRIPTION_MASK_SINK_INPUT,
        [this](pa_subscription_event_type_t type, uint32_t index) { OnServerEvent(type, index); });
    if (eventKey_ == 0) {
        StopLocked();
        return 0;
    }
    handle_ = nextHandle_;
    nextHandle_ = nextHandle_ == INT32_MAX ? 1 : nextHandle_ + 1;
    // In index order: the stream connected longest owns the sound, as on the virtual device.
    if (mirror_.Filled()) {
        for (const SinkInputInfo& input : mirror_.SinkInputs())
            OnFacts(FactsOf(input));
        return handle_;
    }
    const auto streams = ListFacts(connection_);
    if (!streams) {
        StopLocked();
        return 0;
    }
    for (const StreamFacts& facts : *streams)
        OnFacts(facts);
    return handle_;
}

void PulseAppCaptureDriver::EndDriverReadMode(DriverHandleType handle)
{
    PulseConnection::Lock lock(connection_);
    if (handle == 0 || handle != handle_)
        return;
    StopLocked();
}

void PulseAppCaptureDriver::StopLocked()
{
    handle_ = 0;
    connection_.RemoveEventHandler(eventKey_);
    eventKey_ = 0;
    for (pa_operation* op : pendingQueries_) {
        pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    pendingQueries_.clear();
    segments_.clear();
    attachments_.clear();
    finished_.clear();
    retired_.clear();
    facts_.clear();
    mix_.clear();
    mixFrames_ = 0;
    committed_ = 0;
    backlog_.reset();
    backlogFrames_ = 0;
    anchors_.clear();
    lastBlockAtUs_.reset();
}

void PulseAppCaptureDriver::Keep(pa_operation* op)
{
    if (op)
        pendingQueries_.push_back(op);
}

void PulseAppCaptureDriver::QueryAll()
{
    if (connection_.ContextGood())
        Keep(pa_context_get_sink_input_info_list(connection_.context(), &InfoCallback, this));
}

void PulseAppCaptureDriver::OnServerEvent(pa_subscription_event_type_t type, uint32_t index)
{
    if (handle_ == 0)
        return;
    switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
    case PA_SUBSCRIPTION_EVENT_NEW:
        // Recording starts before we know whose stream it is: asking first would lose the
        // stream's first sound. A stream of another application is let go once we know.
        if (!apps_.isEmpty() && attachments_.find(index) == attachments_.end())
            Attach(index, Whose::Unknown);
        [[fallthrough]];
    case PA_SUBSCRIPTION_EVENT_CHANGE:
        if (pa_operation* op = pa_context_get_sink_input_info(connection_.context(), index, &InfoCallback, this))
            pendingQueries_.push_back(op);
        break;
    case PA_SUBSCRIPTION_EVENT_REMOVE: {
        facts_.erase(index);
        auto it = attachments_.find(index);
        if (it == attachments_.end())
            break;
        Attachment& a = *it->second;
        a.removed = true;
        if (a.whose != Whose::Chosen)
            attachments_.erase(it);
        break;
    }
    default:
        break;
    }
}

void PulseAppCaptureDriver::InfoCallback(pa_context*, const pa_sink_input_info* info, int eol, void* userdata)
{
    auto* self = static_cast<PulseAppCaptureDriver*>(userdata);
    if (eol) {
        // Finished queries go; the one in its callback is finished by now. A stream that
        // vanished before we asked ends its query with an error: its removal does the rest.
        for (auto it = self->pendingQueries_.begin(); it != self->pendingQueries_.end();) {
            if (pa_operation_get_state(*it) != PA_OPERATION_RUNNING) {
                pa_operation_unref(*it);
                it = self->pendingQueries_.erase(it);
            } else {
                ++it;
            }
        }
        return;
    }
    if (self->handle_ != 0)
        self->OnFacts(CopyFacts(*info));
}

void PulseAppCaptureDriver::OnFacts(const StreamFacts& facts)
{
    const bool chosen = Chosen(facts);
    if (chosen)
        facts_[facts.index] = facts;
    else
        facts_.erase(facts.index);
    auto it = attachments_.find(facts.index);
    if (it == attachments_.end()) {
        if (chosen)
            Attach(facts.index, Whose::Chosen);
        return;
    }
    Attachment& a = *it->second;
    if (chosen) {
        if (a.whose == Whose::Unknown) {
            a.whose = Whose::Chosen;
            if (!a.held.empty()) {
                const int64_t frames = int64_t(a.held.size() / kFrameBytes);
                Mix(a, reinterpret_cast<const int16_t*>(a.held.data()), frames, a.frames - frames);
                a.held.clear();
                a.held.shrink_to_fit();
                Commit(NowUs());
            }
        }
        return;
    }
    if (a.whose == Whose::Chosen) {
        // No longer chosen: what it gave is in the mix; nothing more comes.
        a.ended = true;
        if (a.stream) {
            pa_stream_set_state_callback(a.stream.get(), nullptr, nullptr);
            pa_stream_set_read_callback(a.stream.get(), nullptr, nullptr);
            retired_.push_back(std::move(a.stream));
        }
        finished_.push_back(std::move(it->second));
        attachments_.erase(it);
        Commit(NowUs());
        return;
    }
    attachments_.erase(it);
}

PulseAppCaptureDriver::Attachment* PulseAppCaptureDriver::Attach(uint32_t index, Whose whose)
{
    auto a = std::make_unique<Attachment>();
    a->driver = this;
    a->sinkInput = index;
    a->order = nextOrder_++;
    a->whose = whose;
    a->attachedUs = NowUs();
    if (!Connect(*a))
        return nullptr;
    Attachment* raw = a.get();
    attachments_[index] = std::move(a);
    return raw;
}

bool PulseAppCaptureDriver::Connect(Attachment& a)
{
    if (!connection_.ContextGood())
        return false;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, rate_, uint8_t(kChannels)};
    ProplistPtr props(pa_proplist_new());
    pa_proplist_sets(props.get(), kPinnedProperty, "1");
    StreamPtr stream = NewStream(connection_.context(), "Tarnwick recording of an application", spec, props.get());
    if (!stream)
        return false;
    // The server records this one playback stream as the sink it plays on renders it, on
    // that sink's monitor (it picks the monitor itself, also after a move).
    if (pa_stream_set_monitor_stream(stream.get(), a.sinkInput) < 0)
        return false;
    pa_stream_set_state_callback(stream.get(), &StreamStateCallback, &a);
    pa_stream_set_read_callback(stream.get(), &ReadCallback, &a);
    const auto fragmentBytes = uint32_t(pa_usec_to_bytes(uint64_t(fragmentMs_) * PA_USEC_PER_MSEC, &spec));
    const pa_buffer_attr attr = RecordBufferAttr(fragmentBytes);
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream.get(), nullptr, &attr, flags) < 0)
        return false;
    a.stream = std::move(stream);
    return true;
}

void PulseAppCaptureDriver::StreamStateCallback(pa_stream* s, void* userdata)
{
    auto* a = static_cast<Attachment*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        a->driver->OnStreamEnded(*a);
}

void PulseAppCaptureDriver::OnStreamEnded(Attachment& a)
{
    if (a.stream) {
        // Inside its own callback: the stream is freed later, and hears nothing more.
        pa_stream_set_state_callback(a.stream.get(), nullptr, nullptr);
        pa_stream_set_read_callback(a.stream.get(), nullptr, nullptr);
        retired_.push_back(std::move(a.stream));
    }
    // PulseAudio ends such a recording when its stream starts moving to another sink:
    // attach again at once, on the sink it plays on now.
    if (handle_ != 0 && !a.removed && a.whose != Whose::Other && a.reattachTries < kAppMaxReattach) {
        ++a.reattachTries;
        if (Connect(a))
            return;
    }
    a.ended = true;
    Commit(NowUs());
}

void PulseAppCaptureDriver::ReadCallback(pa_stream* s, size_t, void* userdata)
{
    auto* a = static_cast<Attachment*>(userdata);
    PulseAppCaptureDriver* self = a->driver;
    while (pa_stream_readable_size(s) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
            break;
        if (data) {
            self->OnData(*a, static_cast<const uint8_t*>(data), bytes - bytes % kFrameBytes);
        } else {
            // A hole is sound the server lost: the time goes on, as silence.
            static const std::vector<uint8_t> zeros(64 * 1024, 0);
            for (size_t done = 0; done < bytes;) {
                const size_t n = std::min(zeros.size(), bytes - done);
                self->OnData(*a, zeros.data(), n - n % kFrameBytes);
                done += n;
            }
        }
        pa_stream_drop(s);
    }
    // A frame arrives after the sink rendered it, never before: the earliest origin the last
    // few seconds' arrivals imply is the truest.
    const int64_t now = NowUs();
    const int64_t origin = now - a->frames * 1'000'000 / int64_t(self->rate_);
    if (a->originUs && origin > *a->originUs + kAppArrivalGapUs)
        a->arrivals.clear(); // a pause: the frames counted before no longer tell the time
    while (!a->arrivals.empty() && a->arrivals.back().second >= origin)
        a->arrivals.pop_back();
    a->arrivals.emplace_back(now, origin);
    while (a->arrivals.size() > 1 && now - a->arrivals.front().first > kAppArrivalWindowUs)
        a->arrivals.pop_front();
    a->originUs = a->arrivals.front().second;
    self->Commit(now);
}

void PulseAppCaptureDriver::OnData(Attachment& a, const uint8_t* data, size_t bytes)
{
    if (bytes == 0)
        return;
    const int64_t frames = int64_t(bytes / kFrameBytes);
    a.lastDataUs = NowUs();
    a.reattachTries = 0;
    if (a.whose == Whose::Chosen) {
        Mix(a, reinterpret_cast<const int16_t*>(data), frames, a.frames);
    } else if (a.whose == Whose::Unknown) {
        const size_t cap = size_t(rate_) * kFrameBytes * kAppHeldMs / 1000;
        a.held.insert(a.held.end(), data, data + bytes);
        if (a.held.size() > cap)
            a.held.erase(a.held.begin(), a.held.begin() + long(a.held.size() - cap));
    }
    a.frames += frames;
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
    if (mixFrames_ == 0 || frames <= 0)
        return;
    Place(a, frames);
    for (int64_t done = 0; done < frames;) {
        const int64_t n = std::min(frames - done, mixFrames_ / 2);
        // A stream this far ahead of another that still sends: the mix waits no longer.
        if (a.pos + n > committed_ + mixFrames_)
            CommitTo(a.pos + n - mixFrames_);
        const int16_t* src = samples + done * kChannels;
        for (int64_t i = 0; i < n; ++i) {
            const size_t at = size_t((a.pos + i) % mixFrames_) * kChannels;
            mix_[at] += src[2 * i];
            mix_[at + 1] += src[2 * i + 1];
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
        if (!extended)
            segments_.push_back({a.pos, a.pos + n, &a, firstFrame + done});
        a.pos += n;
        done += n;
    }
}

// The mix is passed on as far as every chosen stream that plays has written: with one
// stream, at once; a paused or finished stream is not waited for.
void PulseAppCaptureDriver::Commit(int64_t nowUs)
{
    if (!backlog_ || mixFrames_ == 0)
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
    std::vector<int64_t> cuts{committed_, target};
    for (const Segment& s : segments_) {
        if (s.start > committed_ && s.start < target)
            cuts.push_back(s.start);
        if (s.end > committed_ && s.end < target)
            cuts.push_back(s.end);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    // As on the virtual device, the chosen stream connected longest owns the sound while it
    // is there, even where another one alone has sound (it may have paused, or its sound may
    // come a moment later): a second stream beside it never starts a track of its own.
    const Attachment* eldest = nullptr;
    for (const auto& [index, a] : attachments_)
        if (a->whose == Whose::Chosen && !a->ended && !a->removed && (!eldest || a->order < eldest->order))
            eldest = a.get();
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const int64_t from = cuts[i];
        const int64_t to = cuts[i + 1];
        // Of the streams whose sound is here, the one connected longest tells the time.
        const Segment* owner = nullptr;
        for (const Segment& s : segments_) {
            if (s.start <= from && s.end >= to && (!owner || s.attachment->order < owner->attachment->order))
                owner = &s;
        }
        if (owner) {
            const Attachment* id = eldest && eldest->order < owner->attachment->order ? eldest : owner->attachment;
            EmitRun(from, to, *owner, int32_t(id->sinkInput));
        }
        for (int64_t f = from; f < to; ++f) {
            const size_t at = size_t(f % mixFrames_) * kChannels;
            mix_[at] = 0;
            mix_[at + 1] = 0;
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
    emitted_.resize(size_t(frames) * kFrameBytes);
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
    // A new anchor only where the time does not run on from the last one.
    bool continues = false;
    if (!anchors_.empty() && anchors_.back().atUs && atUs) {
        const int64_t expected = *anchors_.back().atUs
            + int64_t(backlogFrames_ - anchors_.back().backlogFrame) * 1'000'000 / int64_t(rate_);
        continues = std::abs(expected - *atUs) < 2000;
    }
    if (!continues)
        anchors_.push_back({backlogFrames_, atUs});
    backlog_->Append(streamId, emitted_.data(), emitted_.size());
    backlogFrames_ += uint64_t(frames);
    // Anchors of sound the backlog dropped are of no more use.
    const uint64_t oldest = backlogFrames_ - backlog_->size() / kFrameBytes;
    while (anchors_.size() > 1 && anchors_[1].backlogFrame <= oldest)
        anchors_.pop_front();
}

// Frees what ended: streams closed in their own callbacks, and streams whose sound is all
// passed on. Not from a callback.
void PulseAppCaptureDriver::Collect()
{
    retired_.clear();
    const int64_t now = NowUs();
    for (auto it = attachments_.begin(); it != attachments_.end();) {
        Attachment& a = *it->second;
        const bool gone = a.ended || (a.removed && now - std::max(a.lastDataUs, int64_t(0)) > kAppRemovedGraceUs);
        if (gone) {
            a.ended = true;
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
}

bool PulseAppCaptureDriver::GetDriverAudioData(DriverHandleType handle, DriverAudioBlock* block)
{
    PulseConnection::Lock lock(connection_);
    if (handle == 0 || handle != handle_ || !backlog_)
        return false;
    Collect();
    const uint64_t takeFrame = backlogFrames_ - backlog_->size() / kFrameBytes;
    const auto id = backlog_->TakeRun(&delivered_, kAppMaxPollBytes);
    if (!id)
        return false;
    while (anchors_.size() > 1 && anchors_[1].backlogFrame <= takeFrame)
        anchors_.pop_front();
    lastBlockAtUs_.reset();
    if (!anchors_.empty() && anchors_.front().atUs && anchors_.front().backlogFrame <= takeFrame)
        lastBlockAtUs_ = *anchors_.front().atUs
            + int64_t(takeFrame - anchors_.front().backlogFrame) * 1'000'000 / int64_t(rate_);
    block->channels = int32_t(kChannels);
    block->bitsPerSample = 16;
    block->sampleRate = int32_t(rate_);
    block->streamId = *id;
    block->byteCount = int32_t(delivered_.size());
    block->data = delivered_.data();
    return true;
}

void PulseAppCaptureDriver::DiscardPendingAudio(DriverHandleType handle)
{
    PulseConnection::Lock lock(connection_);
    if (handle == 0 || handle != handle_ || !backlog_)
        return;
    backlog_->Clear();
    lastBlockAtUs_.reset();
}

void PulseAppCaptureDriver::SetKeptSeconds(std::function<int32_t()> seconds)
{
    PulseConnection::Lock lock(connection_);
    keptSeconds_ = std::move(seconds);
    if (backlog_)
        backlog_->SetCapacity(BacklogBytes());
}

size_t PulseAppCaptureDriver::BacklogBytes() const
{
    const int32_t kept = keptSeconds_ ? std::clamp<int32_t>(keptSeconds_(), 0, 3600) : 0;
    const int64_t ms = kept > 0 ? std::max<int64_t>(kAppBacklogMs, int64_t{kept} * 1000 + kAppKeptMarginMs) : kAppBacklogMs;
    return size_t(rate_) * kFrameBytes * size_t(ms) / 1000;
}

std::optional<int64_t> PulseAppCaptureDriver::LastBlockSoundAtUs(DriverHandleType handle)
{
    PulseConnection::Lock lock(connection_);
    if (handle == 0 || handle != handle_)
        return std::nullopt;
    return lastBlockAtUs_;
}

std::vector<PlaybackStreamInfo> PulseAppCaptureDriver::PlaybackStreams(DriverHandleType handle)
{
    PulseConnection::Lock lock(connection_);
    if (handle == 0 || handle != handle_)
        return {};
    std::set<uint32_t> chosen;
    std::set<uint32_t> sinks;
    for (const auto& [index, a] : attachments_) {
        if (a->whose == Whose::Chosen && !a->ended) {
            chosen.insert(index);
            if (auto f = facts_.find(index); f != facts_.end() && f->second.sink != PA_INVALID_INDEX)
                sinks.insert(f->second.sink);
        }
    }
    return mirror_.PlaybackStreams(
        [&](const SinkInputInfo& input) { return chosen.count(input.index) && sinks.count(input.sink); });
}

} // namespace tarnwick::pulse
