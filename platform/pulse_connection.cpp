#include "platform/pulse_connection.h"

#include "platform/pulse_diagnostics.h"
#include "platform/sound_thread_priority.h"
#include "version.h"

#include <QLoggingCategory>

#include <algorithm>
#include <string>

#include <sys/time.h>
#include <unistd.h>

namespace tarnwick {

namespace {
std::atomic<int> livePulseStreams{0};
std::atomic<uint64_t> pulseRoundTrips{0};
}

int LivePulseStreams() { return livePulseStreams.load(); }
uint64_t PulseRoundTrips() { return pulseRoundTrips.load(); }

} // namespace tarnwick

namespace tarnwick::pulse {

Q_LOGGING_CATEGORY(lcPulse, "tarnwick.pulse")

void StreamDeleter::operator()(pa_stream* s) const
{
    // Callbacks go first: disconnecting changes the stream's state, and their userdata may belong
    // to an owner that is already being torn down.
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_write_callback(s, nullptr, nullptr);
    pa_stream_set_underflow_callback(s, nullptr, nullptr);
    const pa_stream_state_t state = pa_stream_get_state(s);
    // A stream that was never connected, has failed or has ended has nothing to disconnect and
    // only loses its reference.
    if (state == PA_STREAM_READY || state == PA_STREAM_CREATING)
        pa_stream_disconnect(s);
    pa_stream_unref(s);
    --livePulseStreams;
}

pa_buffer_attr RecordBufferAttr(uint32_t fragmentBytes)
{
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = fragmentBytes;
    return attr;
}

StreamPtr NewStream(pa_context* context, const char* name, const pa_sample_spec& spec, pa_proplist* properties)
{
    // The name given here is the one the server and the mixers show: nothing else may set it.
    ProplistPtr own(pa_proplist_new());
    // The caller's properties go in first, so the keys set below win over the same keys from the
    // caller, while others such as kPinnedProperty survive.
    if (properties)
        pa_proplist_update(own.get(), PA_UPDATE_REPLACE, properties);
    pa_proplist_sets(own.get(), PA_PROP_MEDIA_NAME, name);
    pa_proplist_sets(own.get(), PA_PROP_MEDIA_ROLE, "music");
    // PulseAudio would otherwise remember the level under the role, shared with every music
    // player: the pass-through's lowered level must not reach their streams.
    pa_proplist_sets(own.get(), "module-stream-restore.id", (std::string("tarnwick-") + name).c_str());
    pa_proplist_sets(own.get(), PA_PROP_APPLICATION_ICON_NAME, "tarnwick");
    pa_proplist_sets(own.get(), PA_PROP_APPLICATION_VERSION, kVersion);
    pa_stream* s = pa_stream_new_with_proplist(context, name, &spec, nullptr, own.get());
    // A null stream is not counted, and unique_ptr does not run its deleter for null, so the count
    // stays balanced.
    if (s)
        ++livePulseStreams;
    return StreamPtr(s);
}

QString FromUtf8(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

PulseConnection::PulseConnection()
    : mainloop_(pa_threaded_mainloop_new())
{
    if (mainloop_ && pa_threaded_mainloop_start(mainloop_.get()) == 0)
        started_ = true;
    else
        qCWarning(lcPulse) << "could not start the sound server main loop";
    // A failed connection is not fatal here; the next EnsureReady tries again.
    if (started_)
        EnsureReady();
}

PulseConnection::~PulseConnection()
{
    if (!started_)
        return;
    {
        // The context is released under the lock while the loop still runs. The lock must be
        // dropped before the stop below, which joins the loop's thread and would deadlock if that
        // thread were waiting for it.
        Lock lock(*this);
        context_.reset();
    }
    pa_threaded_mainloop_stop(mainloop_.get());
}

bool PulseConnection::ContextGood() const
{
    return context_ && pa_context_get_state(context_.get()) == PA_CONTEXT_READY;
}

bool PulseConnection::EnsureReady()
{
    if (!started_)
        return false;
    Lock lock(*this);
    return EnsureReadyLocked();
}

bool PulseConnection::EnsureReadyLocked()
{
    if (!started_ || pa_threaded_mainloop_in_thread(mainloop_.get()))
        return false;
    if (ContextGood())
        return true;

    ready_ = false;
    context_.reset();
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_.get());
    ProplistPtr props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, "Tarnwick");
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, "tarnwick");
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ICON_NAME, "tarnwick");
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_VERSION, kVersion);
    context_.reset(pa_context_new_with_proplist(api, "Tarnwick", props.get()));
    if (!context_)
        return false;
    pa_context_set_state_callback(context_.get(), &ContextStateCallback, this);
    pa_context_set_subscribe_callback(context_.get(), &SubscribeCallback, this);
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        context_.reset();
        return false;
    }
    const bool connected = WaitUntil(
        [this] {
            const pa_context_state_t s = pa_context_get_state(context_.get());
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        kConnectTimeoutMs);
    if (!connected || !ContextGood()) {
        context_.reset();
        return false;
    }
    ready_ = true;
    ++generation_;
    if (!listeners_.empty() || watched_ != PA_SUBSCRIPTION_MASK_NULL)
        Subscribe();
    // Looked up afresh by key: a handler may remove itself.
    std::vector<uint64_t> keys;
    for (const auto& [key, handler] : readyHandlers_)
        keys.push_back(key);
    for (uint64_t key : keys) {
        const auto it = std::find_if(readyHandlers_.begin(), readyHandlers_.end(), [key](const auto& h) { return h.first == key; });
        if (it != readyHandlers_.end()) {
            const auto handler = it->second;
            handler();
        }
    }
    return ContextGood();
}

