#include "routing/pipe.h"

#include "routing/endpoint_switch.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tarnwick {

int64_t SteadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

CPipe::CPipe(WaveDevices& devices, const WarningHandler& warn)
    : out(devices, warn)
    , in(devices, warn)
    , wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , devices_(devices)
    , warn_(warn)
{
    out.callback = &CPipe::OnPlayNeeded;
    out.user = this;
    in.callback = &CPipe::OnCaptured;
    in.user = this;
}

CPipe::~CPipe()
{
    BeginStop();
    // The output first: its worker may be waiting for blocks the input will never store.
    if (out.IsActive())
        out.Stop();
    out.QuitAndJoin();
    if (in.IsActive())
        in.Stop();
    in.QuitAndJoin();
    if (wakeFd_ >= 0)
        close(wakeFd_);
    // The ring slots go with the members.
}

void CPipe::BeginStop()
{
    stopping = 1;
    WakeOutput();
}

void CPipe::PrepareRing()
{
    // Neither worker moves blocks yet: the input has not started, the output is not running.
    writeIndex = 0;
    slotBytes_ = static_cast<int32_t>(out.format.blockAlign) * out.bufferSamples;
    for (int i = 0; i < ringSize; ++i) {
        ring[i] = std::make_unique<CBuffer>(slotBytes_, true, warn_);
        full_[i].store(0, std::memory_order_relaxed);
    }
    filledSlots_ = 0;
    storedCount = 0;
    in.deviceIndex = inDevice;
    in.Start();
}

int32_t CPipe::OnCaptured(CBuffer& block, void* user)
{
    auto* pipe = static_cast<CPipe*>(user);
    if (!pipe->running)
        return 1;
    if (!pipe->Idle(block))
        return 1;
    const int32_t stored = pipe->Store(block);
    if (stored && pipe->paused == 2 && pipe->ReadyToResume()) {
        pipe->keeperRestart_ = true;
        pipe->paused = 0;
        if (pipe->out.handle)
            pipe->devices_.WaveOutRestart(pipe->out.handle);
    }
    // The card's buffers that wait for sound take it in this same turn.
    if (stored)
        pipe->out.ServeWaiting();
    return stored;
}

bool CPipe::Idle(const CBuffer& block)
{
    const auto* bytes = block.data;
    const bool silent = block.size > 0
        && std::all_of(bytes, bytes + block.size, [](uint8_t b) { return b == 0; });
    silentRun_ = silent ? silentRun_ + 1 : 0;
    if (paused == 1) {
        if (silent)
            return false; // nothing to keep while the card sleeps
        // Sound again: start from it, with nothing of before the pause left to play.
        wakeStored_ = totalStored.load(std::memory_order_relaxed);
        flushUpTo_.store(wakeStored_, std::memory_order_release);
        deliveries_ = 0;
        deliveryBlocks_ = 0;
        largestDelivery_ = 0;
        lastBlockUs_ = 0;
        paused = 2;
        return true;
    }
    if (silentRun_ >= kIdleBlocks && out.IsActive() && out.handle
        && devices_.WaveOutPause(out.handle) == MMSYSERR_NOERROR) {
        paused = 1;
        return false;
    }
    return true;
}

bool CPipe::ReadyToResume()
{
    // The blocks of one delivery come within a moment of each other. A delivery of a resting
    // recording brings up to a quarter of a second at once, rendered ahead of its time, and
    // the next one comes only when that time has passed: a card started on it alone plays
    // it out and runs dry. So the card waits for the delivery after the first and for as
    // much as the largest one held, with a block to spare, besides the pre-roll and the
    // card's first request: from then on the sound comes in time.
    const int64_t now = nowUs();
    if (lastBlockUs_ == 0 || now - lastBlockUs_ > kDeliveryGapUs) {
        ++deliveries_;
        deliveryBlocks_ = 0;
    }
    lastBlockUs_ = now;
    largestDelivery_ = std::max(largestDelivery_, ++deliveryBlocks_);
    const uint64_t fresh = totalStored.load(std::memory_order_relaxed) - wakeStored_;
    const uint64_t needed = std::max<uint64_t>(kResumeBlocks, largestDelivery_ + 1);
    return deliveries_ >= 2 && fresh >= std::min<uint64_t>(needed, uint64_t(ringSize));
}

