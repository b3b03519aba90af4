/*
 * Forwards read-mode calls to one process-wide capture driver, held as a plain pointer that is
 * never deleted here; with none installed, reads report no audio.
 */
#include "engine/capture_driver.h"

namespace tarnwick {

namespace {
std::atomic<CaptureDriver*> installedDriver{nullptr};
}

std::atomic<DriverHandleType> DriverHandle{0};

void InstallCaptureDriver(CaptureDriver* driver) { installedDriver = driver; }

CaptureDriver* InstalledCaptureDriver() { return installedDriver.load(); }

DriverHandleType BeginDriverReadMode()
{
    // Loaded once, so the null test and the call use the same driver even if another is installed
    // meanwhile.
    CaptureDriver* driver = installedDriver.load();
    return driver ? driver->BeginDriverReadMode() : 0;
}

bool GetDriverAudioData(DriverHandleType handle, DriverAudioBlock* block)
{
    CaptureDriver* driver = installedDriver.load();
    return driver && handle != 0 && driver->GetDriverAudioData(handle, block);
}

void EndDriverReadMode(DriverHandleType handle)
{
    // Handle 0 was never entered, so there is nothing to end.
    if (CaptureDriver* driver = installedDriver.load(); driver && handle != 0)
        driver->EndDriverReadMode(handle);
}

} // namespace tarnwick
