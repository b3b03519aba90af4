#pragma once

#include "engine/capture_driver.h"
#include "engine/recorded_apps.h"
#include "platform/pcm_backlog.h"
#include "platform/pulse_connection.h"
#include "platform/pulse_server_mirror.h"

#include <QStringList>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::pulse {

// Fragment of each stream's recording: small, so that the mix waits little for any stream.
inline constexpr int kAppFragmentMs = 35;
// PipeWire's pulse server drops the part of a fragment it holds when the recorded stream
// ends: the fragment there is no longer than the loss the tests allow at a stream's end.
inline constexpr int kAppPipeWireFragmentMs = 10;
// A chosen stream that sent nothing for this long is paused (or gone): the others' sound is
// passed on without waiting for it.
inline constexpr int64_t kAppStallUs = 150 * 1000;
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
// it or making any device. Several streams at once are mixed. Each block belongs to the
// chosen stream connected longest, as with the virtual device.
// Begin/End and SetApps on the main thread, GetDriverAudioData on the capture worker; the
// callbacks run on the main loop thread. All state is guarded by the main loop lock.
class PulseAppCaptureDriver : public CaptureDriver {
public:
    // `mirror` tells the latency of the recorded streams without asking the server.
    PulseAppCaptureDriver(PulseConnection& connection, const PulseServerMirror& mirror);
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
    std::vector<PlaybackStreamInfo> PlaybackStreams(DriverHandleType handle) override;

    // Streams recorded now (tests and the benchmark).
    int AttachedStreams();

    // What the server says of one playback stream.
    struct StreamFacts {
        uint32_t index = PA_INVALID_INDEX;
        uint32_t sink = PA_INVALID_INDEX;
        PlaybackStreamInfo info;
        QString iconName;
        bool ours = false; // opened by this process
    };

private:
    enum class Whose { Unknown, Chosen, Other };
    struct Attachment {
        PulseAppCaptureDriver* driver = nullptr;
        uint32_t sinkInput = PA_INVALID_INDEX;
        uint64_t order = 0; // lower: connected longer
        StreamPtr stream;
        Whose whose = Whose::Unknown;
        std::vector<uint8_t> held; // its sound while Unknown
        bool placed = false;       // has a position in the mix
        int64_t pos = 0;           // mix frame its next frame goes to
        int64_t frames = 0;        // frames received, over every re-attachment
        int64_t lastDataUs = 0;
        int64_t attachedUs = 0;
        bool removed = false;      // the server says the stream is gone
        bool ended = false;        // no more sound will come
        int reattachTries = 0;
        std::deque<std::pair<int64_t, int64_t>> arrivals; // (when, origin it implies)
        std::optional<int64_t> originUs;                  // when its frame 0 reached the sink
    };
    // A stretch of the mix that one stream wrote, continuously.
    struct Segment {
        int64_t start;
        int64_t end;
        Attachment* attachment;
        int64_t firstFrame; // the stream's frame at `start`
    };
    struct Anchor {
        uint64_t backlogFrame;
        std::optional<int64_t> atUs;
    };

    static void StreamStateCallback(pa_stream* s, void* userdata);
    static void ReadCallback(pa_stream* s, size_t bytes, void* userdata);
    static void InfoCallback(pa_context* c, const pa_sink_input_info* info, int eol, void* userdata);

    void OnServerEvent(pa_subscription_event_type_t type, uint32_t index);
    void OnFacts(const StreamFacts& facts);
    Attachment* Attach(uint32_t index, Whose whose);
    bool Connect(Attachment& a);
    void OnStreamEnded(Attachment& a);
    void OnData(Attachment& a, const uint8_t* data, size_t bytes);
    void Mix(Attachment& a, const int16_t* samples, int64_t frames, int64_t firstFrame);
    void Place(Attachment& a, int64_t frames);
    void Commit(int64_t nowUs);
    void CommitTo(int64_t target);
    void EmitRun(int64_t from, int64_t to, const Segment& owner, int32_t streamId);
    void Collect();
    void StopLocked();
    void QueryAll();
    void Keep(pa_operation* op);
    size_t BacklogBytes() const;
    bool Chosen(const StreamFacts& facts) const;

    PulseConnection& connection_;
    const PulseServerMirror& mirror_;
    QStringList apps_;
    uint32_t requestedRate_ = 0;
    uint32_t rate_ = 44100;
    int fragmentMs_ = kAppFragmentMs;
    std::function<int32_t()> keptSeconds_;
    DriverHandleType handle_ = 0;
    DriverHandleType nextHandle_ = 1;
    uint64_t eventKey_ = 0;
    uint64_t nextOrder_ = 1;
    std::map<uint32_t, std::unique_ptr<Attachment>> attachments_;
    std::vector<std::unique_ptr<Attachment>> finished_; // ended; kept until their sound is out
    std::vector<StreamPtr> retired_;                    // closed inside their own callbacks
    std::vector<pa_operation*> pendingQueries_;         // each holds one reference
    std::map<uint32_t, StreamFacts> facts_;             // of the chosen streams

    std::vector<int32_t> mix_; // interleaved sums, a ring of kAppMixMs
    int64_t mixFrames_ = 0;    // ring size in frames
    int64_t committed_ = 0;    // mix frames before this one are in the backlog
    std::vector<Segment> segments_;
    std::unique_ptr<PcmBacklog> backlog_;
    uint64_t backlogFrames_ = 0; // frames ever appended to the backlog
    std::deque<Anchor> anchors_;
    std::vector<uint8_t> emitted_;
    std::vector<uint8_t> delivered_;
    std::optional<int64_t> lastBlockAtUs_;
};

} // namespace tarnwick::pulse