bool PulseConnection::Wait(pa_operation* op, int timeoutMs)
{
    if (!op)
        return false;
    ++roundTrips_;
    ++pulseRoundTrips;
    OperationGuard guard(op);
    pa_operation_set_state_callback(op, &OperationStateCallback, this);
    const bool done = WaitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeoutMs);
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_operation_cancel(op); // the callback must not run once the caller's data is gone
    pa_operation_set_state_callback(op, nullptr, nullptr);
    return done && pa_operation_get_state(op) == PA_OPERATION_DONE;
}

bool PulseConnection::WaitUntilStreamReady(pa_stream* stream)
{
    const bool settled = WaitUntil([stream] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    return settled && pa_stream_get_state(stream) == PA_STREAM_READY;
}

bool PulseConnection::WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (!started_ || pa_threaded_mainloop_in_thread(mainloop_.get()))
        return false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_.get());
    timeval deadline;
    pa_gettimeofday(&deadline);
    pa_timeval_add(&deadline, pa_usec_t(timeoutMs) * PA_USEC_PER_MSEC);
    // Lives on this stack frame and is written by TimeoutCallback, so the timer must be freed
    // before returning.
    Deadline expiry{this, false};
    pa_time_event* timer = api->time_new(api, &deadline, &TimeoutCallback, &expiry);
    bool result = false;
    for (;;) {
        // Tested before the expiry, so a result that arrives together with the time-out still
        // counts.
        if (done()) {
            result = true;
            break;
        }
        if (expiry.expired)
            break;
        // A dead context will not answer, so the wait ends early; one that has not begun to
        // connect is not taken for dead.
        if (context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get()))
            && pa_context_get_state(context_.get()) != PA_CONTEXT_UNCONNECTED) {
            result = done();
            break;
        }
        // Releases the lock while asleep. A signal may be meant for another waiter, hence the loop
        // around it.
        pa_threaded_mainloop_wait(mainloop_.get());
    }
    api->time_free(timer);
    return result;
}

void PulseConnection::Signal()
{
    if (mainloop_)
        pa_threaded_mainloop_signal(mainloop_.get(), 0);
}

bool PulseConnection::RaiseLoopThreadPriority()
{
    if (!started_)
        return false;
    struct Probe {
        PulseConnection* connection;
        pid_t tid;
        bool abandoned; // the asker gave up; the callback frees the probe
    };
    // On the heap because the callback may run after this function has given up. Both sides touch
    // it under the lock, so exactly one of them deletes it.
    auto* probe = new Probe{this, 0, false};
    pid_t tid = 0;
    {
        // The loop's thread tells its own id from a callback it runs (under the lock).
        Lock lock(*this);
        pa_mainloop_api_once(
            pa_threaded_mainloop_get_api(mainloop_.get()),
            [](pa_mainloop_api*, void* userdata) {
                auto* p = static_cast<Probe*>(userdata);
                if (p->abandoned) {
                    delete p;
                    return;
                }
                p->tid = gettid();
                p->connection->Signal();
            },
            probe);
        WaitUntil([probe] { return probe->tid != 0; });
        tid = probe->tid;
        if (tid == 0)
            probe->abandoned = true;
        else
            delete probe;
    }
    if (tid == 0)
        return false;
    return RaiseSoundThreadPriority(tid).kind != PriorityOutcome::Kind::Unchanged;
}

