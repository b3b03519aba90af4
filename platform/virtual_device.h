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
    // Makes a device of this program's own name that Ensure found already there (left by
    // a run that crashed) count as loaded here, so that Release unloads it. Only for a
    // caller that knows no other run of the program uses it. False when there is none.
    virtual bool AdoptLeftOver() = 0;
};

} // namespace tarnwick
