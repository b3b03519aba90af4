#pragma once

#include "engine/capture_driver.h"
#include "engine/recorded_apps.h"
#include "platform/capture_ring.h"
#include "platform/pulse_connection.h"
#include "platform/pulse_record_stream.h"
#include "platform/pulse_server_mirror.h"

#include <QStringList>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnwick::pulse {

// Fragment of each stream's recording on PulseAudio, which hands over a recorded stream's
// last sound when it ends: each delivery wakes the loop's thread, which costs more than the
// rest of the capture, so one comes about as often as the worker polls. The mix waits up to
// this long for a stream that plays beside another.
inline constexpr int kAppFragmentMs = 80;
// PipeWire's pulse server drops the part of a fragment it holds when the recorded stream
// ends (asking for smaller fragments then brings nothing): the fragment there is no longer
// than the loss the tests allow at a stream's end.
inline constexpr int kAppPipeWireFragmentMs = 10;
// A chosen stream that sent nothing for this long is paused (or gone): the others' sound is
// passed on without waiting for it.
inline constexpr int64_t kAppStallUs = 250 * 1000;
// How far apart the chosen streams' recordings may run before the mix gives up waiting.
inline constexpr int kAppMixMs = 8000;
// Sound of a new stream held while the server says whose it is.
inline constexpr int kAppHeldMs = 4000;
// A stream's recording that ends while its stream lives (a move) is attached again; this
// many times in a row without sound in between, then it is given up.
inline constexpr int kAppMaxReattach = 8;
// A chosen application counts as playing while one of its streams sent sound this recently.
inline constexpr int64_t kAppPlayingUs = 1000 * 1000;

// The capture library for "only these applications": every playback stream of a chosen
// application is recorded by itself, on the monitor of the sink it plays on, without moving
// it or making any device. Several streams at once are mixed; one alone goes to the reader
// as it came. Each block belongs to the chosen stream connected longest, as with the virtual
// device.
//
// Threads: Begin/End, SetApps and the state reads on any thread but the main loop's; the
// streams' comings and goings (from the server mirror) and their sound on the main loop
// thread, under its lock; GetDriverAudioData and the other reads of sound on the capture
// worker. The sound reaches the reader through a preallocated ring without a lock: the
// loop's thread neither waits for the reader nor allocates while sound flows, and the
// reader never takes the main loop lock.
class PulseAppCaptureDriver : public CaptureDriver {
public:
    PulseAppCaptureDriver(PulseConnection& connection, PulseServerMirror& mirror);
    ~PulseAppCaptureDriver() override;

    // The applications to record (RecordApps entries); takes effect at once. Any thread but
    // the main loop's.
    void SetApps(const QStringList& apps);
    // The rate the streams are recorded at from the next read mode on; 0: 44,100 Hz.
    void SetRate(uint32_t hz);
    // The applications that have a playback stream now, as the server mirror knows them.
    // Any thread. Empty when no server answers.
    std::vector<PlayingApplication> PlayingApplications();
    // Whether one of the chosen applications' streams is playing now (in read mode).
    bool AppPlaying();

    DriverHandleType BeginDriverReadMode() override;
    bool GetDriverAudioData(DriverHandleType handle, DriverAudioBlock* block) override;
    void EndDriverReadMode(DriverHandleType handle) override;
    void DiscardPendingAudio(DriverHandleType handle) override;
    void SetKeptSeconds(std::function<int32_t()> seconds) override;
    std::optional<int64_t> LastBlockSoundAtUs(DriverHandleType handle) override;
    // From the mirror: no round trip, no main loop lock. Any thread.
    std::vector<PlaybackStreamInfo> PlaybackStreams(DriverHandleType handle) override;

    // Streams recorded now (tests and the benchmark).
    int AttachedStreams();

private:
    enum class Whose { Unknown, Chosen, Other };
    // When each frame of a stream reached its sink, from the arrivals: a fixed ring of
    // (when, origin it implies), rising origins.
    static constexpr size_t kArrivals = 256;
    struct Attachment {
        PulseAppCaptureDriver* driver = nullptr;
        uint32_t sinkInput = PA_INVALID_INDEX;
        uint64_t order = 0; // lower: connected longer
        std::unique_ptr<PulseRecordStream> stream;
        Whose whose = Whose::Unknown;
        // Its sound while Unknown: a ring, oldest dropped.
        std::vector<uint8_t> held;
        size_t heldStart = 0;
        size_t heldBytes = 0;
        bool placed = false;       // has a position in the mix
        int64_t pos = 0;           // mix frame its next frame goes to
        int64_t frames = 0;        // frames received, over every re-attachment
        int64_t lastDataUs = 0;
        int64_t attachedUs = 0;
        bool removed = false;      // the server says the stream is gone
        int64_t removedUs = 0;
        bool ended = false;        // no more sound will come
        int reattachTries = 0;
        std::array<std::pair<int64_t, int64_t>, kArrivals> arrivals{};
        size_t arrivalsFirst = 0;
        size_t arrivalsCount = 0;
        std::optional<int64_t> originUs; // when its frame 0 reached the sink
    };
    // A stretch of the mix that one stream wrote, continuously.
    struct Segment {
        int64_t start;
        int64_t end;
        Attachment* attachment;
        int64_t firstFrame; // the stream's frame at `start`
    };

