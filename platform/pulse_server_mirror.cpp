#include "platform/pulse_server_mirror.h"

#include <algorithm>

#include <sys/time.h>

namespace tarnwick::pulse {

namespace {

// Takes the server's record of an object into the one held with its index (`update`, which
// says whether anything changed), or inserts a new one in index order. True when anything
// changed.
template <typename T, typename Info>
bool Take(std::vector<T>& items, const Info& info, bool (*update)(T&, const Info&))
{
    const auto it = std::lower_bound(items.begin(), items.end(), info.index,
        [](const T& a, uint32_t index) { return a.index < index; });
    if (it != items.end() && it->index == info.index)
        return update(*it, info);
    T item;
    update(item, info);
    items.insert(it, std::move(item));
    return true;
}

template <typename T>
bool Erase(std::vector<T>& items, uint32_t index)
{
    const auto it = std::lower_bound(items.begin(), items.end(), index,
        [](const T& a, uint32_t i) { return a.index < i; });
    if (it == items.end() || it->index != index)
        return false;
    items.erase(it);
    return true;
}

template <typename T>
T* Find(std::vector<T>& items, uint32_t index)
{
    const auto it = std::lower_bound(items.begin(), items.end(), index,
        [](const T& a, uint32_t i) { return a.index < i; });
    return it != items.end() && it->index == index ? &*it : nullptr;
}

constexpr auto kMask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
    | PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SERVER);

} // namespace

PulseServerMirror::PulseServerMirror(PulseConnection& connection)
    : connection_(connection)
    , latencySlots_(new LatencySlot[kLatencySlots])
    , snapshot_(std::make_shared<Snapshot>()) // never made const: it may become a spare
{
}

PulseServerMirror::~PulseServerMirror()
{
    PulseConnection::Lock lock(connection_);
    connection_.RemoveReadyHandler(readyKey_);
    connection_.RemoveEventHandler(eventKey_);
    CancelAll();
}

void PulseServerMirror::CancelAll()
{
    for (OperationGuard& op : pending_)
        op.Cancel();
    pending_.clear();
    outstanding_ = 0;
    latencyQuery_.Cancel();
    if (refreshTimer_ && connection_.mainloop()) {
        pa_threaded_mainloop_get_api(connection_.mainloop())->time_free(refreshTimer_);
        refreshTimer_ = nullptr;
    }
}

bool PulseServerMirror::StartLocked()
{
    if (!connection_.EnsureReadyLocked())
        return false;
    if (eventKey_ == 0) {
        eventKey_ = connection_.AddEventHandler(kMask,
            [this](pa_subscription_event_type_t type, uint32_t index) { OnServerEvent(type, index); });
    }
    // Fills at once, and again after every reconnect.
    if (readyKey_ == 0)
        readyKey_ = connection_.AddReadyHandler([this] { OnConnected(); });
    return eventKey_ != 0 && (Filled() || SyncLocked());
}

void PulseServerMirror::OnConnected()
{
    // A new server (or the same one again): what the old one had means nothing now.
    CancelAll();
    filled_ = false;
    sinks_.clear();
    sources_.clear();
    const std::vector<SinkInputInfo> gone = std::move(sinkInputs_);
    sinkInputs_.clear();
    for (const SinkInputInfo& input : gone)
        NotifySinkInput(input.index, nullptr);
    defaultSink_.clear();
    defaultSource_.clear();
    pa_context* c = connection_.context();
    const uint64_t generation = connection_.Generation();
    const bool asked = Ask(pa_context_get_sink_info_list(c, &SinkCallback, this))
        && Ask(pa_context_get_source_info_list(c, &SourceCallback, this))
        && Ask(pa_context_get_sink_input_info_list(c, &SinkInputCallback, this))
        && Ask(pa_context_get_server_info(c, &ServerCallback, this));
    if (asked && connection_.WaitUntil([this] { return outstanding_ == 0; })) {
        filled_ = true;
        filledGeneration_ = generation;
    }
    Publish();
}

bool PulseServerMirror::SyncLocked()
{
    if (!connection_.EnsureReadyLocked())
        return false;
    if (!Filled())
        OnConnected();
    if (!Filled())
        return false;
    // The server sends the events of every change it made before it answers a request that
    // came after them; the queries those events started are answered before this one.
    if (!Ask(pa_context_get_server_info(connection_.context(), &ServerCallback, this)))
        return false;
    return connection_.WaitUntil([this] { return outstanding_ == 0; });
}

bool PulseServerMirror::Ask(pa_operation* op)
{
    if (!op)
        return false;
    // Finished queries go here, not in their callbacks: an operation still counts as running
    // while its callback runs.
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [](const OperationGuard& g) { return !g.Running(); }),
        pending_.end());
    pending_.emplace_back(op);
    ++outstanding_;
    return true;
}

void PulseServerMirror::Answered()
{
    if (outstanding_ > 0)
        --outstanding_;
    connection_.Signal();
}