int32_t CPipe::Store(const CBuffer& block)
{
    const int index = writeIndex;
    if (full_[index].load(std::memory_order_acquire)) {
        // Full: the newest block is lost, not the oldest.
        ++droppedBlocks;
        return 0;
    }
    CBuffer* slot = ring[index].get();
    // A block never exceeds a slot here; the cap keeps a bigger one from overrunning.
    const int32_t bytes = std::min(block.size, slotBytes_);
    slot->size = bytes;
    if (bytes > 0)
        std::memcpy(slot->data, block.data, static_cast<size_t>(bytes));
    slot->filled = 1;
    full_[index].store(1, std::memory_order_release);
    if (++writeIndex >= ringSize)
        writeIndex = 0;
    ++totalStored;
    ++filledSlots_;
    ++storedCount;
    WakeOutput();
    return 1;
}

void CPipe::WakeOutput()
{
    // Only a waiting output is woken: a write costs a system call per block otherwise. The
    // output announces itself before it looks at the ring, and the input looks after it
    // stored (both sequentially consistent), so a block is never missed by a sleeping output.
    if (outputWaiting_.load() && wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
    }
}

void CPipe::WaitForBlock(int ms, int32_t storedAtLeast)
{
    outputWaiting_ = true;
    // Returning at once when the awaited block is not yet there would spin: a realtime
    // thread that never sleeps is killed by its realtime time limit.
    const bool ready = storedAtLeast > 0 ? storedCount.load() >= storedAtLeast : filledSlots_.load() > 0;
    if (ready || stopping || !running || wakeFd_ < 0) {
        outputWaiting_ = false;
        return;
    }
    pollfd wait{wakeFd_, POLLIN, 0};
    poll(&wait, 1, ms);
    uint64_t count = 0;
    [[maybe_unused]] const auto got = read(wakeFd_, &count, sizeof count);
    outputWaiting_ = false;
}

int32_t CPipe::OnPlayNeeded(CBuffer& buffer, void* user)
{
    auto* pipe = static_cast<CPipe*>(user);
    if (!pipe->running)
        return 1;
    if (pipe->out.MayLeaveWaiting())
        return pipe->FillOrLeaveWaiting(buffer);
    while (pipe->storedCount < kPreRollBlocks) {
        if (pipe->stopping || !pipe->running)
            return 0;
        pipe->WaitForBlock(kEmptyRingWaitMs, kPreRollBlocks);
    }
    pipe->DiscardFlushed();
    pipe->KeepLatency();
    return pipe->Take(buffer);
}

void CPipe::DiscardFlushed()
{
    const uint64_t upTo = flushUpTo_.load(std::memory_order_acquire);
    if (upTo == flushSeen_)
        return;
    while (taken_ < upTo) {
        const int index = readIndex;
        if (!full_[index].load(std::memory_order_acquire))
            return;
        ring[index]->filled = 0;
        full_[index].store(0, std::memory_order_release);
        --filledSlots_;
        ++taken_;
        if (++readIndex >= ringSize)
            readIndex = 0;
    }
    flushSeen_ = upTo;
    refillBlocks_ = 0; // the woken sound starts at once, with no silence before it
}

void CPipe::KeepLatency()
{
    if (keeperRestart_.exchange(false))
        keeper_.Restart();
    if (++blocksSinceMeasure_ < kMeasureEveryBlocks)
        return;
    blocksSinceMeasure_ = 0;
    uint32_t deviceUs = 0;
    if (!out.handle || devices_.WaveOutGetLatency(out.handle, &deviceUs) != MMSYSERR_NOERROR)
        return; // no timing yet, or a system that keeps none: the ring alone bounds it
    const uint64_t blockUs = uint64_t(out.bufferSamples) * 1'000'000 / kPipeSampleRate;
    const int32_t filled = filledSlots_.load();
    const auto ringUs = uint32_t(uint64_t(std::max(filled, 0)) * blockUs);
    deviceUs_ = deviceUs;
    // The whole of it is held: the output waits for blocks rather than fill the card, so
    // what waits in the ring and what the card holds are one level.
    const LatencyKeeper::Decision decision = keeper_.Measured(ringUs + deviceUs, 0);
    if (decision.skipUs > 0 && blockUs > 0)
        SkipBlocks(uint32_t(decision.skipUs / blockUs));
    if (decision.rate != 0 && devices_.WaveOutSetPlaybackRate(out.handle, decision.rate) == MMSYSERR_NOERROR)
        playbackRate = decision.rate;
    latencyTargetUs = keeper_.targetUs();
    latencyUs = keeper_.lastMeanUs();
}