uint64_t PulseConnection::AddEventHandler(pa_subscription_mask_t mask, EventHandler handler)
{
    const uint64_t key = nextListenerKey_++;
    // Added before subscribing so that the combined mask includes it; its handler may thus run
    // before the key is returned.
    listeners_.push_back({key, mask, std::move(handler)});
    if (!Subscribe()) {
        RemoveEventHandler(key);
        return 0;
    }
    return key;
}

uint64_t PulseConnection::AddReadyHandler(std::function<void()> handler)
{
    const uint64_t key = nextListenerKey_++;
    readyHandlers_.emplace_back(key, std::move(handler));
    if (ContextGood()) {
        const auto handler = readyHandlers_.back().second;
        handler();
    }
    return key;
}

void PulseConnection::RemoveReadyHandler(uint64_t key)
{
    readyHandlers_.erase(std::remove_if(readyHandlers_.begin(), readyHandlers_.end(), [key](const auto& h) { return h.first == key; }),
        readyHandlers_.end());
}

void PulseConnection::RemoveEventHandler(uint64_t key)
{
    // The server keeps sending what no one listens to any more: cheap, and no round trip here.
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [key](const Listener& l) { return l.key == key; }),
        listeners_.end());
}

bool PulseConnection::Subscribe()
{
    if (!ContextGood())
        return false;
    // Each subscribe request replaces the previous mask, so it must name everything wanted: sinks
    // and server (0x81) plus a sink input listener (0x04) gives 0x85.
    auto mask = watched_;
    for (const Listener& listener : listeners_)
        mask = pa_subscription_mask_t(mask | listener.mask);
    return Wait(pa_context_subscribe(context_.get(), mask, nullptr, nullptr));
}

bool PulseConnection::WatchDevices()
{
    // Stored before connecting, so that even if no server answers now, a later connection
    // subscribes to it.
    watched_ = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
    return EnsureReadyLocked() && Subscribe();
}

void PulseConnection::ContextStateCallback(pa_context* c, void* userdata)
{
    auto* self = static_cast<PulseConnection*>(userdata);
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY)
        self->failureLogged_ = false;
    if (!PA_CONTEXT_IS_GOOD(state)) {
        self->ready_ = false;
        // Every call retries the connection; say once that the server is gone, not each time.
        if (state == PA_CONTEXT_FAILED && !self->failureLogged_) {
            qCWarning(lcPulse) << "no connection to the sound server:" << pa_strerror(pa_context_errno(c));
            self->failureLogged_ = true;
        }
    }
    self->Signal();
}

void PulseConnection::SubscribeCallback(pa_context*, pa_subscription_event_type_t t, uint32_t index, void* userdata)
{
    auto* self = static_cast<PulseConnection*>(userdata);
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SERVER)
        ++self->deviceChanges_;
    // A handler may remove another (or itself): each is looked up afresh by its key. The keys
    // fit on the stack unless there are many, so that an event costs no allocation.
    constexpr size_t kOnStack = 32;
    uint64_t onStack[kOnStack];
    std::vector<uint64_t> many;
    size_t count = 0;
    for (const Listener& listener : self->listeners_) {
        if (!(listener.mask & (1u << facility)))
            continue;
        if (count == kOnStack)
            many.assign(onStack, onStack + kOnStack);
        if (count >= kOnStack)
            many.push_back(listener.key);
        else
            onStack[count] = listener.key;
        ++count;
    }
    const uint64_t* keys = count > kOnStack ? many.data() : onStack;
    for (size_t k = 0; k < count; ++k) {
        const uint64_t key = keys[k];
        const auto it = std::find_if(self->listeners_.begin(), self->listeners_.end(),
            [key](const Listener& l) { return l.key == key; });
        if (it != self->listeners_.end()) {
            const EventHandler handler = it->handler; // the call may erase the listener
            handler(t, index);
        }
    }
}

void PulseConnection::OperationStateCallback(pa_operation*, void* userdata)
{
    // Only wakes the waiter; Wait reads the outcome from the operation itself.
    static_cast<PulseConnection*>(userdata)->Signal();
}

void PulseConnection::TimeoutCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    auto* expiry = static_cast<Deadline*>(userdata);
    expiry->expired = true;
    expiry->connection->Signal();
}

} // namespace tarnwick::pulse
