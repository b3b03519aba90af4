#pragma once

#include "routing/show_warning.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace tarnwick {

class CPipe;
class WaveDevices;

// What the running pass-through has done since it started; all zero when none runs.
struct PassThroughStats {
    uint64_t storedBlocks = 0;   // captured blocks put into the ring
    uint64_t playedBlocks = 0;   // blocks taken out of the ring for the card
    uint64_t droppedBlocks = 0;  // captured blocks lost because the ring was full
    uint64_t repeatedBlocks = 0; // card buffers replayed because the ring was empty
    uint64_t skippedSilence = 0; // silent blocks dropped to bring the latency down to its target
    uint32_t latencyTargetUs = 0; // the latency held (ring and card's stream); 0 until measured
    uint32_t latencyUs = 0;       // the last measured mean of it
    uint32_t playbackRate = 0;    // the rate the card's stream plays at
    bool paused = false;          // the card's playback waits for sound (none plays in)
    int inDevice = -1;           // wave-in device recorded from
    int outDevice = -1;          // wave-out device played to; -1 when nothing is played
};

// Relays the virtual device's sound to the real card (the card named in PlayDev.ini), so the
// user keeps hearing what is recorded. Main thread; `waveDevices` must outlive it.
class PassThrough {
public:
    // `warn` tells the user about failed device calls, from any of the relay's threads.
    explicit PassThrough(WaveDevices& waveDevices, WarningHandler warn = {});
    ~PassThrough(); // StopPassThrough()
    PassThrough(const PassThrough&) = delete;
    PassThrough& operator=(const PassThrough&) = delete;

    // Starts the relay. Returns false when no wave-in device of the virtual device exists:
    // the caller then restores the playback device, tells the user and ends with status 1.
    bool StartPassThrough();
    // Stops a running relay; does nothing otherwise.
    void StopPassThrough();
    // Main thread, while running: plays to the device the start-up rules choose now (the
    // saved device when it is there, else the best remaining one), restarting the output
    // when that is another device than the one played to, or when playing could not start
    // before. An output the user moved to another real device in the desktop's mixer plays
    // on there, and that device becomes the one saved to give back at exit; one the system
    // moved onto the virtual device starts over on a real one. True when the output changed.
    bool FollowOutput();
    // The whole name of the device played to; empty when nothing is played.
    const QString& OutputName() const { return outputName; }
    PassThroughStats GetPassThroughStats() const;
    // The output pattern the last start read from PlayDev.ini.
    const QString& OutputPattern() const { return outputPattern; }

private:
    WaveDevices& waveDevices;
    const WarningHandler warn_;
    std::unique_ptr<CPipe> currentPipe;
    bool outputStarted = false;
    QString outputPattern;
    QString outputName;
};

} // namespace tarnwick