    static void TimerCallback(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* userdata);

    void OnAppeared(uint32_t index);
    void OnSinkInput(uint32_t index, const SinkInputInfo* input);
    void OnFacts(const SinkInputInfo& input);
    void HoldSinkLatencies();
    Attachment* Attach(uint32_t index, Whose whose);
    bool Connect(Attachment& a);
    void Retire(Attachment& a);
    void OnStreamEnded(Attachment& a);
    void OnData(Attachment& a, const uint8_t* data, size_t bytes);
    void NoteArrival(Attachment& a, int64_t nowUs, int64_t framesAfter);
    void Hold(Attachment& a, const uint8_t* data, size_t bytes);
    void ReleaseHeld(Attachment& a);
    void Feed(Attachment& a, const int16_t* samples, int64_t frames, int64_t firstFrame);
    bool Alone(const Attachment& a, int64_t nowUs) const;
    int32_t OwnerId(const Attachment& a) const;
    void Mix(Attachment& a, const int16_t* samples, int64_t frames, int64_t firstFrame);
    void Place(Attachment& a, int64_t frames);
    void Commit(int64_t nowUs);
    void CommitTo(int64_t target);
    void EmitRun(int64_t from, int64_t to, const Segment& owner, int32_t streamId);
    void Write(int32_t streamId, const uint8_t* data, int64_t frames, std::optional<int64_t> atUs);
    void Collect();
    bool TidyingLeft() const;
    void ArmTidy();
    void AfterDeliveries();
    void PublishChosen();
    void StopLocked();
    bool Chosen(const SinkInputInfo& input) const;
    size_t KeepFrames() const;
    void FollowKeptSeconds();
    CaptureRing* AcquireRing();
    void ReleaseRing() { reading_.store(nullptr, std::memory_order_seq_cst); }

    PulseConnection& connection_;
    PulseServerMirror& mirror_;
    QStringList apps_;
    uint32_t requestedRate_ = 0;
    uint32_t rate_ = 44100;
    int fragmentMs_ = kAppFragmentMs;
    std::function<int32_t()> keptSeconds_;
    std::atomic<DriverHandleType> handle_{0};
    DriverHandleType nextHandle_ = 1;
    uint64_t mirrorKey_ = 0;
    uint64_t appearedKey_ = 0;
    pa_time_event* timer_ = nullptr;
    bool tidyArmed_ = false;
    uint64_t nextOrder_ = 1;
    std::map<uint32_t, std::unique_ptr<Attachment>> attachments_;
    std::vector<std::unique_ptr<Attachment>> finished_;          // ended; kept until their sound is out
    std::vector<std::unique_ptr<PulseRecordStream>> retired_;    // ended inside their own callbacks
    // PulseAudio renders as far ahead as the streams on a sink allow, up to 2 s when none
    // asks for less, and a stream's recording gets only what is rendered after it is
    // linked: a corked recording on each sink's monitor keeps that short from the start.
    bool holdSinkLatency_ = false;
    std::map<uint32_t, std::unique_ptr<PulseRecordStream>> latencyHolds_; // by sink

    // The mix, on the loop's thread.
    std::vector<int32_t> mix_; // interleaved sums, a ring of kAppMixMs
    int64_t mixFrames_ = 0;    // ring size in frames
    int64_t committed_ = 0;    // mix frames before this one are passed on
    std::vector<Segment> segments_;
    std::vector<int64_t> cuts_;
    std::vector<uint8_t> emitted_;
    // The passed-on sound's time line, in frames from baseUs_: runs on while the sound's time
    // does, jumps where it does not.
    int64_t baseUs_ = 0;
    int64_t timeline_ = 0;

    // The reader's side, under readerMutex_ (never taken by the loop's thread).
    std::mutex readerMutex_;
    uint64_t readFrame_ = 0;
    uint64_t lostFrames_ = 0;
    std::vector<uint8_t> delivered_;
    std::optional<int64_t> lastBlockAtUs_;

    // The ring: written by the loop's thread, which replaces it by a larger one when more
    // seconds are to be kept; the one replaced is freed once the reader is off it.
    std::unique_ptr<CaptureRing> ring_;
    std::unique_ptr<CaptureRing> retiredRing_;
    std::atomic<CaptureRing*> current_{nullptr};
    std::atomic<CaptureRing*> reading_{nullptr};
    std::atomic<size_t> keepFrames_{0};

    // The chosen streams recorded now, for readers without the lock.
    static constexpr size_t kChosenSlots = 32;
    std::array<std::atomic<uint32_t>, kChosenSlots> chosenNow_;
};

} // namespace tarnwick::pulse
