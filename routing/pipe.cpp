/*
 * Carries captured blocks to the card through a ring of slots shared by two workers. The input
 * worker enters at OnCaptured, where Idle handles pausing and Store copies the block in; the
 * output worker enters at OnPlayNeeded, waits for the pre-roll, lets KeepLatency correct the fill
 * and rate, and has Take copy a block out. lock guards the slots and their indexes, keeperLock_
 * the latency keeper. KeepLatency takes lock while holding keeperLock_, so the two must not be
 * nested the other way round.
 */
#include "routing/pipe.h"

#include "routing/endpoint_switch.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace tarnwick {

namespace {

void PauseMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

CPipe::CPipe(WaveDevices& devices, const WarningHandler& warn)
    : out(devices, warn)
    , in(devices, warn)
    , devices_(devices)
    , warn_(warn)
{
    // The streams hold this pipe's address for their callbacks, so the pipe must not move while
    // they live.
    out.callback = &CPipe::OnPlayNeeded;
    out.user = this;
    in.callback = &CPipe::OnCaptured;
    in.user = this;
}

CPipe::~CPipe()
{
    // Ends the pre-roll wait in OnPlayNeeded, which could otherwise hold up the end of the output
    // worker.
    stopping = 1;
    // The output first: its worker may be waiting for blocks the input will never store.
    if (out.IsActive())
        out.Stop();
    out.QuitAndJoin();
    if (in.IsActive())
        in.Stop();
    in.QuitAndJoin();
    // The ring slots and the lock go with the members.
}

void CPipe::PrepareRing()
{
    writeIndex = 0;
    filledSlots_ = 0;
    slotBytes_ = static_cast<int32_t>(out.format.blockAlign) * out.bufferSamples;
    {
        std::lock_guard guard(lock);
        for (int i = 0; i < ringSize; ++i)
            ring[i] = std::make_unique<CBuffer>(slotBytes_, true, warn_);
    }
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
    return pipe->Store(block);
}

// Tells whether the block is to be stored. paused goes from 0 (playing) to 1 (card paused, silent
// blocks discarded), to 2 (sound is back, ring filling) and to 0 again; a new long silence can
// lead from 2 back to 1.
bool CPipe::Idle(const CBuffer& block)
{
    const auto* bytes = block.data;
    // Silence means zero bytes throughout; a block without bytes counts as sound and ends the
    // silent run.
    const bool silent = block.size > 0
        && std::all_of(bytes, bytes + block.size, [](uint8_t b) { return b == 0; });
    silentRun_ = silent ? silentRun_ + 1 : 0;
    if (paused == 1) {
        if (silent)
            return false; // nothing to keep while the card sleeps
        // Sound again: start from it, with nothing of before the pause left in the ring.
        std::lock_guard guard(lock);
        for (int i = 0; i < ringSize; ++i)
            ring[i]->filled = 0;
        // Flags, indexes and count change under one hold of the lock, since Store and Take rely on
        // their agreement. Silence still owed from a dry ring is cancelled too, or it would delay
        // the new sound.
        readIndex = writeIndex = 0;
        filledSlots_ = 0;
        refillBlocks_ = 0;
        paused = 2;
        return true;
    }
    // The state changes only if the device accepts the pause; after a refusal the next silent
    // block tries again.
    if (silentRun_ >= kIdleBlocks && out.IsActive() && out.handle
        && devices_.WaveOutPause(out.handle) == MMSYSERR_NOERROR) {
        paused = 1;
        return false;
    }
    if (paused == 2) {
        // The card takes a pre-roll and a request at once when it wakes: it resumes once the
        // ring holds both (with this block), or it would run dry at its first request.
        int32_t filled = 0;
        {
            std::lock_guard guard(lock);
            filled = filledSlots_;
        }
        if (filled + 1 >= kPreRollBlocks + kResumeExtraBlocks) {
            {
                std::lock_guard keeperGuard(keeperLock_);
                // Done before the card wakes, so that measurements from before the pause do not
                // mix with those after it.
                keeper_.Restart();
            }
            paused = 0;
            if (out.handle)
                devices_.WaveOutRestart(out.handle);
        }
    }
    return true;
}

int32_t CPipe::Store(const CBuffer& block)
{
    {
        std::lock_guard guard(lock);
        CBuffer* slot = ring[writeIndex].get();
        // The slot's own flag tells whether the ring is full: the write position has caught up
        // with a block not yet taken.
        if (!slot->filled) {
            // A block never exceeds a slot here; the cap keeps a bigger one from overrunning.
            const int32_t bytes = std::min(block.size, slotBytes_);
            // The slot's size follows the block, so Take copies no stale tail. That is why the cap
            // above uses slotBytes_: after a short block, the slot's size is below its capacity.
            slot->size = bytes;
            if (bytes > 0)
                std::memcpy(slot->data, block.data, static_cast<size_t>(bytes));
            slot->filled = 1;
            if (++writeIndex >= ringSize)
                writeIndex = 0;
            ++storedCount;
            ++totalStored;
            ++filledSlots_;
            return 1;
        }
    }
    // Full: the newest block is lost, not the oldest.
    ++droppedBlocks;
    // Slept outside the lock, so that Take can free a slot meanwhile.
    PauseMs(kFullRingPauseMs);
    return 0;
}

int32_t CPipe::OnPlayNeeded(CBuffer& buffer, void* user)
{
    auto* pipe = static_cast<CPipe*>(user);
    if (!pipe->running)
        return 1;
    // Store only adds to storedCount and Take leaves it alone, so this wait belongs to the start;
    // a ring that runs dry later is handled in Take.
    while (pipe->storedCount < kPreRollBlocks) {
        if (pipe->stopping || !pipe->running)
            return 0;
        PauseMs(kPreRollPollMs);
    }
    pipe->KeepLatency();
    return pipe->Take(buffer);
}

void CPipe::KeepLatency()
{
    std::lock_guard keeperGuard(keeperLock_);
    if (++blocksSinceMeasure_ < kMeasureEveryBlocks)
        return;
    blocksSinceMeasure_ = 0;
    uint32_t deviceUs = 0;
    if (!out.handle || devices_.WaveOutGetLatency(out.handle, &deviceUs) != MMSYSERR_NOERROR)
        return; // no timing yet, or a system that keeps none: the ring alone bounds it
    // Widened because the product passes 32 bits from 4295 frames on. As an example, 512 frames at
    // 44100 Hz give 11609 microseconds.
    const uint64_t blockUs = uint64_t(out.bufferSamples) * 1'000'000 / kPipeSampleRate;
    int32_t filled = 0;
    {
        std::lock_guard guard(lock);
        filled = filledSlots_;
    }
    const auto ringUs = uint32_t(uint64_t(std::max(filled, 0)) * blockUs);
    const LatencyKeeper::Decision decision = keeper_.Measured(ringUs, deviceUs);
    if (decision.skipUs > 0 && blockUs > 0)
        SkipBlocks(uint32_t(decision.skipUs / blockUs));
    if (decision.rate != 0 && devices_.WaveOutSetPlaybackRate(out.handle, decision.rate) == MMSYSERR_NOERROR)
        playbackRate = decision.rate;
    latencyTargetUs = keeper_.targetUs();
    latencyUs = keeper_.lastMeanUs();
}

// Drops the oldest blocks, from the read end, and stops early when the ring is empty.
void CPipe::SkipBlocks(uint32_t count)
{
    std::lock_guard guard(lock);
    for (uint32_t i = 0; i < count; ++i) {
        CBuffer* slot = ring[readIndex].get();
        if (!slot->filled)
            return;
        slot->filled = 0;
        if (++readIndex >= ringSize)
            readIndex = 0;
        --filledSlots_;
        ++droppedBlocks; // lost sound all the same
    }
}

int32_t CPipe::Take(CBuffer& buffer)
{
    {
        std::lock_guard guard(lock);
        if (refillBlocks_ > 0) {
            // Refilling the ring after it ran dry.
            --refillBlocks_;
            // The read position stays put, so the ring grows by what Store adds while silence is
            // played.
            std::memset(buffer.data, 0, static_cast<size_t>(buffer.size));
            return 1;
        }
        CBuffer* slot = ring[readIndex].get();
        if (slot->filled) {
            const int32_t bytes = std::min(slot->size, buffer.size);
            if (bytes > 0)
                std::memcpy(buffer.data, slot->data, static_cast<size_t>(bytes));
            buffer.size = bytes;
            slot->filled = 0;
            if (++readIndex >= ringSize)
                readIndex = 0;
            --filledSlots_;
            ++playedBlocks;
            return 1;
        }
    }
    // Empty: the device plays this buffer's previous block once more.
    ++repeatedBlocks;
    uint32_t refillUs = 0;
    {
        // lock was released above, because KeepLatency takes these two in the opposite order.
        std::lock_guard keeperGuard(keeperLock_);
        refillUs = keeper_.Underrun();
    }
    const uint32_t blockUs = uint32_t(uint64_t(out.bufferSamples) * 1'000'000 / kPipeSampleRate);
    if (refillUs > 0 && blockUs > 0) {
        std::lock_guard guard(lock);
        // A target of 90000 with blocks of 11609 makes 7 blocks, hence 6 of silence after the
        // repeated one.
        refillBlocks_ = int32_t(refillUs / blockUs) - 1; // the block played again is one
    }
    PauseMs(kEmptyRingPauseMs);
    return 0;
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
