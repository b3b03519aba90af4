#pragma once

#include "engine/capture_library.h"
#include "platform/sound_platform.h"
#include "routing/pass_through.h"
#include "routing/playback_switch.h"

#include <QString>

#include <memory>
#include <optional>

namespace tarnwick {

// The audio side of the program's life, shared by the window program and the headless
// recorder: make sure the virtual device exists, route the default playback device into it,
// start the pass-through and enter capture read mode; and at the end undo all of it in
// reverse. It owns the sound platform and everything built on it: the default device switch,
// the pass-through and the capture library in read mode. Main thread only.
class AudioSession {
public:
    struct Options {
        bool passThrough = true;
        // The caller holds the instance lock: no other run uses the sound routing, so a
        // virtual device found at start was left by a run that crashed, and goes at exit.
        bool soleInstance = false;
    };

    enum class StartResult {
        Started,          // read mode entered (capture().DriverHandle nonzero)
        NoCapture,        // routing is up but read mode could not be entered (DriverHandle 0)
        NoVirtualInput,   // the virtual device has no wave-in device; everything is undone
    };

    explicit AudioSession(std::unique_ptr<SoundPlatform> platform);
    ~AudioSession(); // runs Stop() if it has not run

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

private:
    std::unique_ptr<SoundPlatform> platform_;
    PlaybackSwitch playbackSwitch_;
    PassThrough passThrough_;
    CaptureLibrary capture_;
    bool routed_ = false;
    bool passThroughRunning_ = false;
    bool virtualDeviceReady_ = false;
    std::optional<RestoreResult> restoreResult_;
};

} // namespace tarnwick
