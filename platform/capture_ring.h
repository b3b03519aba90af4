#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace tarnwick {

// The capture library's unread sound, between the sound server's thread (the one writer) and
// the capture worker (the one reader): single-producer, single-consumer, preallocated and
// without a lock, so the writer never waits and never allocates. Frames of 4 bytes (16-bit
// stereo), each tagged with the playback stream it belongs to and with the monitor frame it
// was recorded as. When nobody reads, the writer goes on and the oldest sound is lost (the
// reader learns how much when it next takes): the newest always fits.
//
// Frames are numbered from the first ever written; the reader keeps its own position.
class CaptureRing {
public:
    static constexpr size_t kFrameBytes = 4;

    // A run of frames of one stream, taken by the reader.
    struct Run {
        int32_t streamId = 0;
        size_t frames = 0;
        int64_t monitorFrame = 0; // the monitor frame of the run's first frame
    };

    // Room for `capacityFrames` frames and `runCapacity` changes of stream or of monitor
    // continuity.
    explicit CaptureRing(size_t capacityFrames, size_t runCapacity = 4096);
    // A larger ring holding what `older` holds (the writer grows the ring with this; the
    // reader must not be reading `older` when it is freed).
    CaptureRing(const CaptureRing& older, size_t capacityFrames);
    CaptureRing(const CaptureRing&) = delete;
    CaptureRing& operator=(const CaptureRing&) = delete;

    size_t capacity() const { return capacity_; }

    // Writer: appends `frames` frames of `streamId`, recorded as monitor frames from
    // `monitorFrame` on.
    void Write(int32_t streamId, const uint8_t* data, size_t frames, int64_t monitorFrame);
    // Frames ever written. Any thread.
    uint64_t Written() const { return written_.load(std::memory_order_acquire); }

    // Reader: copies the oldest run of one stream from frame `*position` on, at most
    // `maxFrames`, into `out`, and moves `*position` past it. Frames older than the newest
    // `keepFrames` (or than the ring holds) are passed over first and counted in `*lost`.
    // Nothing when no frame is there.
    std::optional<Run> Take(uint64_t* position, uint8_t* out, size_t maxFrames, size_t keepFrames, uint64_t* lost) const;

private:
    struct RunStart {
        std::atomic<uint64_t> frame{0};
        std::atomic<int32_t> streamId{0};
        std::atomic<int64_t> monitorFrame{0};
    };
    // The run that holds frame `position`, with the frame where the next run begins; false
    // when it is no longer known.
    bool FindRun(uint64_t position, uint64_t written, Run* run, uint64_t* runStart, uint64_t* runEnd) const;

    size_t capacity_;
    size_t runCapacity_;
    // Frames as words: a reader copying while the writer laps it reads torn sound, which it
    // then drops, but never a torn word.
    std::unique_ptr<std::atomic<uint32_t>[]> frames_;
    std::unique_ptr<RunStart[]> runs_;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> reserved_{0}; // frames written and being written
    std::atomic<uint64_t> runCount_{0};
    std::atomic<uint64_t> runsReserved_{0};
    // The writer's own view of the last run.
    int32_t lastStreamId_ = 0;
    int64_t lastMonitorEnd_ = 0;
};

} // namespace tarnwick
