#pragma once

#include "platform/pulse_connection.h"
#include "platform/virtual_device.h"

#include <QByteArray>

namespace tarnwick::pulse {

// The null sink module's arguments for the device of platform/virtual_device_identity.h.
QByteArray VirtualSinkArguments();

// The virtual device as a null sink. Main thread.
class PulseVirtualDevice : public VirtualDevice {
public:
    explicit PulseVirtualDevice(PulseConnection& connection) : connection_(connection) {}
    bool Ensure() override;
    void Release() override;
    bool LoadedByUs() const override { return moduleIndex_ != PA_INVALID_INDEX; }
    bool AdoptLeftOver() override;

private:
    PulseConnection& connection_;
    uint32_t moduleIndex_ = PA_INVALID_INDEX;
};

} // namespace tarnwick::pulse