void CPipe::SkipBlocks(uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        const int index = readIndex;
        if (!full_[index].load(std::memory_order_acquire))
            return;
        ring[index]->filled = 0;
        full_[index].store(0, std::memory_order_release);
        if (++readIndex >= ringSize)
            readIndex = 0;
        --filledSlots_;
        ++taken_;
        ++droppedBlocks; // lost sound all the same
    }
}

bool CPipe::TakeStored(CBuffer& buffer)
{
    const int index = readIndex;
    if (!full_[index].load(std::memory_order_acquire))
        return false;
    CBuffer* slot = ring[index].get();
    const int32_t bytes = std::min(slot->size, buffer.size);
    if (bytes > 0)
        std::memcpy(buffer.data, slot->data, static_cast<size_t>(bytes));
    buffer.size = bytes;
    slot->filled = 0;
    full_[index].store(0, std::memory_order_release);
    if (++readIndex >= ringSize)
        readIndex = 0;
    --filledSlots_;
    ++taken_;
    ++playedBlocks;
    return true;
}

bool CPipe::SurplusSilence(const CBuffer& taken) const
{
    if (deviceUs_ == 0)
        return false; // the card's share is not known: nothing to judge a surplus by
    // Before the first decision, the least the keeper would settle on.
    const uint32_t target = keeper_.targetUs() != 0 ? keeper_.targetUs() : LatencyKeeper::kMinRingUs;
    const uint64_t blockUs = uint64_t(out.bufferSamples) * 1'000'000 / kPipeSampleRate;
    const uint64_t levelUs = uint64_t(std::max(filledSlots_.load(), 0)) * blockUs + deviceUs_;
    if (levelUs <= target + blockUs)
        return false;
    const uint8_t* bytes = taken.data;
    return taken.size > 0 && std::all_of(bytes, bytes + taken.size, [](uint8_t b) { return b == 0; });
}

int32_t CPipe::Take(CBuffer& buffer)
{
    if (refillBlocks_ > 0) {
        // Refilling the ring after it ran dry.
        --refillBlocks_;
        std::memset(buffer.data, 0, static_cast<size_t>(buffer.size));
        return 1;
    }
    // Digital silence beyond the latency held is dropped: nobody hears it go, and it is how
    // the sound the start and a resume left waiting comes down to the target at once.
    while (TakeStored(buffer)) {
        if (!SurplusSilence(buffer))
            return 1;
        ++skippedSilence;
    }
    // The buffer waits for the next block while the card still has sound to play: a late
    // block then plays in time, and the card holds no more than the latency kept, whatever
    // the number of buffers.
    uint32_t heldUs = 0;
    if (!out.handle || devices_.WaveOutGetLatency(out.handle, &heldUs) != MMSYSERR_NOERROR)
        heldUs = 0;
    const int64_t until = SteadyMicroseconds() + std::max<int64_t>(heldUs, kEmptyRingWaitMs * 1000);
    for (;;) {
        // A paused card holds nothing (its silence was dropped): the buffer waits for the
        // sound that wakes it, or it would fill the card with silence to play first.
        const int64_t left = paused ? kEmptyRingWaitMs * 1000 : until - SteadyMicroseconds();
        if (left <= 0 || stopping || !running)
            break;
        WaitForBlock(int(std::max<int64_t>(1, left / 1000)));
        DiscardFlushed();
        while (TakeStored(buffer)) {
            if (!SurplusSilence(buffer))
                return 1;
            ++skippedSilence;
        }
    }
    // Empty: the device plays this buffer's previous block once more, and silence follows
    // up to the level held (when the input has stopped, at the end of a sound, the buffers
    // would otherwise go round with its last blocks).
    NoteUnderrun();
    return 0;
}

void CPipe::NoteUnderrun()
{
    ++repeatedBlocks;
    uint32_t refillUs = keeper_.Underrun();
    if (refillUs == 0 && refillBlocks_ == 0)
        refillUs = keeper_.targetUs() != 0 ? keeper_.targetUs() : LatencyKeeper::kMinRingUs;
    const uint32_t blockUs = uint32_t(uint64_t(out.bufferSamples) * 1'000'000 / kPipeSampleRate);
    if (refillUs > 0 && blockUs > 0)
        refillBlocks_ = int32_t(refillUs / blockUs) - 1; // the buffer that found it dry is one
}

