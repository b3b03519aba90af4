#include "platform/sound_platform.h"

#include "platform/pulse_app_capture_driver.h"
#include "platform/pulse_audio_endpoints.h"
#include "platform/pulse_capture_driver.h"
#include "platform/pulse_connection.h"
#include "platform/pulse_monitor_stream.h"
#include "platform/pulse_server_mirror.h"
#include "platform/pulse_virtual_device.h"
#include "platform/pulse_volume_carrier.h"
#include "platform/pulse_wave_devices.h"

namespace tarnwick {

namespace {

// Owns the connection and the parts built on it; the parts go before the connection.
class PulseSoundPlatform : public SoundPlatform {
public:
    PulseSoundPlatform()
        : mirror_(connection_)
        , virtualDevice_(connection_)
        , monitor_(connection_, &mirror_)
        , waveDevices_(connection_, &mirror_, &monitor_)
        , endpoints_(connection_)
        , captureDriver_(connection_, mirror_, &monitor_)
        , appCaptureDriver_(connection_, mirror_)
        , volumeCarrier_(connection_, waveDevices_)
    {
        // The loop thread reads the virtual device's monitor and feeds the card: a busy
        // machine must not starve it.
        connection_.RaiseLoopThreadPriority();
        pulse::PulseConnection::Lock lock(connection_);
        mirror_.StartLocked();
    }

    bool Connected() const override { return connection_.Ready(); }
    bool Reconnect() override
    {
        if (connection_.Ready())
            return true;
        pulse::PulseConnection::Lock lock(connection_);
        return connection_.EnsureReadyLocked() && mirror_.StartLocked();
    }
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
    pulse::PulseConnection connection_;
    bool watching_ = false;
    // What the server has, kept current for every part below.
    pulse::PulseServerMirror mirror_;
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
