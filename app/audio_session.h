#pragma once

#include "engine/capture_library.h"
#include "platform/sound_platform.h"
#include "routing/pass_through.h"
#include "routing/playback_switch.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

// The audio side of the program's life, shared by the window program and the headless
// recorder: make sure the virtual device exists, route the default playback device into it,
// start the pass-through and enter capture read mode; and at the end undo all of it in
// reverse. It owns the sound platform and everything built on it: the default device switch,
// the pass-through and the capture library in read mode. Main thread only.
//
// With `recordApps` it records only those applications instead, on their own streams where
// they play: then it makes no virtual device, switches no default device and starts no
// pass-through, so nothing needs giving back, not even after a crash.
//
// While it runs it watches the sound server: a lost server is reported at once (the routing
// went with it), and with `followServer` the routing is set up again when the server comes
// back. The sound is also given back when the process ends through exit() without unwinding
// (the X connection breaking makes the toolkit call exit(1)).
class AudioSession : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool passThrough = true;
        // Set the routing up again when a lost server answers again.
        bool followServer = true;
        // The caller holds the instance lock: no other run uses the sound routing, so a
        // virtual device found at start was left by a run that crashed, and goes at exit.
        bool soleInstance = false;
        // The rate to record the virtual device at, asked each time read mode is entered;
        // none or 0: the device's own rate.
        std::function<uint32_t()> captureRate;
        // "Only these applications" (RecordApps entries); empty: everything the computer
        // plays, through the virtual device.
        QStringList recordApps;
    };

    enum class StartResult {
        Started,          // read mode entered (capture().DriverHandle nonzero)
        NoCapture,        // routing is up but read mode could not be entered (DriverHandle 0)
        NoVirtualInput,   // the virtual device has no wave-in device; everything is undone
    };

    // How often the connection is looked at: a lost server is noticed within this time.
    static constexpr int kServerWatchIntervalMs = 250;
    // How often a lost server is asked whether it is back.
    static constexpr int kReconnectIntervalMs = 1000;

    // `warn` tells the user about failed device calls of the pass-through; it may be called
    // from the pass-through's threads. Without one they go to standard error.
    explicit AudioSession(std::unique_ptr<SoundPlatform> platform, WarningHandler warn = {},
                          QObject* parent = nullptr);
    ~AudioSession() override; // runs Stop() if it has not run

    StartResult Start(const Options& options);
    // Stops the pass-through, restores the playback device, leaves read mode, unloads the
    // virtual device if it was loaded here. Safe to call twice.
    void Stop();

    SoundPlatform& platform() { return *platform_; }
    // The capture library; in read mode after a Start that returned Started.
    CaptureLibrary& capture() { return capture_; }
    const PassThrough& passThrough() const { return passThrough_; }
    // What the last Stop did to the default playback device; none before it ran, or when
    // the device had not been switched.
    const std::optional<RestoreResult>& restoreResult() const { return restoreResult_; }
    // A sentence for the user about a restore that did not give back the saved device;
    // empty when it did.
    static QString RestoreText(const RestoreResult& result);
    // A sentence for the user explaining why a start did not fully succeed.
    QString ProblemText(StartResult result) const;

    // Changes what is recorded: the applications' list takes effect at once; a change
    // between everything and chosen applications sets the sound up the other way (undoing
    // the routing, or making it). Main thread, with no recording running.
    StartResult SetRecordApps(const QStringList& apps);
    // The applications recorded; empty when everything is.
    QStringList recordApps() const { return options_.recordApps; }
    bool RecordsApps() const { return !options_.recordApps.isEmpty(); }
    // Whether a stream of the recorded applications plays now (false when everything is
    // recorded). Main thread.
    bool RecordedAppPlaying() { return RecordsApps() && platform_->RecordedAppPlaying(); }

    // False from the moment the server the routing was set up on is lost until the routing
    // has been set up again. Any time on the main thread.
    bool ServerAlive() const;

    // Runs first when the process ends through exit() while the session is up, before the
    // sound is given back (the window closes its recording's track here). Main thread.
    void SetAbruptExitHook(std::function<void()> hook) { abruptExitHook_ = std::move(hook); }

signals:
    // The server went away; the routing went with it. Whoever records must stop now: no
    // more sound will come.
    void serverLost();
    // A lost server answers again. `routed`: the virtual device, the default device and the
    // pass-through are set up again (and read mode entered); otherwise `problem` says why not.
    void serverBack(bool routed, const QString& problem);
    // The user made `device` the default while the program runs: it is now the device the
    // pass-through plays to and the one given back at exit; the virtual device is the
    // default again.
    void userDeviceChosen(const QString& device);

private:
    StartResult SetUp();
    void WatchServer();
    void TryReconnect();
    void TearDownLost();
    void FollowDevices();
    static void RestoreAtExit();

    std::unique_ptr<SoundPlatform> platform_;
    PlaybackSwitch playbackSwitch_;
    PassThrough passThrough_;
    CaptureLibrary capture_;
    Options options_;
    bool routed_ = false;
    bool passThroughRunning_ = false;
    bool virtualDeviceReady_ = false;
    bool lost_ = false;
    uint64_t routedGeneration_ = 0;
    uint64_t deviceChanges_ = 0;
    QTimer watchTimer_;
    QTimer reconnectTimer_;
    std::function<void()> abruptExitHook_;
    std::optional<RestoreResult> restoreResult_;
};

} // namespace tarnwick
