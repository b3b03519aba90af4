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

namespace tarnwick {

inline const QString VirtualDeviceName = QString::fromLatin1(kVirtualInputMarker);
inline constexpr int kPipeSampleRate = 44100;
inline constexpr int kPipeBits = 16;
inline constexpr int kPipeChannels = 2;
inline constexpr int kPipeBufferFrames = 512;  // 2048 bytes, about 11.6 ms
inline constexpr int kRingSlots = 60;          // slots allocated; ringSize of them in use
inline constexpr int kRingSize = 48;          // room for the longest latency target and a resting delivery
inline constexpr int kPreRollBlocks = 3;
inline constexpr int kEmptyRingWaitMs = 12;   // the output's least wait for a late block (one block's time)
inline constexpr int kMeasureEveryBlocks = 2; // output blocks per latency measurement
inline constexpr int kIdleBlocks = 172;       // two seconds of digital silence pause the card
inline constexpr int kResumeBlocks = 3;        // stored, at least, before the card resumes
inline constexpr int kDeliveryGapUs = 8000;   // blocks further apart than this came in separate deliveries (11.6 ms at the least)

int64_t SteadyMicroseconds();

// Relays the virtual device's recording to a real card: the input worker stores each
// captured block in a small ring, the output worker takes them out in order. The ring has
// one writer (the input worker) and one reader (the output worker) and no lock: each slot's
// full flag hands the slot from one to the other, and an output that finds the ring empty
// sleeps on an eventfd until the input stores a block, rather than polling.
class CPipe {
public:
    // `warn` tells the user about failed device calls of both wave threads.
    explicit CPipe(WaveDevices& devices, const WarningHandler& warn = {});
    virtual ~CPipe();

    CPipe(const CPipe&) = delete;
    CPipe& operator=(const CPipe&) = delete;

    // Input worker: stores the captured block. 0 when the ring was full and the block was
    // dropped, 1 otherwise. Never waits.
    static int32_t OnCaptured(CBuffer& block, void* pipe);
    // Output worker: fills `buffer` with the oldest stored block. When the ring is empty it
    // waits for the next one as long as the card still has sound to play (kEmptyRingWaitMs
    // at least, and for as long as the card is paused); 0 when none came and the buffer
    // keeps its bytes, 1 otherwise. Before the first fill it waits until kPreRollBlocks
    // blocks are stored, or the pipe stops.
    static int32_t OnPlayNeeded(CBuffer& buffer, void* pipe);

    // Main thread: fresh ring slots of the output's block size, then the input starts.
    void PrepareRing();
    // Main thread, before stopping the devices: ends a pre-roll wait that would otherwise
    // keep the output worker from returning.
    void BeginStop();

    CSoundOut out;
    CSoundIn in;
    std::atomic<int32_t> storedCount{0};
    int32_t ringSize = kRingSize;
    // Each slot's `filled` is touched only by the side that owns the slot; ownership passes
    // through full_ (set by the input, cleared by the output).
    std::array<std::unique_ptr<CBuffer>, kRingSlots> ring;
    int32_t readIndex = 0;  // output worker
    int32_t writeIndex = 0; // input worker
    std::atomic<int32_t> running{0};
    std::atomic<int32_t> stopping{0};
    int32_t inDevice = WAVE_MAPPER;
    int32_t outDevice = WAVE_MAPPER;
    // The pipe's clock, in microseconds: it tells one delivery from the next, and how long
    // a card's buffer has waited for sound.
    int64_t (*nowUs)() = &SteadyMicroseconds;

    // For measurement: captured blocks dropped on a full ring, and output buffers replayed
    // on an empty ring after the pre-roll.
    std::atomic<uint64_t> droppedBlocks{0};
    std::atomic<uint64_t> repeatedBlocks{0};
    std::atomic<uint64_t> playedBlocks{0};
    std::atomic<uint64_t> totalStored{0};
    std::atomic<uint64_t> skippedSilence{0}; // silent blocks dropped to come down to the latency held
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
    // Output, on the thread that delivers for the server (out.MayLeaveWaiting()): fills the
    // buffer when a block is there, else leaves it waiting for the next one
    // (CSoundThread::kBufferWaits), never blocking that thread.
    int32_t FillOrLeaveWaiting(CBuffer& buffer);
    // Output: the ring ran dry; sets the silence the card's level is refilled with. The
    // buffer that found it dry plays something (its previous block, or silence) and is the
    // first of it.
    void NoteUnderrun();
    bool TakeStored(CBuffer& buffer); // output worker: the oldest block, if any
    // Output worker: sleeps until the input stores a block (with `storedAtLeast`, until it
    // has stored that many since the start), the pipe stops, or `ms` pass.
    void WaitForBlock(int ms, int32_t storedAtLeast = 0);
    void WakeOutput();
    // Output side: measures the latency now and then and lets the keeper set the rate.
    void KeepLatency();
    void SkipBlocks(uint32_t count);
    void DiscardFlushed(); // output worker: drops what the input flushed at a wake
    // Output worker: `taken` is digital silence and the sound waiting exceeds the latency held.
    bool SurplusSilence(const CBuffer& taken) const;
    // Input side: false when the block is not to be stored because the card is paused for
    // silence; pauses the card after a run of silence and resumes it on sound.
    bool Idle(const CBuffer& block);
    // Input side, while the card waits to resume: whether the sound stored since the wake
    // carries the card past the next delivery.
    bool ReadyToResume();

    std::array<std::atomic<int32_t>, kRingSlots> full_{};
    std::atomic<int32_t> filledSlots_{0}; // stored and not yet taken (a reading, for the latency)
    int wakeFd_ = -1;
    std::atomic<bool> outputWaiting_{false};

    // Input worker.
    int32_t silentRun_ = 0;
    uint64_t wakeStored_ = 0;       // totalStored when the sound came back
    int64_t lastBlockUs_ = 0;       // when the last block since the wake came
    uint32_t deliveries_ = 0;       // deliveries since the wake
    uint32_t deliveryBlocks_ = 0;   // blocks of the current one
    uint32_t largestDelivery_ = 0;  // blocks of the largest one
    // Input to output: stored blocks up to this count are stale (before a pause) and go
    // unplayed; the keeper starts afresh when the card resumes.
    std::atomic<uint64_t> flushUpTo_{0};
    std::atomic<bool> keeperRestart_{false};

    // Output worker.
    uint64_t taken_ = 0; // blocks taken out of the ring, played or not
    uint64_t flushSeen_ = 0; // the last flush carried out
    LatencyKeeper keeper_{kPipeSampleRate};
    uint32_t blocksSinceMeasure_ = 0;
    uint32_t deviceUs_ = 0; // what the card held at the last measurement
    int32_t refillBlocks_ = 0; // silence to play before the ring again
    // A buffer left waiting for a block: whether it has been measured for, and since when
    // (0 while the card is paused) and for how long it may wait before the card runs dry.
    bool bufferWaiting_ = false;
    int64_t waitingSinceUs_ = 0;
    int64_t waitLimitUs_ = 0;

    WaveDevices& devices_;
    WarningHandler warn_;
    int32_t slotBytes_ = 0;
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
