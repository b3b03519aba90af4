#pragma once

#include "engine/capture_driver.h"
#include "platform/capture_ring.h"
#include "platform/pulse_diagnostics.h"
#include "platform/pulse_connection.h"
#include "platform/pulse_monitor_stream.h"
#include "platform/pulse_record_stream.h"
#include "platform/pulse_server_mirror.h"
#include "platform/stream_attribution.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnwick::pulse {

// How much unread audio read mode keeps when the poller stalls; older audio is dropped.
inline constexpr int kBacklogMs = 4000;
// With sound kept for a recording that begins before the press, this much more: the
// recording's worker may wait a moment before it reads what was kept.
inline constexpr int kKeptMarginMs = 3000;
// The most one poll hands out (the recorder copies each block into a 1 MiB display buffer).
inline constexpr size_t kMaxPollBytes = 512 * 1024;
// A change of stream takes effect at the monitor frame played when the server reported it,
// which may lie beyond the sound delivered so far (the monitor hands on its sound a fragment
// late): at most this far, should the clock of the monitor's sound be off.
inline constexpr int64_t kStreamTailUs = 200 * 1000;
// Sound that arrives before we learn which stream plays it (the stream's sink is reported
// after its first audio, on PipeWire only in a later change event) is held this long and
// given to the stream that turns out to have started.
inline constexpr int kPrerollMs = 1000;
// Fragment of the monitor recording; small so that a stream's end is seen promptly.
inline constexpr int kCaptureFragmentMs = 35;
// On PulseAudio the virtual sink renders as far ahead as the smallest latency asked of it,
// which our fragment sets, and a stream that starts makes it rewind over that stretch to mix
// the stream in at once, after the monitor's recording already had the stretch: that much of
// the stream's start reaches no recording. A short fragment keeps the loss to a few ms; the
// pass-through reads the same recording in fragments of about this size, so it costs no more
// deliveries while the window plays the sound on.
inline constexpr int kPulseCaptureFragmentMs = 10;
// The same holds while the shared recording rests on long fragments: it wakes only once the
// server tells of a new stream, after the stream's first sound, and until then the sink
// renders as far ahead as the rest fragment or the player's own buffer let it. Resting, the
// fragment is at most this long on PulseAudio.
inline constexpr int kPulseRestFragmentMs = 10;
// The monitor's sound arrives late by a varying amount, never early: the earliest arrival
// over this long a stretch tells when each frame reached the device.
inline constexpr int64_t kArrivalWindowUs = 5 * 1000 * 1000;
// Arrivals this much later than the frames counted mean a gap in the monitor's sound.
inline constexpr int64_t kArrivalGapUs = 150 * 1000;

// The capture library on the sound server: records the virtual sink's monitor and tells,
// from the server mirror's playback streams, which stream the sound belongs to.
//
// Threads: Begin/End on the main thread; GetDriverAudioData and the other reads on the
// capture worker (or any one reader at a time); deliveries on the main loop thread. The
// loop's thread hands the sound over through a preallocated ring without a lock, so it never
// waits for the reader and allocates nothing while sound flows; the reader never takes the
// main loop lock.
class PulseCaptureDriver : public CaptureDriver {
public:
    // With `sharedMonitor`, the monitor is read through that one recording, which other
    // readers of the same monitor share; without it (or when it records something else), on
    // a stream of its own.
    PulseCaptureDriver(PulseConnection& connection, PulseServerMirror& mirror, PulseMonitorStream* sharedMonitor = nullptr);
    ~PulseCaptureDriver() override;

    DriverHandleType BeginDriverReadMode() override;
    bool GetDriverAudioData(DriverHandleType handle, DriverAudioBlock* block) override;
    void EndDriverReadMode(DriverHandleType handle) override;
    void DiscardPendingAudio(DriverHandleType handle) override;
    void SetKeptSeconds(std::function<int32_t()> seconds) override;
    std::optional<int64_t> LastBlockSoundAtUs(DriverHandleType handle) override;
    uint64_t LostFrames(DriverHandleType handle) override;
    // From the mirror: no round trip to the server. Any thread.
    std::vector<PlaybackStreamInfo> PlaybackStreams(DriverHandleType handle) override;

