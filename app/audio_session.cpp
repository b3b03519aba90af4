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
    if (virtualDeviceReady_ && options.soleInstance)
        platform_->virtualDevice().AdoptLeftOver();
    restoreResult_.reset();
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
        restoreResult_ = playbackSwitch_.RestorePlayback();
        routed_ = false;
    }
    capture_.EndDriverReadMode();
    if (virtualDeviceReady_) {
        platform_->virtualDevice().Release();
        virtualDeviceReady_ = false;
    }
}

QString AudioSession::RestoreText(const RestoreResult& result)
{
    switch (result.outcome) {
    case RestoreResult::Outcome::Restored:
        return {};
    case RestoreResult::Outcome::OtherDevice:
        if (result.savedName.isEmpty())
            return QStringLiteral("No playback device of yours was saved; the sound now plays on \"%1\".")
                .arg(result.deviceName);
        return QStringLiteral("Your playback device \"%1\" is gone; the sound now plays on \"%2\".")
            .arg(result.savedName, result.deviceName);
    case RestoreResult::Outcome::NotRestored:
        return QStringLiteral("The sound could not be given back: no playback device other than the virtual one could be made the default.");
    }
    return {};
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
