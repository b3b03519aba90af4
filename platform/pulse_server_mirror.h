#pragma once

// Private to the platform layer: includes libpulse.

#include "engine/capture_driver.h"
#include "platform/pulse_connection.h"
#include "platform/pulse_queries.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::pulse {

// The server's sinks, sources, playback streams and default devices as they are now, kept
// current by the server's subscription events: whoever needs them reads them here instead of
// asking the server and waiting. Filled when a connection is made (again, after a restart);
// each event then asks for the one object that changed, without waiting.
//
// Everything is guarded by the main loop lock; the playback streams are also published as a
// snapshot that any thread reads without that lock (the capture worker and the window read
// them while sound flows). A change event of an object already known takes only what changed,
// in place; a snapshot is published only when something did, into one no reader holds.
class PulseServerMirror {
public:
    // Playback streams and the latency of each sink, for readers without the lock.
    struct Snapshot {
        std::vector<SinkInputInfo> sinkInputs; // in index order
        std::vector<std::pair<uint32_t, int64_t>> sinkLatencyUs; // (sink index, latency)
    };
    // Called on the main loop thread, under the lock, after a playback stream came or changed
    // (`input` is its new state) or went (`input` null).
    using SinkInputListener = std::function<void(uint32_t index, const SinkInputInfo* input)>;

    explicit PulseServerMirror(PulseConnection& connection);
    ~PulseServerMirror(); // not under the lock
    PulseServerMirror(const PulseServerMirror&) = delete;
    PulseServerMirror& operator=(const PulseServerMirror&) = delete;

    // Under the lock, never from a pulse callback. Starts following the server (once) and
    // waits until the mirror holds what the server has. False when no server answers.
    bool StartLocked();
    // Under the lock, never from a pulse callback: waits until every change the server made
    // before this call is in the mirror. One round trip; false when the server does not
    // answer (the mirror then holds what it last knew).
    bool SyncLocked();
    // Whether the mirror holds the state of the current connection. Under the lock.
    bool Filled() const { return filled_ && filledGeneration_ == connection_.Generation(); }

    // Under the lock; each in index order.
    const std::vector<SinkInfo>& Sinks() const { return sinks_; }
    const std::vector<SourceInfo>& Sources() const { return sources_; }
    const std::vector<SinkInputInfo>& SinkInputs() const { return sinkInputs_; }
    const QString& DefaultSinkName() const { return defaultSink_; }
    const QString& DefaultSourceName() const { return defaultSource_; }
    const SinkInfo* Sink(uint32_t index) const;

    // Any thread, without the lock: the playback streams as the last event left them, their
    // latency as last refreshed (every kLatencyRefreshMs while streams play).
    std::shared_ptr<const Snapshot> CurrentSnapshot() const { return snapshot_.load(); }
    // Any thread: the latency of stream `index` as last refreshed; nullopt when unknown.
    std::optional<int64_t> RefreshedLatencyUs(uint32_t index) const;
    // Any thread, without the lock: the playback streams `wanted` picks, in index order, as the
    // capture library reports them; where the server gives a stream no latency (PipeWire), its
    // sink's stands in.
    std::vector<PlaybackStreamInfo> PlaybackStreams(const std::function<bool(const SinkInputInfo&)>& wanted) const;

    // Under the lock. Keys are never 0; unknown keys are ignored.
    uint64_t AddSinkInputListener(SinkInputListener listener);
    void RemoveSinkInputListener(uint64_t key);
    // Under the lock: `appeared` runs on the main loop thread as the server tells of a new
    // playback stream, before its facts are asked for (whoever must catch its first sound
    // cannot wait for them); the listeners above follow once the facts are in. Same keys.
    uint64_t AddSinkInputAppearedListener(std::function<void(uint32_t index)> appeared);

    // A stream's buffer changes as it plays: its latency is asked for again this often while
    // any stream is there, without waiting and without a new snapshot.
    static constexpr int kLatencyRefreshMs = 1000;

private:
    static void SinkCallback(pa_context* c, const pa_sink_info* info, int eol, void* userdata);
    static void SourceCallback(pa_context* c, const pa_source_info* info, int eol, void* userdata);
    static void SinkInputCallback(pa_context* c, const pa_sink_input_info* info, int eol, void* userdata);
    static void LatencyCallback(pa_context* c, const pa_sink_input_info* info, int eol, void* userdata);
    static void ServerCallback(pa_context* c, const pa_server_info* info, void* userdata);
    static void RefreshTimerCallback(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* userdata);

    void OnConnected();
    void OnServerEvent(pa_subscription_event_type_t type, uint32_t index);
    bool Ask(pa_operation* op); // false when it could not be asked
    void Answered();
    void Publish();
    void NotifySinkInput(uint32_t index, const SinkInputInfo* input);
    void NotifyAppeared(uint32_t index);
    void ScheduleLatencyRefresh();
    void CancelAll();

    PulseConnection& connection_;
    uint64_t readyKey_ = 0;
    uint64_t eventKey_ = 0;
    bool filled_ = false;
    uint64_t filledGeneration_ = 0;
    std::vector<OperationGuard> pending_;
    int outstanding_ = 0; // queries asked and not yet answered
    std::vector<SinkInfo> sinks_;
    std::vector<SourceInfo> sources_;
    std::vector<SinkInputInfo> sinkInputs_;
    QString defaultSink_;
    QString defaultSource_;
    // Each stream's latency as last refreshed, beside the snapshot: refreshing changes only
    // these, so that a playing stream costs no allocation on the loop's thread.
    struct LatencySlot {
        std::atomic<uint32_t> index{PA_INVALID_INDEX};
        std::atomic<int64_t> latencyUs{0};
    };
    static constexpr size_t kLatencySlots = 64;
    std::unique_ptr<LatencySlot[]> latencySlots_;
    OperationGuard latencyQuery_;
    pa_time_event* refreshTimer_ = nullptr;
    std::atomic<std::shared_ptr<const Snapshot>> snapshot_;
    // Snapshots published before, filled again once no reader holds them. Loop thread only.
    std::array<std::shared_ptr<Snapshot>, 2> spares_;
    std::vector<std::pair<uint64_t, SinkInputListener>> listeners_;
    std::vector<std::pair<uint64_t, std::function<void(uint32_t)>>> appearedListeners_;
    uint64_t nextListenerKey_ = 1;
};

} // namespace tarnwick::pulse
