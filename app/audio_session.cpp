#include "app/audio_session.h"

#include "platform/virtual_device_identity.h"

namespace tarnwick {

AudioSession::AudioSession(std::unique_ptr<SoundPlatform> platform)
    : platform_(std::move(platform))
    , playbackSwitch_(&platform_->waveDevices(), &platform_->endpoints())
    , passThrough_(platform_->waveDevices())
    , capture_(&platform_->captureDriver())
{
}

AudioSession::~AudioSession()
{
    Stop();
}

AudioSession::StartResult AudioSession::Start(const Options& options)
{
    virtualDeviceReady_ = platform_->virtualDevice().Ensure();
    playbackSwitch_.SwitchToVirtualPlayback();
    routed_ = true;

    if (options.passThrough) {
        if (!passThrough_.StartPassThrough()) {
            // Nobody would hear anything and nothing could be recorded: put the user's sound
            // back the way it was before we give up.
            Stop();
            return StartResult::NoVirtualInput;
        }
        passThroughRunning_ = true;
    }

    return capture_.BeginDriverReadMode() ? StartResult::Started : StartResult::NoCapture;
}

void AudioSession::Stop()
{
    if (passThroughRunning_) {
        passThrough_.StopPassThrough();
        passThroughRunning_ = false;
    }
    if (routed_) {
        playbackSwitch_.RestorePlayback();
        routed_ = false;
    }
    capture_.EndDriverReadMode();
    if (virtualDeviceReady_) {
        platform_->virtualDevice().Release();
        virtualDeviceReady_ = false;
    }
}

QString AudioSession::ProblemText(StartResult result) const
{
    switch (result) {
    case StartResult::Started:
        return {};
    case StartResult::NoCapture:
        return platform_->Connected()
            ? QStringLiteral("Tarnwick cannot record: the virtual sound device \"%1\" could not be set up on the sound server.").arg(QLatin1String(kVirtualDeviceDescription))
            : QStringLiteral("Tarnwick cannot record: no sound server (PulseAudio or PipeWire) answers.");
    case StartResult::NoVirtualInput:
        return platform_->Connected()
            ? QStringLiteral("Tarnwick cannot run: the sound server offers no input from the virtual sound device \"%1\". Your playback device has been left as it was.").arg(QLatin1String(kVirtualDeviceDescription))
            : QStringLiteral("Tarnwick cannot run: no sound server (PulseAudio or PipeWire) answers. Your playback device has been left as it was.");
    }
    return {};
}

} // namespace tarnwick
