#pragma once

namespace tarnwick {

// The virtual sound device every application plays into while the program runs: a null sink
// named and described as platform/virtual_device_identity.h says.
class VirtualDevice {
public:
    virtual ~VirtualDevice() = default;
    // Makes sure the device exists; loads it only when no sink's description holds
    // kVirtualPlaybackMarker (a left-over one from a crashed run is reused). False when it cannot.
    virtual bool Ensure() = 0;
    // Unloads the device, but only if Ensure loaded it.
    virtual void Release() = 0;
    virtual bool LoadedByUs() const = 0;
};

} // namespace tarnwick
