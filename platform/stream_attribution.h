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

// Which stream the sound arriving now belongs to. The monitor delivers a stream's sound a
// little after the stream played it, so when the chosen stream changes (or the last one
// goes), the old stream keeps the sound for `tailUs` more; a stream starting from silence
// owns the sound at once.
class StreamAttribution {
public:
    explicit StreamAttribution(int64_t tailUs) : tailUs_(tailUs) {}
    void OnPick(int64_t nowUs, std::optional<uint32_t> pick);
    std::optional<uint32_t> Attribute(int64_t nowUs);
    void Reset();

private:
    int64_t tailUs_;
    std::optional<uint32_t> current_;  // owner of the sound now
    std::optional<uint32_t> next_;     // owner once the tail has passed
    bool switching_ = false;
    int64_t switchAtUs_ = 0;
};

} // namespace tarnwick
