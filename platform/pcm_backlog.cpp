/*
 * Holds audio in a ring of bytes, with a queue of runs beside it that tells which stream each
 * stretch belongs to. Append adds at the tail, TakeRun and DropOldest remove at the head, and each
 * of them changes ring and runs together, so the run lengths add up to size_. All amounts are
 * whole frames, which keeps samples aligned when the oldest sound is cut off.
 */
#include "platform/pcm_backlog.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {

PcmBacklog::PcmBacklog(size_t capacityBytes, size_t frameBytes)
    : storage_(capacityBytes / std::max<size_t>(frameBytes, 1) * std::max<size_t>(frameBytes, 1))
    , frameBytes_(std::max<size_t>(frameBytes, 1))
{
}

void PcmBacklog::Append(int32_t streamId, const uint8_t* data, size_t bytes)
{
    bytes -= bytes % frameBytes_;
    const size_t capacity = storage_.size();
    if (bytes == 0 || capacity == 0)
        return;
    // A piece larger than the whole ring keeps only its newest end; the skipped start counts as
    // dropped.
    if (bytes > capacity) {
        dropped_ += bytes - capacity;
        data += bytes - capacity;
        bytes = capacity;
    }
    if (size_ + bytes > capacity)
        DropOldest(size_ + bytes - capacity);

    size_t tail = (head_ + size_) % capacity;
    // The copy may wrap: with capacity 16, tail 12 and 8 bytes, 4 go to the end and 4 to the
    // start.
    const size_t first = std::min(bytes, capacity - tail);
    std::memcpy(storage_.data() + tail, data, first);
    std::memcpy(storage_.data(), data + first, bytes - first);
    size_ += bytes;

    if (!runs_.empty() && runs_.back().streamId == streamId)
        runs_.back().bytes += bytes;
    else
        runs_.push_back({streamId, bytes});
}

void PcmBacklog::DropOldest(size_t bytes)
{
    bytes = std::min(bytes, size_);
    dropped_ += bytes;
    head_ = (head_ + bytes) % storage_.size();
    size_ -= bytes;
    // The runs shrink by the same amount, and one drop may use up several of them.
    while (bytes > 0 && !runs_.empty()) {
        const size_t take = std::min(bytes, runs_.front().bytes);
        runs_.front().bytes -= take;
        bytes -= take;
        if (runs_.front().bytes == 0)
            runs_.pop_front();
    }
}

std::optional<int32_t> PcmBacklog::TakeRun(std::vector<uint8_t>* out, size_t maxBytes)
{
    out->clear();
    if (runs_.empty())
        return std::nullopt;
    Run& run = runs_.front();
    const int32_t id = run.streamId;
    maxBytes -= maxBytes % frameBytes_;
    // At least one frame is taken even when maxBytes is smaller, so a caller that polls in a loop
    // always makes progress.
    const size_t bytes = std::min(run.bytes, std::max(maxBytes, frameBytes_));
    const size_t capacity = storage_.size();
    const size_t first = std::min(bytes, capacity - head_);
    out->resize(bytes);
    std::memcpy(out->data(), storage_.data() + head_, first);
    std::memcpy(out->data() + first, storage_.data(), bytes - first);
    head_ = (head_ + bytes) % capacity;
    size_ -= bytes;
    run.bytes -= bytes;
    if (run.bytes == 0)
        runs_.pop_front();
    return id;
}

void PcmBacklog::SetCapacity(size_t capacityBytes)
{
    capacityBytes -= capacityBytes % frameBytes_;
    if (capacityBytes == storage_.size())
        return;
    if (size_ > capacityBytes) {
        // This must come before the storage is swapped, because head_ still wraps at the old
        // capacity.
        DropOldest(size_ - capacityBytes);
    }
    std::vector<uint8_t> storage(capacityBytes);
    // The content is copied out in order, oldest byte first, so head_ can restart at 0 and the
    // runs stay valid.
    const size_t first = std::min(size_, storage_.size() - head_);
    if (size_ > 0) {
        std::memcpy(storage.data(), storage_.data() + head_, first);
        std::memcpy(storage.data() + first, storage_.data(), size_ - first);
    }
    storage_ = std::move(storage);
    head_ = 0;
}

void PcmBacklog::Clear()
{
    // The count of dropped bytes and the capacity survive a clear.
    head_ = 0;
    size_ = 0;
    runs_.clear();
}

} // namespace tarnwick
