#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick {

// Who the virtual device is on the sound server. The code that creates it, the code that
// finds it again (a left-over one from a crashed run too) and the user's texts all read it
// here, so that they cannot drift apart.
inline constexpr char kVirtualSinkName[] = "tarnwick_fennick";
inline constexpr char kVirtualDeviceDescription[] = "Fennick Brellmoor Virtual Audio";
// Held by the names of the device's wave devices: marks its recording (the monitor).
inline constexpr char kVirtualInputMarker[] = "Fennick";
// Held by the description: marks the sink itself and its playback side.
inline constexpr char kVirtualPlaybackMarker[] = "Brellmoor";

// The wave layer names the playback side after the description and the recording "Monitor
// of " + description, both cut to 31 characters; each marker must survive its cut.
namespace identity_detail {
// A plain loop rather than string_view::find: GCC 12 cannot evaluate the library's find in a
// constant expression when built with -fsanitize=undefined.
constexpr bool HoldsWithin(std::string_view name, std::string_view marker, std::size_t chars)
{
    for (std::size_t at = 0; at + marker.size() <= name.size(); ++at) {
        if (name.substr(at, marker.size()) == marker)
            return at + marker.size() <= chars;
    }
    return false;
}
static_assert(HoldsWithin(kVirtualDeviceDescription, kVirtualPlaybackMarker, 31));
static_assert(HoldsWithin(kVirtualDeviceDescription, kVirtualInputMarker, 31 - std::string_view("Monitor of ").size()));
} // namespace identity_detail

} // namespace tarnwick
