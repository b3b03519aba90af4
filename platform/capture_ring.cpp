#include "platform/capture_ring.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {

CaptureRing::CaptureRing(size_t capacityFrames, size_t runCapacity)
    : capacity_(std::max<size_t>(capacityFrames, 1))
    , runCapacity_(std::max<size_t>(runCapacity, 2))
    , frames_(new std::atomic<uint32_t>[capacity_])
    , runs_(new RunStart[runCapacity_])
{
}

CaptureRing::CaptureRing(const CaptureRing& older, size_t capacityFrames)
    : CaptureRing(std::max(capacityFrames, older.capacity_), older.runCapacity_)
{
    const uint64_t written = older.written_.load(std::memory_order_relaxed);
    const uint64_t from = written > older.capacity_ ? written - older.capacity_ : 0;
    for (uint64_t f = from; f < written; ++f)
        frames_[f % capacity_].store(older.frames_[f % older.capacity_].load(std::memory_order_relaxed), std::memory_order_relaxed);
    const uint64_t runs = older.runCount_.load(std::memory_order_relaxed);
    for (uint64_t i = runs > runCapacity_ ? runs - runCapacity_ : 0; i < runs; ++i) {
        const RunStart& from = older.runs_[i % runCapacity_];
        RunStart& to = runs_[i % runCapacity_];
        to.frame.store(from.frame.load(std::memory_order_relaxed), std::memory_order_relaxed);
        to.streamId.store(from.streamId.load(std::memory_order_relaxed), std::memory_order_relaxed);
        to.monitorFrame.store(from.monitorFrame.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    reserved_.store(written, std::memory_order_relaxed);
    runsReserved_.store(runs, std::memory_order_relaxed);
    runCount_.store(runs, std::memory_order_relaxed);
    lastStreamId_ = older.lastStreamId_;
    lastMonitorEnd_ = older.lastMonitorEnd_;
    written_.store(written, std::memory_order_release);
}

void CaptureRing::Write(int32_t streamId, const uint8_t* data, size_t frames, int64_t monitorFrame)
{
    if (frames == 0)
        return;
    const uint64_t written = written_.load(std::memory_order_relaxed);
    const uint64_t runs = runCount_.load(std::memory_order_relaxed);
    if (runs == 0 || streamId != lastStreamId_ || monitorFrame != lastMonitorEnd_) {
        // A reader that sees this run's start before its frames takes it as where the sound
        // it has ends.
        runsReserved_.store(runs + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        RunStart& run = runs_[runs % runCapacity_];
        run.frame.store(written, std::memory_order_relaxed);
        run.streamId.store(streamId, std::memory_order_relaxed);
        run.monitorFrame.store(monitorFrame, std::memory_order_relaxed);
        runCount_.store(runs + 1, std::memory_order_release);
        lastStreamId_ = streamId;
    }
    lastMonitorEnd_ = monitorFrame + int64_t(frames);
    // Said before the words change, so that a reader who saw a changed word knows.
    reserved_.store(written + frames, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    // Of more than the ring holds only the newest frames can stay.
    const size_t skip = frames > capacity_ ? frames - capacity_ : 0;
    size_t slot = size_t((written + skip) % capacity_);
    for (size_t i = skip; i < frames;) {
        const size_t piece = std::min(frames - i, capacity_ - slot);
        const uint8_t* from = data + i * kFrameBytes;
        std::atomic<uint32_t>* to = frames_.get() + slot;
        for (size_t k = 0; k < piece; ++k) {
            uint32_t word;
            std::memcpy(&word, from + k * kFrameBytes, kFrameBytes);
            to[k].store(word, std::memory_order_relaxed);
        }
        i += piece;
        slot = 0;
    }
    written_.store(written + frames, std::memory_order_release);
}

bool CaptureRing::FindRun(uint64_t position, uint64_t written, Run* run, uint64_t* runStart, uint64_t* runEnd) const
{
    const uint64_t runs = runCount_.load(std::memory_order_acquire);
    const uint64_t oldest = runs > runCapacity_ ? runs - runCapacity_ : 0;
    uint64_t end = written;
    for (uint64_t i = runs; i-- > oldest;) {
        const RunStart& start = runs_[i % runCapacity_];
        const uint64_t frame = start.frame.load(std::memory_order_relaxed);
        const int32_t id = start.streamId.load(std::memory_order_relaxed);
        const int64_t monitor = start.monitorFrame.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (runsReserved_.load(std::memory_order_relaxed) - i > runCapacity_) {
            *runStart = position; // overwritten while read: look again
            return false;
        }
        if (frame <= position) {
            *run = {id, 0, monitor};
            *runStart = frame;
            *runEnd = std::min(end, written);
            return true;
        }
        end = frame;
    }
    // Older than every run still known: from the oldest one on.
    *runStart = end;
    return false;
}

std::optional<CaptureRing::Run> CaptureRing::Take(uint64_t* position, uint8_t* out, size_t maxFrames, size_t keepFrames,
    uint64_t* lost) const
{
    const size_t keep = std::min(keepFrames, capacity_);
    for (;;) {
        const uint64_t written = written_.load(std::memory_order_acquire);
        uint64_t from = *position;
        if (written - from > keep) {
            *lost += written - keep - from;
            from = written - keep;
        }
        *position = from;
        if (from >= written || maxFrames == 0)
            return std::nullopt;
        Run run;
        uint64_t start = 0, end = 0;
        if (!FindRun(from, written, &run, &start, &end)) {
            // Its stream is no longer known: passed over, as sound the ring lost.
            if (start > from) {
                *lost += std::min(start, written) - from;
                *position = std::min(start, written);
            }
            continue;
        }
        const size_t count = size_t(std::min<uint64_t>(end - from, maxFrames));
        size_t slot = size_t(from % capacity_);
        for (size_t i = 0; i < count;) {
            const size_t piece = std::min(count - i, capacity_ - slot);
            const std::atomic<uint32_t>* source = frames_.get() + slot;
            uint8_t* to = out + i * kFrameBytes;
            for (size_t k = 0; k < piece; ++k) {
                const uint32_t word = source[k].load(std::memory_order_relaxed);
                std::memcpy(to + k * kFrameBytes, &word, kFrameBytes);
            }
            i += piece;
            slot = 0;
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        // The writer may have lapped the frames while they were copied: those are lost.
        const uint64_t reserved = reserved_.load(std::memory_order_relaxed);
        const uint64_t safeFrom = reserved > capacity_ ? reserved - capacity_ : 0;
        size_t torn = safeFrom > from ? size_t(std::min<uint64_t>(safeFrom - from, count)) : 0;
        *position = from + count;
        if (torn == count) {
            *lost += torn;
            continue;
        }
        if (torn > 0) {
            std::memmove(out, out + torn * kFrameBytes, (count - torn) * kFrameBytes);
            *lost += torn;
        }
        run.frames = count - torn;
        run.monitorFrame += int64_t(from - start + torn);
        return run;
    }
}

} // namespace tarnwick