void PulseServerMirror::OnServerEvent(pa_subscription_event_type_t type, uint32_t index)
{
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    pa_context* c = connection_.context();
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SINK:
        if (removed)
            Erase(sinks_, index);
        else
            Ask(pa_context_get_sink_info_by_index(c, index, &SinkCallback, this));
        if (removed)
            Publish();
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        if (removed)
            Erase(sources_, index);
        else
            Ask(pa_context_get_source_info_by_index(c, index, &SourceCallback, this));
        break;
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
        if (removed) {
            if (Erase(sinkInputs_, index)) {
                Publish();
                NotifySinkInput(index, nullptr);
            }
        } else {
            if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW)
                NotifyAppeared(index);
            Ask(pa_context_get_sink_input_info(c, index, &SinkInputCallback, this));
        }
        break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
        Ask(pa_context_get_server_info(c, &ServerCallback, this));
        break;
    default:
        break;
    }
}

const SinkInfo* PulseServerMirror::Sink(uint32_t index) const
{
    return Find(const_cast<std::vector<SinkInfo>&>(sinks_), index);
}

void PulseServerMirror::Publish()
{
    // A snapshot no reader holds any more is filled again: its lists keep their room and the
    // names are shared, so that publishing a change of numbers allocates nothing.
    std::shared_ptr<Snapshot> next;
    for (std::shared_ptr<Snapshot>& spare : spares_) {
        if (spare && spare.use_count() == 1) {
            next = std::move(spare);
            // Orders this thread's writes after the last reader's, which released it.
            std::atomic_thread_fence(std::memory_order_acquire);
            break;
        }
    }
    if (!next)
        next = std::make_shared<Snapshot>();
    next->sinkInputs = sinkInputs_;
    next->sinkLatencyUs.clear();
    for (const SinkInfo& sink : sinks_)
        next->sinkLatencyUs.emplace_back(sink.index, sink.latencyUs);
    // Out of the atomic, the old snapshot gains no new reader: it becomes a spare.
    std::shared_ptr<const Snapshot> old = snapshot_.exchange(std::move(next));
    for (std::shared_ptr<Snapshot>& spare : spares_) {
        if (!spare) {
            spare = std::const_pointer_cast<Snapshot>(std::move(old));
            break;
        }
    }
}

uint64_t PulseServerMirror::AddSinkInputListener(SinkInputListener listener)
{
    const uint64_t key = nextListenerKey_++;
    listeners_.emplace_back(key, std::move(listener));
    return key;
}

uint64_t PulseServerMirror::AddSinkInputAppearedListener(std::function<void(uint32_t index)> appeared)
{
    const uint64_t key = nextListenerKey_++;
    appearedListeners_.emplace_back(key, std::move(appeared));
    return key;
}

void PulseServerMirror::RemoveSinkInputListener(uint64_t key)
{
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [key](const auto& l) { return l.first == key; }),
        listeners_.end());
    appearedListeners_.erase(std::remove_if(appearedListeners_.begin(), appearedListeners_.end(),
                                 [key](const auto& l) { return l.first == key; }),
        appearedListeners_.end());
}

void PulseServerMirror::NotifyAppeared(uint32_t index)
{
    // As NotifySinkInput: each looked up afresh, since a call may remove a listener.
    uint64_t keys[8];
    const size_t count = std::min<size_t>(appearedListeners_.size(), 8);
    for (size_t i = 0; i < count; ++i)
        keys[i] = appearedListeners_[i].first;
    for (size_t k = 0; k < count; ++k) {
        const auto it = std::find_if(appearedListeners_.begin(), appearedListeners_.end(),
            [&](const auto& l) { return l.first == keys[k]; });
        if (it != appearedListeners_.end()) {
            const auto listener = it->second;
            listener(index);
        }
    }
}

void PulseServerMirror::NotifySinkInput(uint32_t index, const SinkInputInfo* input)
{
    // A listener may remove itself (or another): each is looked up afresh by its key. Few
    // listeners: the keys fit on the stack.
    uint64_t keys[8];
    const size_t count = std::min<size_t>(listeners_.size(), 8);
    for (size_t i = 0; i < count; ++i)
        keys[i] = listeners_[i].first;
    for (size_t k = 0; k < count; ++k) {
        const auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.first == keys[k]; });
        if (it != listeners_.end()) {
            const SinkInputListener listener = it->second; // the call may remove it
            listener(index, input);
        }
    }
}

std::vector<PlaybackStreamInfo> PulseServerMirror::PlaybackStreams(const std::function<bool(const SinkInputInfo&)>& wanted) const
{
    const auto snapshot = CurrentSnapshot();
    std::vector<PlaybackStreamInfo> streams;
    if (!snapshot)
        return streams;
    for (const SinkInputInfo& input : snapshot->sinkInputs) {
        if (!wanted(input))
            continue;
        PlaybackStreamInfo stream;
        stream.streamId = int32_t(input.index);
        stream.processId = input.processId;
        stream.processBinary = input.processBinary;
        stream.applicationName = input.applicationName;
        stream.latencyUs = RefreshedLatencyUs(input.index).value_or(input.latencyUs);
        if (stream.latencyUs == 0)
            for (const auto& [sink, latency] : snapshot->sinkLatencyUs)
                if (sink == input.sink)
                    stream.latencyUs = latency;
        streams.push_back(std::move(stream));
    }
    return streams;
}

