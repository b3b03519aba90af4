#include "platform/stream_attribution.h"

namespace tarnwick {

namespace {

// Whether `r`, on `sinkIndex`, is a better pick than `best` (null when none yet).
bool Better(const SinkInputRecord& r, const SinkInputRecord* best, uint32_t sinkIndex)
{
    return r.sinkIndex == sinkIndex
        && (!best || r.connectedOrder < best->connectedOrder
            || (r.connectedOrder == best->connectedOrder && r.index < best->index));
}

} // namespace

std::optional<uint32_t> PickStreamId(const std::vector<SinkInputRecord>& records, uint32_t sinkIndex)
{
    const SinkInputRecord* best = nullptr;
    for (const SinkInputRecord& r : records) {
        if (Better(r, best, sinkIndex))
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
    // Walks the records where they are: picking runs on the server's thread at each event.
    const SinkInputRecord* best = nullptr;
    for (const auto& [index, record] : records_) {
        if (Better(record, best, sinkIndex))
            best = &record;
    }
    return best ? std::optional<uint32_t>(best->index) : std::nullopt;
}

void StreamAttribution::OnPick(int64_t frame, std::optional<uint32_t> pick)
{
    const std::optional<uint32_t> last = count_ > 0 ? pending_[(first_ + count_ - 1) % kPending].pick : current_;
    if (pick == last)
        return;
    if (count_ > 0) {
        Change& newest = pending_[(first_ + count_ - 1) % kPending];
        if (frame <= newest.frame) {
            // At the same frame as the change before it: the later choice stands.
            newest.pick = pick;
            const std::optional<uint32_t> before = count_ > 1 ? pending_[(first_ + count_ - 2) % kPending].pick : current_;
            if (newest.pick == before)
                --count_;
            return;
        }
    }
    if (!current_ && count_ == 0) {
        // From silence: the new stream owns what arrives from now on, and what was held.
        current_ = pick;
        return;
    }
    if (count_ == kPending) {
        current_ = pending_[first_].pick;
        first_ = (first_ + 1) % kPending;
        --count_;
    }
    pending_[(first_ + count_) % kPending] = {frame, pick};
    ++count_;
}

std::optional<uint32_t> StreamAttribution::Owner(int64_t frame, int64_t* nextChange)
{
    while (count_ > 0 && pending_[first_].frame <= frame) {
        current_ = pending_[first_].pick;
        first_ = (first_ + 1) % kPending;
        --count_;
    }
    *nextChange = count_ > 0 ? pending_[first_].frame : INT64_MAX;
    return current_;
}

void StreamAttribution::Reset()
{
    current_.reset();
    first_ = count_ = 0;
}

} // namespace tarnwick
