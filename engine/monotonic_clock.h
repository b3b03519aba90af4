#pragma once

#include <cstdint>
#include <ctime>

namespace tarnwick {

// Now on CLOCK_MONOTONIC in microseconds: the clock that song changes and captured sound are
// placed on (the sound server's own clock is the same one).
inline int64_t MonotonicNowUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1000;
}

} // namespace tarnwick
