#pragma once

#include "engine/capture_driver.h"
#include "platform/pcm_backlog.h"
#include "platform/pulse_diagnostics.h"
#include "platform/pulse_connection.h"
#include "platform/pulse_monitor_stream.h"
#include "platform/stream_attribution.h"

#include <memory>
#include <vector>

namespace tarnwick::pulse {

// How much unread audio read mode keeps when the poller stalls; older audio is dropped.
inline constexpr int kBacklogMs = 4000;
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

    CaptureBufferStats Stats();

private:
    static void StreamStateCallback(pa_stream* s, void* userdata);
    static void ReadCallback(pa_stream* s, size_t bytes, void* userdata);
    static void SinkInputCallback(pa_context* c, const pa_sink_input_info* info, int eol, void* userdata);

    void OnServerEvent(pa_subscription_event_type_t type, uint32_t index);
    void Repick();
    void StopLocked();
    bool ConnectMonitor(const QByteArray& monitor, const pa_sample_spec& spec);
    bool MonitorAlive() const;
    void Deliver(const uint8_t* data, size_t bytes);
    void ForgetOperation(pa_operation* op);

    PulseConnection& connection_;
    PulseMonitorStream* sharedMonitor_;
    std::unique_ptr<PulseMonitorStream::Tap> tap_;
    StreamPtr stream_;
    std::unique_ptr<PcmBacklog> backlog_;
    std::unique_ptr<PcmBacklog> preroll_;
    SinkInputTracker tracker_;
    StreamAttribution attribution_{kStreamTailUs};
    std::vector<pa_operation*> pendingQueries_; // each holds one reference
    std::vector<uint8_t> delivered_;
    uint32_t sinkIndex_ = PA_INVALID_INDEX;
    uint32_t rate_ = 0;
    DriverHandleType handle_ = 0;
    DriverHandleType nextHandle_ = 1;
};

} // namespace tarnwick::pulse
