#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tarnwick {

// The PCM that arrived between two polls of the capture library, tagged with the playback
// stream it belongs to. The memory is fixed at construction: when the poller stalls, the
// oldest audio is dropped (and counted) so that the newest always fits.
// Not thread-safe: the capture driver guards it with the main loop lock.
class PcmBacklog {
public:
    // capacityBytes is rounded down to whole frames of frameBytes.
    PcmBacklog(size_t capacityBytes, size_t frameBytes);

    // Appends whole frames. Bytes beyond the capacity push out the oldest ones.
    void Append(int32_t streamId, const uint8_t* data, size_t bytes);
    // Moves the oldest run of one stream's bytes, at most maxBytes (rounded down to whole
    // frames), into `out` (replacing its contents). Returns that stream's id; nullopt when
    // nothing is buffered.
    std::optional<int32_t> TakeRun(std::vector<uint8_t>* out, size_t maxBytes);
    void Clear();
    // Changes the capacity (rounded down to whole frames), keeping the newest bytes that fit.
    void SetCapacity(size_t capacityBytes);

    size_t size() const { return size_; }
    size_t capacity() const { return storage_.size(); }
    uint64_t droppedBytes() const { return dropped_; }

private:
    struct Run {
        int32_t streamId;
        size_t bytes;
    };
    void DropOldest(size_t bytes);

    std::vector<uint8_t> storage_;
    size_t frameBytes_;
    size_t head_ = 0; // offset of the oldest byte
    size_t size_ = 0;
    std::deque<Run> runs_;
    uint64_t dropped_ = 0;
};

} // namespace tarnwick
