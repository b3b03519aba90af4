#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tarnwick {

// What the capture library knows of one playback stream (sink input).
struct SinkInputRecord {
    uint32_t index = 0;
    uint32_t sinkIndex = 0;
    // Order in which the stream was seen connected to the sink it is on now; lower = longer.
    uint64_t connectedOrder = 0;
};

// The stream a block of the virtual sink's sound belongs to: of the streams connected to
// `sinkIndex`, the one connected longest, so that a short sound over a song does not split
// it. nullopt when no stream plays into that sink.
std::optional<uint32_t> PickStreamId(const std::vector<SinkInputRecord>& records, uint32_t sinkIndex);

// Follows the sink inputs of the server as the subscription reports them. A stream counts as
// connected to a sink from the first report that names that sink (PipeWire names a new
// stream's sink only in a later change event).
class SinkInputTracker {
public:
    void Update(uint32_t index, uint32_t sinkIndex);
    void Remove(uint32_t index);
    void Clear() { records_.clear(); }
    std::optional<uint32_t> Pick(uint32_t sinkIndex) const;
    std::vector<SinkInputRecord> Records() const;

private:
    std::unordered_map<uint32_t, SinkInputRecord> records_;
    uint64_t nextOrder_ = 1;
};

// Which stream each frame of the monitor's sound belongs to. A change of the chosen stream
// takes effect at the monitor frame that was being played when the server reported it: the
// old stream keeps the sound it played before (some of which the monitor delivers after the
// report), and the new one owns what comes after, to the frame. A stream starting from
// silence owns the sound at once.
class StreamAttribution {
public:
    // The chosen stream became `pick` at monitor frame `frame`. Frames never go back: a change
    // placed before one still waiting takes effect with it.
    void OnPick(int64_t frame, std::optional<uint32_t> pick);
    // The owner of monitor frame `frame`; `*nextChange` is the frame where the owner changes
    // next, as far as known now (INT64_MAX when no change waits). Frames asked for rise.
    std::optional<uint32_t> Owner(int64_t frame, int64_t* nextChange);
    void Reset();

private:
    struct Change {
        int64_t frame = 0;
        std::optional<uint32_t> pick;
    };
    // Changes not yet reached, oldest first; a fixed few, so that the sound server's thread
    // never allocates (more than that at once means a flood: the oldest take effect early).
    static constexpr size_t kPending = 16;
    Change pending_[kPending];
    size_t first_ = 0;
    size_t count_ = 0;
    std::optional<uint32_t> current_; // owner of the frames before the first pending change
};

} // namespace tarnwick
