#pragma once

#include "engine/capture_driver.h"
#include "platform/pcm_backlog.h"
#include "platform/pulse_diagnostics.h"
#include "platform/pulse_connection.h"
#include "platform/pulse_monitor_stream.h"
#include "platform/stream_attribution.h"

#include <deque>
#include <memory>
#include <vector>

namespace tarnwick::pulse {

// How much unread audio read mode keeps when the poller stalls; older audio is dropped.
inline constexpr int kBacklogMs = 4000;
// With sound kept for a recording that begins before the press, this much more: the
// recording's worker may wait a moment before it reads what was kept.
inline constexpr int kKeptMarginMs = 3000;
// The most one poll hands out (the recorder copies each block into a 1 MiB display buffer).
inline constexpr size_t kMaxPollBytes = 512 * 1024;
// How long a stream keeps the sound after it stopped being the chosen one: its last
// fragments are still on their way through the monitor.
inline constexpr int64_t kStreamTailUs = 200 * 1000;
// Sound that arrives before we learn which stream plays it (the stream's sink is reported
// after its first audio, on PipeWire only in a later change event) is held this long and
// given to the stream that turns out to have started.
inline constexpr int kPrerollMs = 1000;
// Fragment of the monitor recording; small so that a stream's end is seen promptly.
inline constexpr int kCaptureFragmentMs = 35;
// The monitor's sound arrives late by a varying amount, never early: the earliest arrival
// over this long a stretch tells when each frame reached the device.
inline constexpr int64_t kArrivalWindowUs = 5 * 1000 * 1000;
// Arrivals this much later than the frames counted mean a gap in the monitor's sound.
inline constexpr int64_t kArrivalGapUs = 150 * 1000;

// The capture library on the sound server: records the virtual sink's monitor and tells,
// through the sink-input subscription, which playback stream the sound belongs to.
// Begin/End on the main thread, GetDriverAudioData on the capture worker; the callbacks run
// on the main loop thread. All state is guarded by the main loop lock.
class PulseCaptureDriver : public CaptureDriver {
public:
    // With `sharedMonitor`, the monitor is read through that one recording, which other
    // readers of the same monitor share; without it (or when it records something else), on
    // a stream of its own.
    explicit PulseCaptureDriver(PulseConnection& connection, PulseMonitorStream* sharedMonitor = nullptr);
    ~PulseCaptureDriver() override;

    DriverHandleType BeginDriverReadMode() override;
    bool GetDriverAudioData(DriverHandleType handle, DriverAudioBlock* block) override;
    void EndDriverReadMode(DriverHandleType handle) override;
    void DiscardPendingAudio(DriverHandleType handle) override;
    void SetKeptSeconds(std::function<int32_t()> seconds) override;
    std::optional<int64_t> LastBlockSoundAtUs(DriverHandleType handle) override;
    std::vector<PlaybackStreamInfo> PlaybackStreams(DriverHandleType handle) override;

    CaptureBufferStats Stats();
    // The rate the monitor is recorded at from the next read mode on; 0: the device's own.
    // Main thread.
    void SetRate(uint32_t hz);

private:
    static void StreamStateCallback(pa_stream* s, void* userdata);
    static void ReadCallback(pa_stream* s, size_t bytes, void* userdata);
    static void SinkInputCallback(pa_context* c, const pa_sink_input_info* info, int eol, void* userdata);

    void OnServerEvent(pa_subscription_event_type_t type, uint32_t index);
    void Repick();
    void StopLocked();
    bool ConnectMonitor(const QByteArray& monitor, const pa_sample_spec& spec);
    bool MonitorAlive() const;
    void Deliver(const uint8_t* data, size_t bytes, int64_t monitorFrame);
    void AppendToBacklog(int32_t streamId, const uint8_t* data, size_t bytes, int64_t monitorFrame);
    void NoteArrival(int64_t nowUs);
    size_t BacklogBytes() const;
    void ForgetOperation(pa_operation* op);

    PulseConnection& connection_;
    PulseMonitorStream* sharedMonitor_;
    std::unique_ptr<PulseMonitorStream::Tap> tap_;
    StreamPtr stream_;
    std::unique_ptr<PcmBacklog> backlog_;
    std::function<int32_t()> keptSeconds_;
    std::unique_ptr<PcmBacklog> preroll_;
    SinkInputTracker tracker_;
    StreamAttribution attribution_{kStreamTailUs};
    std::vector<pa_operation*> pendingQueries_; // each holds one reference
    uint64_t eventKey_ = 0; // our listener on the connection; 0 while not reading
    std::vector<uint8_t> delivered_;
    uint32_t sinkIndex_ = PA_INVALID_INDEX;
    uint32_t rate_ = 0;
    uint32_t requestedRate_ = 0;
    DriverHandleType handle_ = 0;
    DriverHandleType nextHandle_ = 1;

    // When the sound reached the device: frames of the monitor recording are counted from
    // read mode on, frame k reaching the device at originUs_ + k / rate.
    struct Anchor {
        uint64_t backlogFrame; // position in everything appended to the backlog
        int64_t monitorFrame;  // the monitor frame that went there
    };
    int64_t monitorFrames_ = 0;
    std::deque<std::pair<int64_t, int64_t>> arrivals_; // (when, origin it implies); rising origins
    std::optional<int64_t> originUs_;
    uint64_t backlogFrames_ = 0;  // frames ever appended to the backlog
    std::deque<Anchor> anchors_;
    std::optional<int64_t> lastBlockAtUs_;
};

} // namespace tarnwick::pulse
