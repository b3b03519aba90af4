#pragma once

#include "platform/pulse_connection.h"
#include "platform/virtual_device.h"

#include <QByteArray>

namespace tarnwick::pulse {

// The null sink module's arguments for the device of platform/virtual_device_identity.h.
QByteArray VirtualSinkArguments();

// The virtual device as a null sink. Main thread. The module it loaded is known by the
// server instance (its cookie), index, name and arguments together: after a server restart
// the same index may belong to a module somebody else loaded, which must be left alone.
class PulseVirtualDevice : public VirtualDevice {
public:
    explicit PulseVirtualDevice(PulseConnection& connection) : connection_(connection) {}
    bool Ensure() override;
    void Release() override;
    bool LoadedByUs() const override { return moduleIndex_ != PA_INVALID_INDEX; }
    bool AdoptLeftOver() override;

private:
    // Under the lock: whether module moduleIndex_ on this server is still the one we loaded.
    bool StillOurs();

    PulseConnection& connection_;
    uint32_t moduleIndex_ = PA_INVALID_INDEX;
    uint32_t moduleCookie_ = 0;
};

} // namespace tarnwick::pulse
