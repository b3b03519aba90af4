#pragma once

#include "engine/capture_library.h"
#include "platform/sound_platform.h"
#include "routing/pass_through.h"
#include "routing/playback_switch.h"

#include <QString>

#include <memory>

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
};

} // namespace tarnwick