int32_t CPipe::FillOrLeaveWaiting(CBuffer& buffer)
{
    if (stopping)
        return 0;
    if (storedCount < kPreRollBlocks)
        return CSoundThread::kBufferWaits;
    DiscardFlushed();
    const int64_t now = nowUs();
    if (!bufferWaiting_)
        KeepLatency(); // once for each buffer, however often it is offered
    if (paused)
        waitingSinceUs_ = 0;
    if (refillBlocks_ > 0) {
        --refillBlocks_;
        std::memset(buffer.data, 0, static_cast<size_t>(buffer.size));
        bufferWaiting_ = false;
        waitingSinceUs_ = 0;
        return 1;
    }
    while (TakeStored(buffer)) {
        if (!SurplusSilence(buffer)) {
            bufferWaiting_ = false;
            waitingSinceUs_ = 0;
            return 1;
        }
        ++skippedSilence;
    }
    if (bufferWaiting_ && waitingSinceUs_ != 0 && now - waitingSinceUs_ > waitLimitUs_) {
        // The card is back for more and nothing came in the time it had: it has run dry. As
        // after an empty ring, silence up to the level held, then the sound, unbroken; the
        // buffer's old bytes are not played again.
        NoteUnderrun();
        std::memset(buffer.data, 0, static_cast<size_t>(buffer.size));
        bufferWaiting_ = false;
        waitingSinceUs_ = 0;
        return 1;
    }
    // Empty: the buffer waits for the next block, which the input hands it in its own turn.
    // A paused card holds nothing and waits for the sound that wakes it, with no limit.
    bufferWaiting_ = true;
    if (!paused && waitingSinceUs_ == 0) {
        uint32_t heldUs = 0;
        if (!out.handle || devices_.WaveOutGetLatency(out.handle, &heldUs) != MMSYSERR_NOERROR)
            heldUs = 0;
        waitingSinceUs_ = now;
        waitLimitUs_ = std::max<int64_t>(heldUs, kEmptyRingWaitMs * 1000);
    }
    return CSoundThread::kBufferWaits;
}

// Ranks a full-name match with savedName first, then the first name containing the pattern, then
// the first device not filtered out. With "Speakers" at 1, "USB Headset" at 2, pattern "USB" and
// no saved name, 1 is noted as the fallback and 2 is returned. If nothing remains the result is
// still 0, so callers need anyRemaining to tell that apart from a real choice.
int ChooseOutputDevice(WaveDevices& devices, const QString& pattern, bool* anyRemaining, const QString& savedName)
{
    int chosen = 0;
    int exact = -1;
    bool fallbackNotTaken = true;
    bool patternFound = false;
    const unsigned count = devices.WaveOutGetNumDevs();
    for (unsigned i = 0; i < count; ++i) {
        QString name;
        if (devices.WaveOutGetDevCaps(i, &name) != MMSYSERR_NOERROR)
            continue;
        if (name.contains(VirtualDeviceName, Qt::CaseSensitive))
            continue;
        const QString lower = AsciiLower(name);
        if (lower.contains(QLatin1String("virtual")) || lower.contains(QLatin1String("fake")))
            continue;
        if (fallbackNotTaken) {
            fallbackNotTaken = false;
            chosen = static_cast<int>(i);
        }
        if (!savedName.isEmpty()) {
            QString fullName;
            if (devices.WaveOutGetFullName(i, &fullName) == MMSYSERR_NOERROR && fullName == savedName) {
                exact = static_cast<int>(i);
                break;
            }
        }
        if (!patternFound && ContainsText(name, pattern)) {
            patternFound = true;
            chosen = static_cast<int>(i);
            // With a saved name the search goes on, since a later device may still match it
            // exactly.
            if (savedName.isEmpty())
                break;
        }
    }
    if (anyRemaining)
        *anyRemaining = !fallbackNotTaken;
    return exact >= 0 ? exact : chosen;
}

int ChooseInputDevice(WaveDevices& devices)
{
    const unsigned count = devices.WaveInGetNumDevs();
    for (unsigned i = 0; i < count; ++i) {
        QString name;
        if (devices.WaveInGetDevCaps(i, &name) != MMSYSERR_NOERROR)
            continue;
        if (!name.contains(VirtualDeviceName, Qt::CaseSensitive))
            continue;
        // The virtual device's MIDI entries are passed over, in whatever letter case they are
        // written.
        if (!AsciiUpper(name).contains(QLatin1String("MIDI")))
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace tarnwick
