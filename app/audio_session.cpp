#include "app/audio_session.h"

#include "platform/virtual_device_identity.h"

#include <QLoggingCategory>

#include <cstdlib>
#include <utility>

Q_LOGGING_CATEGORY(lcSession, "tarnwick.session")

namespace tarnwick {

namespace {

// exit() unwinds nothing, so the running session is found here by the handler registered
// with std::atexit. Set while a session has routing to undo; main thread.
AudioSession* sessionToRestoreAtExit = nullptr;
bool atExitRegistered = false;

} // namespace

// platform_ is declared first in the class, so it exists before the members built on its parts and
// is destroyed after them.
AudioSession::AudioSession(std::unique_ptr<SoundPlatform> platform, WarningHandler warn, QObject* parent)
    : QObject(parent)
    , platform_(std::move(platform))
    , playbackSwitch_(&platform_->waveDevices(), &platform_->endpoints())
    , passThrough_(platform_->waveDevices(), std::move(warn))
    , capture_(&platform_->captureDriver())
{
    watchTimer_.setInterval(kServerWatchIntervalMs);
    connect(&watchTimer_, &QTimer::timeout, this, &AudioSession::WatchServer);
    reconnectTimer_.setInterval(kReconnectIntervalMs);
    connect(&reconnectTimer_, &QTimer::timeout, this, &AudioSession::TryReconnect);
}

AudioSession::~AudioSession()
{
    Stop();
}

AudioSession::StartResult AudioSession::Start(const Options& options)
{
    options_ = options;
    if (!atExitRegistered)
        atExitRegistered = std::atexit(&AudioSession::RestoreAtExit) == 0;
    // Set before SetUp(), so that an exit() in the middle of it still finds the session.
    sessionToRestoreAtExit = this;
    const StartResult result = SetUp();
    if (result != StartResult::NoVirtualInput)
        watchTimer_.start();
    return result;
}

AudioSession::StartResult AudioSession::SetUp()
{
    lost_ = false;
    routedGeneration_ = platform_->ServerGeneration();
    if (RecordsApps()) {
        // The applications play on the user's devices as before: nothing to make or move.
        capture_.SetDriver(&platform_->appCaptureDriver());
        platform_->SetRecordedApps(options_.recordApps);
        platform_->SetCaptureRate(options_.captureRate ? options_.captureRate() : 0);
        return capture_.BeginDriverReadMode() ? StartResult::Started : StartResult::NoCapture;
    }
    capture_.SetDriver(&platform_->captureDriver());
    virtualDeviceReady_ = platform_->virtualDevice().Ensure();
    if (virtualDeviceReady_ && options_.soleInstance)
        platform_->virtualDevice().AdoptLeftOver();
    restoreResult_.reset();
    playbackSwitch_.SwitchToVirtualPlayback();
    routed_ = true;

    if (options_.passThrough) {
        if (!passThrough_.StartPassThrough()) {
            // Nobody would hear anything and nothing could be recorded: put the user's sound
            // back the way it was before we give up.
            Stop();
            return StartResult::NoVirtualInput;
        }
        passThroughRunning_ = true;
    }
    // A device left by a crashed run may still hold a lowered volume.
    platform_->CarryVirtualVolume();

    deviceChanges_ = platform_->DeviceChanges();
    platform_->SetCaptureRate(options_.captureRate ? options_.captureRate() : 0);
    return capture_.BeginDriverReadMode() ? StartResult::Started : StartResult::NoCapture;
}

// A second call keeps the first one's restoreResult_, since routed_ is false by then; only SetUp()
// clears the result.
void AudioSession::Stop()
{
    watchTimer_.stop();
    reconnectTimer_.stop();
    if (sessionToRestoreAtExit == this)
        sessionToRestoreAtExit = nullptr;
    if (passThroughRunning_) {
        passThrough_.StopPassThrough();
        passThroughRunning_ = false;
    }
    // A server that was lost took the routing with it: the server that answers now was never
    // switched, and its default device is the user's.
    if (routed_ && !lost_ && platform_->ServerGeneration() == routedGeneration_)
        restoreResult_ = playbackSwitch_.RestorePlayback();
    routed_ = false;
    capture_.EndDriverReadMode();
    if (virtualDeviceReady_) {
        platform_->virtualDevice().Release();
        virtualDeviceReady_ = false;
    }
}

AudioSession::StartResult AudioSession::SetRecordApps(const QStringList& apps)
{
    if (RecordsApps() == !apps.isEmpty()) {
        options_.recordApps = apps;
        if (RecordsApps())
            platform_->SetRecordedApps(apps);
        return capture_.InReadMode() ? StartResult::Started : StartResult::NoCapture;
    }
    qCInfo(lcSession) << (apps.isEmpty() ? "recording everything the computer plays" : "recording only chosen applications");
    Stop();
    options_.recordApps = apps;
    sessionToRestoreAtExit = this;
    const StartResult result = SetUp();
    if (result != StartResult::NoVirtualInput)
        watchTimer_.start();
    return result;
}

bool AudioSession::ServerAlive() const
{
    return !lost_ && platform_->Connected() && platform_->ServerGeneration() == routedGeneration_;
}

void AudioSession::WatchServer()
{
    // The watch timer keeps ticking during a loss; this holds serverLost() to one signal per loss.
    if (lost_)
        return;
    if (ServerAlive()) {
        const uint64_t changes = platform_->DeviceChanges();
        if (changes != deviceChanges_) {
            // Stored before following, so a change made meanwhile shows at the next tick; several
            // changes within one interval are followed once.
            deviceChanges_ = changes;
            FollowDevices();
        }
        return;
    }
    lost_ = true;
    qCWarning(lcSession) << "the sound server went away";
    // Listeners stop their recordings here, before read mode is left below.
    emit serverLost();
    if (options_.followServer) {
        TearDownLost();
        reconnectTimer_.start();
    }
}

void AudioSession::FollowDevices()
{
    if (routed_)
        platform_->CarryVirtualVolume();
    QString userDevice;
    if (routed_ && playbackSwitch_.KeepUsersChoice(&userDevice)) {
        qCInfo(lcSession).noquote() << "the user chose" << userDevice;
        emit userDeviceChosen(userDevice);
    }
    // Comes after KeepUsersChoice(), which may just have changed the device the user wants to
    // hear.
    if (passThroughRunning_)
        passThrough_.FollowOutput();
}

// Unlike Stop(), this leaves the default device alone and keeps virtualDeviceReady_, which SetUp()
// sets afresh. With routed_ false, a Stop() during the wait restores nothing.
void AudioSession::TearDownLost()
{
    if (passThroughRunning_) {
        passThrough_.StopPassThrough();
        passThroughRunning_ = false;
    }
    capture_.EndDriverReadMode();
    routed_ = false;
}

void AudioSession::TryReconnect()
{
    if (!platform_->Reconnect())
        return;
    reconnectTimer_.stop();
    qCInfo(lcSession) << "the sound server answers again; routing the sound again";
    const StartResult result = SetUp();
    if (result == StartResult::NoVirtualInput) {
        // Everything is undone; the session stays down until the program ends.
        watchTimer_.stop();
        lost_ = true;
    }
    emit serverBack(result == StartResult::Started, ProblemText(result));
}

void AudioSession::RestoreAtExit()
{
    // Null once Stop() has run, so an ordinary end does nothing here.
    AudioSession* session = sessionToRestoreAtExit;
    if (!session)
        return;
    qCWarning(lcSession) << "the program is ending without closing its window; giving the sound back";
    if (session->abruptExitHook_)
        session->abruptExitHook_();
    session->Stop();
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
        if (RecordsApps())
            return platform_->Connected()
                ? QStringLiteral("Tarnwick cannot record the chosen applications: the sound server refused to record them.")
                : QStringLiteral("Tarnwick cannot record: no sound server (PulseAudio or PipeWire) answers.");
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
