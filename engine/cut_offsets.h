#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

namespace tarnwick {

// How far from their announcements the song cuts in each stream were found (found cut minus
// announced time), the last kKept of each stream. A stream is one player's sound, so these are
// that player's habits. The recording controller keeps them for the session, so that every
// recording searches where the changes in that stream tend to be. Used by one capture job at
// a time.
class CutOffsets {
public:
    static constexpr size_t kKept = 8;

    void Add(int32_t streamId, int64_t offsetUs);
    // The median of the stream's offsets; 0 when none was found yet.
    int64_t MedianUs(int32_t streamId) const;
    // How many offsets of the stream are kept.
    size_t CountOf(int32_t streamId) const;

private:
    std::map<int32_t, std::deque<int64_t>> offsets_;
};

} // namespace tarnwick
