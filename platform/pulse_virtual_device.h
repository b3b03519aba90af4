#pragma once

#include "platform/pulse_connection.h"
#include "platform/virtual_device.h"

namespace tarnwick::pulse {

inline constexpr const char* kVirtualSinkName = "tarnwick_fennick";
// Passed literally through the native protocol, so the server's own argument parser sees the
// quotes: the whole property list must be one quoted value, or PulseAudio stops at the first
// space of the description and refuses the module.
inline constexpr const char* kVirtualSinkArguments =
    "sink_name=tarnwick_fennick sink_properties=\"device.description='Fennick Brellmoor Virtual Audio'\"";

// The virtual device as a null sink. Main thread.
class PulseVirtualDevice : public VirtualDevice {
public:
    explicit PulseVirtualDevice(PulseConnection& connection) : connection_(connection) {}
    bool Ensure() override;
    void Release() override;
    bool LoadedByUs() const override { return moduleIndex_ != PA_INVALID_INDEX; }

private:
    PulseConnection& connection_;
    uint32_t moduleIndex_ = PA_INVALID_INDEX;
};

} // namespace tarnwick::pulse