std::optional<int64_t> PulseServerMirror::RefreshedLatencyUs(uint32_t index) const
{
    for (size_t i = 0; i < kLatencySlots; ++i) {
        if (latencySlots_[i].index.load(std::memory_order_acquire) == index)
            return latencySlots_[i].latencyUs.load(std::memory_order_relaxed);
    }
    return std::nullopt;
}

void PulseServerMirror::ScheduleLatencyRefresh()
{
    if (refreshTimer_ || !connection_.mainloop())
        return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_.mainloop());
    timeval at;
    pa_timeval_add(pa_gettimeofday(&at), pa_usec_t(kLatencyRefreshMs) * PA_USEC_PER_MSEC);
    refreshTimer_ = api->time_new(api, &at, &RefreshTimerCallback, this);
}

void PulseServerMirror::RefreshTimerCallback(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* userdata)
{
    auto* self = static_cast<PulseServerMirror*>(userdata);
    if (self->sinkInputs_.empty() || !self->connection_.ContextGood()) {
        api->time_free(e);
        self->refreshTimer_ = nullptr;
        return;
    }
    if (!self->latencyQuery_.Running()) {
        self->latencyQuery_ = OperationGuard(
            pa_context_get_sink_input_info_list(self->connection_.context(), &LatencyCallback, self));
    }
    timeval at;
    pa_timeval_add(pa_gettimeofday(&at), pa_usec_t(kLatencyRefreshMs) * PA_USEC_PER_MSEC);
    api->time_restart(e, &at);
}

void PulseServerMirror::LatencyCallback(pa_context*, const pa_sink_input_info* info, int eol, void* userdata)
{
    auto* self = static_cast<PulseServerMirror*>(userdata);
    if (eol || !info)
        return;
    const int64_t latency = SinkInputLatencyUs(*info);
    if (SinkInputInfo* input = Find(self->sinkInputs_, info->index))
        input->latencyUs = latency;
    for (size_t i = 0; i < kLatencySlots; ++i) {
        LatencySlot& slot = self->latencySlots_[i];
        if (slot.index.load(std::memory_order_relaxed) == info->index) {
            slot.latencyUs.store(latency, std::memory_order_relaxed);
            return;
        }
    }
}

void PulseServerMirror::SinkCallback(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* self = static_cast<PulseServerMirror*>(userdata);
    if (eol) {
        self->Answered();
        return;
    }
    if (Take(self->sinks_, *info, &UpdateSink))
        self->Publish();
}

void PulseServerMirror::SourceCallback(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* self = static_cast<PulseServerMirror*>(userdata);
    if (eol) {
        self->Answered();
        return;
    }
    Take(self->sources_, *info, &UpdateSource);
}

void PulseServerMirror::SinkInputCallback(pa_context*, const pa_sink_input_info* info, int eol, void* userdata)
{
    auto* self = static_cast<PulseServerMirror*>(userdata);
    if (eol) {
        // A stream that went before we asked ends the query with an error; its removal event
        // does the rest.
        self->Answered();
        return;
    }
    // A stream already known mostly changes only in numbers (its buffer as the card's rate
    // steps): those are taken in place, without allocating on this thread.
    const bool changed = Take(self->sinkInputs_, *info, &UpdateSinkInput);
    const SinkInputInfo& input = *Find(self->sinkInputs_, info->index);
    // Its latency slot: the one it had, else one whose stream is gone.
    LatencySlot* slot = nullptr;
    for (size_t i = 0; i < kLatencySlots && !slot; ++i) {
        if (self->latencySlots_[i].index.load(std::memory_order_relaxed) == input.index)
            slot = &self->latencySlots_[i];
    }
    for (size_t i = 0; i < kLatencySlots && !slot; ++i) {
        const uint32_t held = self->latencySlots_[i].index.load(std::memory_order_relaxed);
        if (held == PA_INVALID_INDEX || !Find(self->sinkInputs_, held))
            slot = &self->latencySlots_[i];
    }
    if (slot) {
        slot->index.store(PA_INVALID_INDEX, std::memory_order_release);
        slot->latencyUs.store(input.latencyUs, std::memory_order_relaxed);
        slot->index.store(input.index, std::memory_order_release);
    }
    if (changed)
        self->Publish();
    self->ScheduleLatencyRefresh();
    // Told even when nothing changed: the server's event itself is news to some (a resting
    // recording wakes for it).
    self->NotifySinkInput(input.index, &input);
}

void PulseServerMirror::ServerCallback(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* self = static_cast<PulseServerMirror*>(userdata);
    if (info) {
        self->defaultSink_ = FromUtf8(info->default_sink_name);
        self->defaultSource_ = FromUtf8(info->default_source_name);
    }
    self->Answered();
}

} // namespace tarnwick::pulse
