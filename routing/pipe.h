#pragma once

#include "platform/virtual_device_identity.h"
#include "routing/buffer.h"
#include "routing/latency_keeper.h"
#include "routing/sound_in.h"
#include "routing/sound_out.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tarnwick {

inline const QString VirtualDeviceName = QString::fromLatin1(kVirtualInputMarker);
inline constexpr int kPipeSampleRate = 44100;
inline constexpr int kPipeBits = 16;
inline constexpr int kPipeChannels = 2;
inline constexpr int kPipeBufferFrames = 512;  // 2048 bytes, about 11.6 ms
inline constexpr int kRingSlots = 60;          // slots allocated; ringSize of them in use
inline constexpr int kRingSize = 24;          // room for the longest latency target
inline constexpr int kPreRollBlocks = 6;
inline constexpr int kFullRingPauseMs = 6;
inline constexpr int kEmptyRingPauseMs = 6;
inline constexpr int kPreRollPollMs = 2;
inline constexpr int kMeasureEveryBlocks = 2; // output blocks per latency measurement
inline constexpr int kIdleBlocks = 172;       // two seconds of digital silence pause the card
inline constexpr int kResumeExtraBlocks = 3;  // stored beyond the pre-roll before it resumes

// Relays the virtual device's recording to a real card: the input worker stores each
// captured block in a small ring, the output worker takes them out in order.
class CPipe {
public:
    // `warn` tells the user about failed device calls of both wave threads.
    explicit CPipe(WaveDevices& devices, const WarningHandler& warn = {});
    virtual ~CPipe();

    CPipe(const CPipe&) = delete;
    CPipe& operator=(const CPipe&) = delete;

    // Input worker: stores the captured block. 0 when the ring was full and the block was
    // dropped (after a pause), 1 otherwise.
    static int32_t OnCaptured(CBuffer& block, void* pipe);
    // Output worker: fills `buffer` with the oldest stored block. 0 when the ring was empty
    // and the buffer keeps its bytes (after a pause), 1 otherwise. Before the first fill it
    // waits until kPreRollBlocks blocks are stored, or the pipe stops.
    static int32_t OnPlayNeeded(CBuffer& buffer, void* pipe);

    // Main thread: fresh ring slots of the output's block size, then the input starts.
    void PrepareRing();
    // Main thread, before stopping the devices: ends a pre-roll wait that would otherwise
    // keep the output worker from returning.
    void BeginStop() { stopping = 1; }

    CSoundOut out;
    CSoundIn in;
    std::atomic<int32_t> storedCount{0};
    int32_t ringSize = kRingSize;
    std::mutex lock;
    std::array<std::unique_ptr<CBuffer>, kRingSlots> ring;
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    std::atomic<int32_t> running{0};
    std::atomic<int32_t> stopping{0};
    int32_t inDevice = WAVE_MAPPER;
    int32_t outDevice = WAVE_MAPPER;

    // For measurement: captured blocks dropped on a full ring, and output buffers replayed
    // on an empty ring after the pre-roll.
    std::atomic<uint64_t> droppedBlocks{0};
    std::atomic<uint64_t> repeatedBlocks{0};
    std::atomic<uint64_t> playedBlocks{0};
    std::atomic<uint64_t> totalStored{0};
    // The latency kept: its target, the last measured mean (0 before the first) and the rate
    // the card's stream plays at.
    std::atomic<uint32_t> latencyTargetUs{0};
    std::atomic<uint32_t> latencyUs{0};
    std::atomic<uint32_t> playbackRate{kPipeSampleRate};
    // The card's playback is paused while nothing plays into the virtual device (its
    // recording is exact zeros), so that the card can sleep: 1 while paused, 2 while the
    // ring fills again before it resumes.
    std::atomic<int32_t> paused{0};

private:
    int32_t Store(const CBuffer& block);
    int32_t Take(CBuffer& buffer);
    // Output side: measures the latency now and then and lets the keeper set the rate.
    void KeepLatency();
    void SkipBlocks(uint32_t count);
    // Input side: false when the block is not to be stored because the card is paused for
    // silence; pauses the card after a run of silence and resumes it on sound.
    bool Idle(const CBuffer& block);
    int32_t silentRun_ = 0; // input worker

    WaveDevices& devices_;
    std::mutex keeperLock_; // the first buffers are filled by the owner, the rest by the worker
    LatencyKeeper keeper_{kPipeSampleRate};
    uint32_t blocksSinceMeasure_ = 0;

    WarningHandler warn_;
    int32_t slotBytes_ = 0;
    int32_t filledSlots_ = 0; // under lock
    int32_t refillBlocks_ = 0; // under lock: silence to play before the ring again
};

// The wave-out device the pass-through plays to: of the devices that are not the virtual
// device and not named "virtual" or "fake", the one whose whole name is `savedName` (two
// cards may share the pattern's 30 characters, and a short name's pattern may be found
// inside another card's name); failing that the first whose name contains `pattern`, else
// the first of them; device 0 when none remains. `anyRemaining` tells whether one did.
int ChooseOutputDevice(WaveDevices& devices, const QString& pattern, bool* anyRemaining = nullptr,
                       const QString& savedName = {});
// The virtual device's wave-in device (its name holds VirtualDeviceName and not "MIDI"), or -1.
int ChooseInputDevice(WaveDevices& devices);

} // namespace tarnwick
