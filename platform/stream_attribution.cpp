/*
 * Works out which playback stream owns the sound at a given moment. Streams get a rising order
 * number when they join a sink, and the lowest number on the wanted sink wins the pick. OnPick
 * takes in picks and holds back a change of owner, while a change that has come due takes effect
 * only in Attribute, so both need times from the same clock.
 */
#include "platform/stream_attribution.h"

namespace tarnwick {

std::optional<uint32_t> PickStreamId(const std::vector<SinkInputRecord>& records, uint32_t sinkIndex)
{
    const SinkInputRecord* best = nullptr;
    for (const SinkInputRecord& r : records) {
        if (r.sinkIndex != sinkIndex)
            continue;
        // Equal orders fall back to the lower index, so the result does not depend on the order of
        // the records, which Pick takes from an unordered map.
        if (!best || r.connectedOrder < best->connectedOrder
            || (r.connectedOrder == best->connectedOrder && r.index < best->index))
            best = &r;
    }
    return best ? std::optional<uint32_t>(best->index) : std::nullopt;
}

void SinkInputTracker::Update(uint32_t index, uint32_t sinkIndex)
{
    auto it = records_.find(index);
    if (it == records_.end()) {
        records_.emplace(index, SinkInputRecord{index, sinkIndex, nextOrder_++});
        return;
    }
    // A repeated report of the same sink leaves the order alone, so the stream keeps its
    // seniority.
    if (it->second.sinkIndex != sinkIndex) {
        // Moved (or its sink became known): it joins the new sink now.
        it->second.sinkIndex = sinkIndex;
        it->second.connectedOrder = nextOrder_++;
    }
}

void SinkInputTracker::Remove(uint32_t index) { records_.erase(index); }

std::vector<SinkInputRecord> SinkInputTracker::Records() const
{
    std::vector<SinkInputRecord> out;
    out.reserve(records_.size());
    for (const auto& [index, record] : records_)
        out.push_back(record);
    return out;
}

std::optional<uint32_t> SinkInputTracker::Pick(uint32_t sinkIndex) const
{
    return PickStreamId(Records(), sinkIndex);
}

void StreamAttribution::OnPick(int64_t nowUs, std::optional<uint32_t> pick)
{
    if (switching_) {
        if (pick == current_) {
            switching_ = false; // back to the stream that still owns the sound
            next_.reset();
        } else {
            // switchAtUs_ stays as first set: further picks change the successor without
            // prolonging the old owner's tail.
            next_ = pick;
        }
        return;
    }
    if (pick == current_)
        return;
    if (!current_) {
        current_ = pick;
        return;
    }
    switching_ = true;
    next_ = pick;
    // With a tail of 100, a change from 7 to 9 at 1000 makes Attribute return 7 up to 1099 and 9
    // from 1100.
    switchAtUs_ = nowUs + tailUs_;
}

std::optional<uint32_t> StreamAttribution::Attribute(int64_t nowUs)
{
    if (switching_ && nowUs >= switchAtUs_) {
        switching_ = false;
        current_ = next_;
        next_.reset();
    }
    return current_;
}

void StreamAttribution::Reset()
{
    current_.reset();
    next_.reset();
    switching_ = false;
}

} // namespace tarnwick
