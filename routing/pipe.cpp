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
    , warn_(warn)
{
    out.callback = &CPipe::OnPlayNeeded;
    out.user = this;
    in.callback = &CPipe::OnCaptured;
    in.user = this;
}

CPipe::~CPipe()
{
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
    return pipe->Store(block);
}

int32_t CPipe::Store(const CBuffer& block)
{
    {
        std::lock_guard guard(lock);
        CBuffer* slot = ring[writeIndex].get();
        if (!slot->filled) {
            // A block never exceeds a slot here; the cap keeps a bigger one from overrunning.
            const int32_t bytes = std::min(block.size, slotBytes_);
            slot->size = bytes;
            if (bytes > 0)
                std::memcpy(slot->data, block.data, static_cast<size_t>(bytes));
            slot->filled = 1;
            if (++writeIndex >= ringSize)
                writeIndex = 0;
            ++storedCount;
            ++totalStored;
            return 1;
        }
    }
    // Full: the newest block is lost, not the oldest.
    ++droppedBlocks;
    PauseMs(kFullRingPauseMs);
    return 0;
}

int32_t CPipe::OnPlayNeeded(CBuffer& buffer, void* user)
{
    auto* pipe = static_cast<CPipe*>(user);
    if (!pipe->running)
        return 1;
    while (pipe->storedCount < kPreRollBlocks) {
        if (pipe->stopping || !pipe->running)
            return 0;
        PauseMs(kPreRollPollMs);
    }
    return pipe->Take(buffer);
}

int32_t CPipe::Take(CBuffer& buffer)
{
    {
        std::lock_guard guard(lock);
        CBuffer* slot = ring[readIndex].get();
        if (slot->filled) {
            const int32_t bytes = std::min(slot->size, buffer.size);
            if (bytes > 0)
                std::memcpy(buffer.data, slot->data, static_cast<size_t>(bytes));
            buffer.size = bytes;
            slot->filled = 0;
            if (++readIndex >= ringSize)
                readIndex = 0;
            ++playedBlocks;
            return 1;
        }
    }
    // Empty: the device plays this buffer's previous block once more.
    ++repeatedBlocks;
    PauseMs(kEmptyRingPauseMs);
    return 0;
}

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
        if (!AsciiUpper(name).contains(QLatin1String("MIDI")))
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace tarnwick
