#pragma once

#include "platform/thread_message_queue.h"
#include "platform/wave_devices.h"
#include "routing/buffer.h"
#include "routing/show_warning.h"
#include "routing/sound_base.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/types.h>

namespace tarnwick {

// Receives each recorded buffer (input) or each buffer about to be played again (output).
// Runs on the worker thread; the result is not looked at.
using BufferCallback = int32_t (*)(CBuffer& buffer, void* user);

// A worker thread with its message queue that keeps six device buffers circulating through
// one wave device: the device posts each finished buffer to the queue, the worker hands it to
// the owner's callback and gives it straight back to the device. CSoundIn and CSoundOut are
// its two directions.
class CSoundThread : public CSoundBase {
public:
    enum class Direction { In, Out };

    ~CSoundThread() override;

    // Owner's thread. Opens the device (deviceIndex) and queues six buffers; with a format
    // record, that record is taken as it stands. False when already active, when callback or
    // user is missing, or when a device call fails (the failure has been shown).
    virtual bool Start(const WaveFormat* newFormat = nullptr);
    // Owner's thread. Returns every buffer from the device, closes it and frees the buffers.
    // Waits until the device has handed back each buffer it held, so none is freed while
    // the device or the worker may still touch it.
    virtual void Stop();

    // Owner's thread: attach `buffer` to `header` and hand it to the device.
    void AddBufferToQueue(CBuffer& buffer, WaveHeader* header);

    // Owner's thread: posts the quit message and waits, without limit, for the worker to
    // end. Harmless when it has ended already.
    void QuitAndJoin();
    // Owner's thread: the priority a thread that moves sound takes (RaiseSoundThreadPriority).
    // False when it could not be raised.
    bool RaiseWorkerPriority();
    // Owner's thread, before Start: the device's buffers are handed on by the thread that
    // delivers them, where the device allows it, rather than by the worker: one thread's
    // wake-up less per buffer. False (and the worker hands them on) where it does not.
    bool HandOnWhereDelivered();

    // An output callback's answer when it has no sound for the buffer yet, allowed only
    // while MayLeaveWaiting(): the buffer waits, out of the device, until ServeWaiting
    // offers it again. A thread that delivers for the server must never block, so it
    // cannot wait for the sound there.
    static constexpr int32_t kBufferWaits = -1;
    // The output's played buffers are handed on where they are delivered, and its callback
    // may answer kBufferWaits.
    bool MayLeaveWaiting() const { return mayLeaveWaiting_.load(std::memory_order_relaxed); }
    // Any thread: the waiting buffers are offered to the callback again, in order, on the
    // thread that hands the buffers on; those it fills go to the device there and then.
    void ServeWaiting();
    bool HasWaiting() const { return waitingCount_.load() > 0; }

    bool IsActive() const { return active.load(); }

    BufferCallback callback = nullptr;
    void* user = nullptr;
    std::atomic<int32_t> active{0};
    HWAVE handle = nullptr;
    // The worker's message queue, recorded by the worker when it begins; null until then.
    std::atomic<ThreadMessageQueue*> threadId{nullptr};
    // The device Start opens: the owner's choice, the wave mapper until it chooses.
    int deviceIndex = WAVE_MAPPER;

protected:
    CSoundThread(WaveDevices& devices, Direction direction, WarningHandler warn);

protected:
    // Worker thread: the handlers of a recorded buffer (input) and of a played one (output).
    void OnInputData(HWAVE device, WaveHeader* header) { HandBufferOn(device, header); }
    void OnOutputDone(HWAVE device, WaveHeader* header) { HandBufferOn(device, header); }

private:
    void Run();
    void Handle(const ThreadMessage& message);
    static void HandleWherePosted(const ThreadMessage& message, void* self);
    void HandBufferOn(HWAVE device, WaveHeader* header);
    void ServeWaitingHere(); // the thread that hands buffers on
    MMRESULT GiveToDevice(HWAVE device, WaveHeader* header); // under handoffMutex_
    void ReportWaveError(const char* label, MMRESULT error);
    void WaitForDeviceReturns(bool expectEveryBuffer);
    void CloseLeftOverDevice();
    void FreeBuffers();

    WaveDevices& devices_;
    const Direction direction_;
    const WarningHandler warn_; // tells the user about failed device calls
    ThreadMessageQueue queue_;

    // Between the owner (Start, Stop) and the worker (OnInputData, OnOutputDone): which buffers the device
    // holds and whether the owner's callback is running, so Stop frees nothing in use.
    std::mutex handoffMutex_;
    std::condition_variable handoffChanged_;
    int buffersInDevice_ = 0;
    bool inCallback_ = false;
    bool workerEnded_ = false;
    bool buffersLeaked_ = false;
    // Output buffers the callback left waiting, oldest first (under handoffMutex_; the count
    // is read without it to see whether any wait).
    std::array<std::pair<HWAVE, WaveHeader*>, kWaveBufferCount> waiting_{};
    int waitingHead_ = 0;
    std::atomic<int> waitingCount_{0};
    std::atomic<bool> mayLeaveWaiting_{false};

    std::mutex startedMutex_;
    std::condition_variable started_;
    pid_t workerTid_ = 0;
    std::thread worker_;
};

} // namespace tarnwick