    CaptureBufferStats Stats();
    // The rate the monitor is recorded at from the next read mode on; 0: the device's own.
    // Main thread.
    void SetRate(uint32_t hz);

private:
    void OnSinkInput(uint32_t index, const SinkInputInfo* input);
    void Repick();
    int64_t FramePlayedAt(int64_t nowUs) const;
    void StopLocked();
    bool ConnectMonitor(const QByteArray& monitor, const pa_sample_spec& spec);
    bool MonitorAlive() const;
    void OnDelivery(const uint8_t* data, size_t bytes);
    void Deliver(const uint8_t* data, size_t bytes, int64_t monitorFrame);
    void HoldUnowned(const uint8_t* data, size_t bytes);
    void ReleaseHeld(int32_t streamId, int64_t monitorFrame);
    void NoteArrival(int64_t nowUs);
    size_t KeepFrames() const;
    void FollowKeptSeconds();
    // The ring the reader reads, announced so that the loop's thread does not free it.
    CaptureRing* AcquireRing();
    void ReleaseRing() { reading_.store(nullptr, std::memory_order_seq_cst); }

    PulseConnection& connection_;
    PulseServerMirror& mirror_;
    PulseMonitorStream* sharedMonitor_;
    std::unique_ptr<PulseMonitorStream::Tap> tap_;
    std::unique_ptr<PulseRecordStream> stream_;
    std::function<int32_t()> keptSeconds_;
    uint64_t mirrorKey_ = 0; // our listener on the mirror; 0 while not reading
    uint32_t rate_ = 0;
    uint32_t requestedRate_ = 0;
    uint32_t fragmentBytes_ = 0; // of the monitor recording
    int fragmentMs_ = kCaptureFragmentMs;
    int restFragmentMs_ = 0; // the longest a resting shared recording may deliver; 0: any
    DriverHandleType nextHandle_ = 1;
    std::atomic<DriverHandleType> handle_{0};
    std::atomic<uint32_t> sinkIndex_{PA_INVALID_INDEX};

    // The reader's side, under readerMutex_ (never taken by the loop's thread).
    std::mutex readerMutex_;
    uint64_t readFrame_ = 0;  // the next frame to read from the ring
    uint64_t lostFrames_ = 0; // passed over because nobody read in time
    std::atomic<uint64_t> holeFrames_{0}; // lost by the server
    std::vector<uint8_t> delivered_;
    std::optional<int64_t> lastBlockAtUs_;

    // The ring: written by the loop's thread, which also replaces it by a larger one when
    // more seconds are to be kept. The one replaced is freed once the reader is off it.
    std::unique_ptr<CaptureRing> ring_;
    std::unique_ptr<CaptureRing> retired_;
    std::atomic<CaptureRing*> current_{nullptr};
    std::atomic<CaptureRing*> reading_{nullptr};
    std::atomic<size_t> keepFrames_{0};
    std::atomic<bool> dropHeld_{false}; // the reader discarded: the held sound goes too

    // The loop's thread only (main loop lock).
    SinkInputTracker tracker_;
    StreamAttribution attribution_;
    int64_t monitorFrames_ = 0; // frames of the monitor recording since read mode began
    int64_t lastDeliveryUs_ = 0;
    // Sound of no stream yet, in a ring of its own: kPrerollMs, oldest dropped.
    std::vector<uint8_t> held_;
    size_t heldStart_ = 0;
    size_t heldBytes_ = 0;
    // When the sound reached the device: frame k of the monitor reached it at originUs_ +
    // k / rate. The arrivals are a fixed ring of (when, origin it implies), rising origins.
    static constexpr size_t kArrivals = 1024;
    std::vector<std::pair<int64_t, int64_t>> arrivals_;
    size_t arrivalsFirst_ = 0;
    size_t arrivalsCount_ = 0;
    static constexpr int64_t kNoOrigin = INT64_MIN;
    std::atomic<int64_t> originUs_{kNoOrigin};
};

} // namespace tarnwick::pulse
