#pragma once

#include "platform/sound_platform.h"

#include <QString>

#include <memory>

namespace tarnwick {

// The audio side of the program's life, shared by the window program and the headless
// recorder: make sure the virtual device exists, route the default playback device into it,
// start the pass-through and enter capture read mode; and at the end undo all of it in
// reverse. Main thread only.
class AudioSession {
public:
    struct Options {
        bool passThrough = true;
    };

    enum class StartResult {
        Started,          // read mode entered (DriverHandle nonzero)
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
    // A sentence for the user explaining why a start did not fully succeed.
    QString ProblemText(StartResult result) const;

private:
    std::unique_ptr<SoundPlatform> platform_;
    bool routed_ = false;
    bool passThroughRunning_ = false;
    bool virtualDeviceReady_ = false;
};

} // namespace tarnwick
