#include "platform/sound_platform.h"

#include "platform/pulse_app_capture_driver.h"
#include "platform/pulse_audio_endpoints.h"
#include "platform/pulse_capture_driver.h"
#include "platform/pulse_connection.h"
#include "platform/pulse_monitor_stream.h"
#include "platform/pulse_virtual_device.h"
#include "platform/pulse_volume_carrier.h"
#include "platform/pulse_wave_devices.h"

namespace tarnwick {

namespace {

// Owns the connection and the parts built on it; the parts go before the connection.
class PulseSoundPlatform : public SoundPlatform {
public:
    PulseSoundPlatform()
        : virtualDevice_(connection_)
        , monitor_(connection_)
        , waveDevices_(connection_, &monitor_)
        , endpoints_(connection_)
        , captureDriver_(connection_, &monitor_)
        , appCaptureDriver_(connection_)
        , volumeCarrier_(connection_, waveDevices_)
    {
        // The loop thread reads the virtual device's monitor and feeds the card: a busy
        // machine must not starve it.
        connection_.RaiseLoopThreadPriority();
    }

    bool Connected() const override { return connection_.Ready() || connection_.EnsureReady(); }
    bool StillConnected() const override { return connection_.Ready(); }
    uint64_t ServerGeneration() const override { return connection_.Generation(); }
    uint64_t DeviceChanges() override
    {
        if (!watching_) {
            pulse::PulseConnection::Lock lock(connection_);
            watching_ = connection_.WatchDevices();
        }
        return connection_.DeviceChanges();
    }
    bool CarryVirtualVolume() override { return volumeCarrier_.Carry(); }
    VirtualDevice& virtualDevice() override { return virtualDevice_; }
    WaveDevices& waveDevices() override { return waveDevices_; }
    AudioEndpoints& endpoints() override { return endpoints_; }
    CaptureDriver& captureDriver() override { return captureDriver_; }
    void SetCaptureRate(uint32_t hz) override
    {
        captureDriver_.SetRate(hz);
        appCaptureDriver_.SetRate(hz);
    }
    CaptureDriver& appCaptureDriver() override { return appCaptureDriver_; }
    void SetRecordedApps(const QStringList& apps) override { appCaptureDriver_.SetApps(apps); }
    std::vector<PlayingApplication> PlayingApplications() override { return appCaptureDriver_.PlayingApplications(); }
    bool RecordedAppPlaying() override { return appCaptureDriver_.AppPlaying(); }

private:
    mutable pulse::PulseConnection connection_;
    bool watching_ = false;
    pulse::PulseVirtualDevice virtualDevice_;
    // The virtual device's monitor, read once for the capture library and the pass-through.
    pulse::PulseMonitorStream monitor_;
    pulse::PulseWaveDevices waveDevices_;
    pulse::PulseAudioEndpoints endpoints_;
    pulse::PulseCaptureDriver captureDriver_;
    pulse::PulseAppCaptureDriver appCaptureDriver_;
    pulse::PulseVolumeCarrier volumeCarrier_;
};

} // namespace

std::unique_ptr<SoundPlatform> SoundPlatform::CreatePulse() { return std::make_unique<PulseSoundPlatform>(); }

} // namespace tarnwick
