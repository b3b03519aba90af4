#pragma once

// Private to the platform layer: includes libpulse.

#include "platform/pulse_handles.h"

#include <QLoggingCategory>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tarnwick::pulse {

Q_DECLARE_LOGGING_CATEGORY(lcPulse)

// How long any single request to the server may take before we treat the server as gone.
inline constexpr int kOperationTimeoutMs = 2000;
// How long connecting may take; a missing socket fails at once, a hung server takes this long.
inline constexpr int kConnectTimeoutMs = 2000;

struct StreamDeleter {
    void operator()(pa_stream* s) const;
};
using StreamPtr = std::unique_ptr<pa_stream, StreamDeleter>;
// Creates a stream counted by LivePulseStreams(). Under the main loop lock.
StreamPtr NewStream(pa_context* context, const char* name, const pa_sample_spec& spec, pa_proplist* properties);
// Buffer attributes of a recording delivered in fragments of `fragmentBytes`; the server
// chooses the rest.
pa_buffer_attr RecordBufferAttr(uint32_t fragmentBytes);

// Stream property that marks the streams this program opens on a named device, so that
// a change of the default sink leaves them where they are.
inline constexpr const char* kPinnedProperty = "tarnwick.pinned";

// The one connection to the sound server: a threaded main loop and its context. Every pulse
// object of the platform layer lives on this loop; other threads use it under Lock.
// A missing or dying server is an ordinary failure: every wait is bounded.
class PulseConnection {
public:
    PulseConnection();
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // The main loop lock. Recursive use is not allowed (libpulse's lock is not recursive).
    // On the main loop's own thread (a pulse callback) it is held already: nothing is taken.
    class Lock {
    public:
        explicit Lock(PulseConnection& c) : mainloop_(c.mainloop_.get())
        {
            if (mainloop_ && pa_threaded_mainloop_in_thread(mainloop_))
                mainloop_ = nullptr;
            if (mainloop_)
                pa_threaded_mainloop_lock(mainloop_);
        }
        ~Lock()
        {
            if (mainloop_)
                pa_threaded_mainloop_unlock(mainloop_);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

    // Connects (again) when there is no live context. Caller must hold the lock; never call it
    // from a pulse callback. False when no server answers within kConnectTimeoutMs.
    bool EnsureReadyLocked();
    // Same, taking the lock itself.
    bool EnsureReady();
    // True while the context is connected. Any thread.
    bool Ready() const { return ready_.load(); }
    // How many times a context has connected: a new number means the server (or our link to
    // it) went away and whatever we set up on it may be gone. Any thread.
    uint64_t Generation() const { return generation_.load(); }

    // Under the lock.
    pa_context* context() const { return context_.get(); }
    pa_threaded_mainloop* mainloop() const { return mainloop_.get(); }
    bool ContextGood() const;

    // Operations waited for so far: each is one round trip to the server. Any thread.
    uint64_t RoundTrips() const { return roundTrips_.load(); }

    // Waits under the lock until `op` has finished. False when it was cancelled, the context
    // died, or the time ran out. Takes ownership of op (unrefs it).
    bool Wait(pa_operation* op, int timeoutMs = kOperationTimeoutMs);
    // Waits under the lock until done() holds; false on time-out or a dead context.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kOperationTimeoutMs);
    // Waits under the lock until a stream just connected is ready or has failed; true when
    // it is ready. The stream's state callback must Signal().
    bool WaitUntilStreamReady(pa_stream* stream);
    // Wakes whoever waits. From pulse callbacks.
    void Signal();

    // Gives the main loop's thread, which reads and writes every stream, the priority of a
    // thread that moves sound. Not under the lock. False when it could not be raised.
    bool RaiseLoopThreadPriority();

    // Receives the subscription events of `mask` from the current (and any later) context
    // until removed; several handlers may listen at once. Under the lock; the handler runs on
    // the main loop thread. Returns the handler's key, 0 when the server could not be asked.
    using EventHandler = std::function<void(pa_subscription_event_type_t, uint32_t)>;
    uint64_t AddEventHandler(pa_subscription_mask_t mask, EventHandler handler);
    // Under the lock; the handler is not called again. Unknown keys (0 too) are ignored.
    void RemoveEventHandler(uint64_t key);
    // Runs `handler` each time a new context has connected (the first included, when it is
    // added later), under the lock on the thread that connected; it may wait for the server.
    // Under the lock.
    uint64_t AddReadyHandler(std::function<void()> handler);
    void RemoveReadyHandler(uint64_t key);
    // Counts changes of the sinks and of the server's defaults from now on, across
    // reconnects; the count is read by DeviceChanges(). Under the lock.
    bool WatchDevices();
    // Any thread.
    uint64_t DeviceChanges() const { return deviceChanges_.load(); }
    // Counts a change the server announces elsewhere than on the sinks (a playback stream
    // of ours moved to another device). Any thread.
    void NoteDeviceChange() { ++deviceChanges_; }

private:
    struct Deadline {
        PulseConnection* connection;
        bool expired;
    };
    static void ContextStateCallback(pa_context* c, void* userdata);
    static void SubscribeCallback(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* userdata);
    static void OperationStateCallback(pa_operation* op, void* userdata);
    static void TimeoutCallback(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* userdata);

    MainloopPtr mainloop_;
    ContextPtr context_;
    bool started_ = false;
    std::atomic<bool> ready_{false};
    std::atomic<uint64_t> generation_{0};
    bool failureLogged_ = false; // main loop lock
    struct Listener {
        uint64_t key;
        pa_subscription_mask_t mask;
        EventHandler handler;
    };
    // The server sends the events of every listener's mask and of WatchDevices.
    bool Subscribe();
    std::vector<Listener> listeners_;
    uint64_t nextListenerKey_ = 1;
    pa_subscription_mask_t watched_ = PA_SUBSCRIPTION_MASK_NULL; // by WatchDevices, beside subscribed_
    std::atomic<uint64_t> deviceChanges_{0};
    std::atomic<uint64_t> roundTrips_{0};
    std::vector<std::pair<uint64_t, std::function<void()>>> readyHandlers_;
};

// Helpers for the callbacks of list queries: the info structs die with the callback.
QString FromUtf8(const char* text);

} // namespace tarnwick::pulse
