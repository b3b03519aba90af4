#include "engine/cut_offsets.h"

#include <algorithm>
#include <vector>

namespace tarnwick {

void CutOffsets::Add(int32_t streamId, int64_t offsetUs)
{
    std::deque<int64_t>& offsets = offsets_[streamId];
    offsets.push_back(offsetUs);
    if (offsets.size() > kKept)
        offsets.pop_front();
}

int64_t CutOffsets::MedianUs(int32_t streamId) const
{
    const auto it = offsets_.find(streamId);
    if (it == offsets_.end() || it->second.empty())
        return 0;
    std::vector<int64_t> sorted(it->second.begin(), it->second.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
}

size_t CutOffsets::CountOf(int32_t streamId) const
{
    const auto it = offsets_.find(streamId);
    return it == offsets_.end() ? 0 : it->second.size();
}

} // namespace tarnwick
