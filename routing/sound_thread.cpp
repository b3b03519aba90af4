#include "routing/sound_thread.h"

#include "platform/sound_thread_priority.h"

#include <QLoggingCategory>

#include <chrono>
#include <new>
#include <tuple>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcWave, "tarnwick.routing.wave")

namespace tarnwick {

namespace {

// A sound server that never hands a buffer back must not keep the program from ending. The
// buffers it still holds are then kept (leaked), never freed under it.
constexpr auto kDeviceReturnLimit = std::chrono::seconds(5);
constexpr auto kAfterClosePause = std::chrono::milliseconds(10);
constexpr int kErrorTextChars = 99; // the device's error text buffer holds 100 with its end

} // namespace

CSoundThread::CSoundThread(WaveDevices& devices, Direction direction, WarningHandler warn)
    : devices_(devices)
    , direction_(direction)
    , warn_(std::move(warn))
{
    worker_ = std::thread([this] { Run(); });
}

CSoundThread::~CSoundThread()
{
    if (active)
        Stop();
    QuitAndJoin();
    CloseLeftOverDevice();
}

void CSoundThread::Run()
{
    {
        std::lock_guard lock(startedMutex_);
        workerTid_ = gettid();
        threadId = &queue_;
    }
    started_.notify_all();

    for (;;) {
        const ThreadMessage message = queue_.Take();
        if (message.message == WM_SOUNDTHREAD_QUIT)
            break;
        Handle(message);
    }

    {
        std::lock_guard lock(handoffMutex_);
        workerEnded_ = true;
    }
    handoffChanged_.notify_all();
}

void CSoundThread::Handle(const ThreadMessage& message)
{
    const bool input = direction_ == Direction::In;
    if (input && message.message == MM_WIM_DATA)
        OnInputData(message.device, message.header);
    else if (!input && message.message == MM_WOM_DONE)
        OnOutputDone(message.device, message.header);
    else if (!input && message.message == WM_SOUNDTHREAD_SERVE)
        ServeWaitingHere();
}

void CSoundThread::HandleWherePosted(const ThreadMessage& message, void* self)
{
    static_cast<CSoundThread*>(self)->Handle(message);
}

bool CSoundThread::HandOnWhereDelivered()
{
    if (active)
        return false;
    const bool output = direction_ == Direction::Out;
    if (output ? !devices_.OutputMayBeHandledWherePosted() : !devices_.InputMayBeHandledWherePosted())
        return false;
    queue_.HandleWherePosted(&CSoundThread::HandleWherePosted, this);
    mayLeaveWaiting_ = output;
    return true;
}

void CSoundThread::ServeWaiting()
{
    if (waitingCount_.load() > 0)
        queue_.Post(ThreadMessage{WM_SOUNDTHREAD_SERVE, nullptr, nullptr});
}

void CSoundThread::ServeWaitingHere()
{
    for (;;) {
        HWAVE device = nullptr;
        WaveHeader* header = nullptr;
        {
            std::lock_guard lock(handoffMutex_);
            if (!active || waitingCount_.load() == 0)
                return;
            std::tie(device, header) = waiting_[size_t(waitingHead_)];
            inCallback_ = true;
        }
        CBuffer buffer(header->data, static_cast<int32_t>(header->bufferLength));
        const int32_t result = callback ? callback(buffer, user) : 1;
        {
            std::lock_guard lock(handoffMutex_);
            inCallback_ = false;
            if (active && result == kBufferWaits) {
                handoffChanged_.notify_all();
                return; // stays first in line
            }
            if (waitingCount_.load() > 0) {
                waitingHead_ = (waitingHead_ + 1) % kWaveBufferCount;
                --waitingCount_;
            }
            if (active)
                GiveToDevice(device, header);
        }
        handoffChanged_.notify_all();
    }
}

void CSoundThread::HandBufferOn(HWAVE device, WaveHeader* header)
{
    {
        std::lock_guard lock(handoffMutex_);
        if (buffersInDevice_ > 0)
            --buffersInDevice_;
        if (!active) {
            // Stopping: the buffer stays with us and Stop may count it as returned.
            handoffChanged_.notify_all();
            return;
        }
        if (mayLeaveWaiting_.load(std::memory_order_relaxed)) {
            // In line behind any that wait, so that the sound keeps its order.
            const int count = waitingCount_.load();
            if (count < kWaveBufferCount) {
                waiting_[size_t((waitingHead_ + count) % kWaveBufferCount)] = {device, header};
                ++waitingCount_;
            }
        } else {
            inCallback_ = true;
        }
    }
    if (mayLeaveWaiting_.load(std::memory_order_relaxed)) {
        ServeWaitingHere();
        return;
    }

    // The input's recorded byte count is not looked at: the owner gets the full length.
    CBuffer buffer(header->data, static_cast<int32_t>(header->bufferLength));
    if (callback)
        callback(buffer, user);

    {
        std::lock_guard lock(handoffMutex_);
        inCallback_ = false;
        // Given back under the lock, so a Stop that has cleared active never misses a buffer
        // that went back into the device after its reset.
        if (active)
            GiveToDevice(device, header);
    }
    handoffChanged_.notify_all();
}

MMRESULT CSoundThread::GiveToDevice(HWAVE device, WaveHeader* header)
{
    const MMRESULT result = direction_ == Direction::In ? devices_.WaveInAddBuffer(device, header)
                                                        : devices_.WaveOutWrite(device, header);
    if (result == MMSYSERR_NOERROR)
        ++buffersInDevice_;
    return result;
}

bool CSoundThread::Start(const WaveFormat* newFormat)
{
    const bool input = direction_ == Direction::In;
    if (active || !callback || !user)
        return false;

    // The device posts to the worker's queue; never hand it a queue nobody reads yet.
    {
        std::unique_lock lock(startedMutex_);
        started_.wait(lock, [this] { return threadId.load() != nullptr; });
    }
    // A device a failed Start or Stop left open still holds our old buffers.
    CloseLeftOverDevice();

    if (newFormat)
        format = *newFormat;

    HWAVE opened = nullptr;
    const MMRESULT openResult = input ? devices_.WaveInOpen(&opened, deviceIndex, format, threadId)
                                      : devices_.WaveOutOpen(&opened, deviceIndex, format, threadId);
    if (openResult != MMSYSERR_NOERROR) {
        ReportWaveError(input ? "in Start()" : "in start()", openResult);
        return false;
    }

    {
        // Active before the first buffer goes in: a buffer the device finishes while the
        // rest are being queued must go round again, not be taken for a stop.
        std::lock_guard lock(handoffMutex_);
        handle = opened;
        buffersInDevice_ = 0;
        buffersLeaked_ = false;
        waitingHead_ = 0;
        waitingCount_ = 0;
        active = 1;
    }

    const int32_t bytes = static_cast<int32_t>(format.blockAlign) * bufferSamples;
    for (int i = 0; i < kWaveBufferCount; ++i) {
        auto* header = new (std::nothrow) WaveHeader{};
        if (!header) {
            std::lock_guard lock(handoffMutex_);
            active = 0;
            return false;
        }
        headers[i].reset(header);
        CBuffer buffer(bytes, false, warn_);
        data[i].reset(buffer.data);
        if (!input)
            callback(buffer, user);
        AddBufferToQueue(buffer, header);
    }

    if (input) {
        const MMRESULT startResult = devices_.WaveInStart(opened);
        if (startResult != MMSYSERR_NOERROR) {
            {
                std::lock_guard lock(handoffMutex_);
                active = 0;
            }
            ReportWaveError("in Start()", startResult);
            return false;
        }
    }
    return true;
}

void CSoundThread::AddBufferToQueue(CBuffer& buffer, WaveHeader* header)
{
    const bool input = direction_ == Direction::In;
    header->data = buffer.data;
    header->bufferLength = static_cast<uint32_t>(buffer.size);
    MMRESULT result = input ? devices_.WaveInPrepareHeader(handle, header)
                            : devices_.WaveOutPrepareHeader(handle, header);
    if (result == MMSYSERR_NOERROR) {
        std::lock_guard lock(handoffMutex_);
        result = GiveToDevice(handle, header);
    }
    if (result != MMSYSERR_NOERROR)
        ReportWaveError(input ? "in AddInputBufferToQueue()" : "in AddOutputBufferToQueue()", result);
}

void CSoundThread::Stop()
{
    const bool input = direction_ == Direction::In;
    if (!active)
        return;
    {
        std::lock_guard lock(handoffMutex_);
        active = 0;
    }

    const MMRESULT resetResult = input ? devices_.WaveInReset(handle) : devices_.WaveOutReset(handle);
    if (resetResult != MMSYSERR_NOERROR) {
        if (input) {
            ShowWarning(warn_, QStringLiteral("CSoundIn waveInReset failed!"));
            return;
        }
        ShowWarning(warn_, QStringLiteral("CSoundOut waveOutReset failed!"));
    }
    // After a failed reset the device gives nothing back; only the callback is waited for.
    WaitForDeviceReturns(resetResult == MMSYSERR_NOERROR);
    {
        // Buffers left waiting were never in the device: they go with the rest.
        std::lock_guard lock(handoffMutex_);
        waitingHead_ = 0;
        waitingCount_ = 0;
    }

    for (auto& header : headers) {
        if (!header)
            continue;
        const MMRESULT result = input ? devices_.WaveInUnprepareHeader(handle, header.get())
                                      : devices_.WaveOutUnprepareHeader(handle, header.get());
        if (result != MMSYSERR_NOERROR) {
            ReportWaveError(input ? "in OnWIM_DATA()" : "in Stop()", result);
            return;
        }
    }

    const MMRESULT closeResult = input ? devices_.WaveInClose(handle) : devices_.WaveOutClose(handle);
    std::this_thread::sleep_for(kAfterClosePause);
    if (closeResult != MMSYSERR_NOERROR)
        ShowWarning(warn_, input ? QStringLiteral("CSoundIn waveinClose failed!") : QStringLiteral("CSoundOut waveoutClose failed!"));
    else
        handle = nullptr;

    FreeBuffers();
}

void CSoundThread::WaitForDeviceReturns(bool expectEveryBuffer)
{
    std::unique_lock lock(handoffMutex_);
    const bool settled = handoffChanged_.wait_for(lock, kDeviceReturnLimit, [&] {
        if (workerEnded_)
            return true; // nobody left to receive them; the queue is not read again
        return !inCallback_ && (!expectEveryBuffer || buffersInDevice_ == 0);
    });
    if (!settled || (workerEnded_ && expectEveryBuffer && buffersInDevice_ > 0)) {
        qCWarning(lcWave) << "the sound device kept" << buffersInDevice_
                          << "buffers after its reset; their memory is not freed";
        buffersLeaked_ = true;
    }
}

void CSoundThread::FreeBuffers()
{
    if (buffersLeaked_) {
        // Given up on purpose: the device may still write into them.
        for (auto& header : headers)
            static_cast<void>(header.release());
        for (auto& block : data)
            static_cast<void>(block.release());
        return;
    }
    for (auto& header : headers)
        header.reset();
    for (auto& block : data)
        block.reset();
}

void CSoundThread::CloseLeftOverDevice()
{
    if (!handle || active)
        return;
    const bool input = direction_ == Direction::In;
    const MMRESULT resetResult = input ? devices_.WaveInReset(handle) : devices_.WaveOutReset(handle);
    if (resetResult == MMSYSERR_NOERROR && !workerEnded_)
        WaitForDeviceReturns(true);
    for (auto& header : headers) {
        if (header) {
            if (input)
                devices_.WaveInUnprepareHeader(handle, header.get());
            else
                devices_.WaveOutUnprepareHeader(handle, header.get());
        }
    }
    const MMRESULT closeResult = input ? devices_.WaveInClose(handle) : devices_.WaveOutClose(handle);
    if (closeResult != MMSYSERR_NOERROR || resetResult != MMSYSERR_NOERROR)
        buffersLeaked_ = true; // the device may still write into them
    handle = nullptr;
    FreeBuffers();
    buffersLeaked_ = false;
}

void CSoundThread::ReportWaveError(const char* label, MMRESULT error)
{
    const bool input = direction_ == Direction::In;
    const QString text = (input ? devices_.WaveInGetErrorText(error) : devices_.WaveOutGetErrorText(error)).left(kErrorTextChars);
    ShowWarning(warn_, QStringLiteral("%1:%2:%3 %4")
                    .arg(input ? QStringLiteral("WAVEIN") : QStringLiteral("WAVEOUT"),
                         QString::number(error, 16), text, QString::fromLatin1(label)));
}

void CSoundThread::QuitAndJoin()
{
    if (!worker_.joinable())
        return;
    queue_.Post(ThreadMessage{WM_SOUNDTHREAD_QUIT, nullptr, nullptr});
    worker_.join();
}

bool CSoundThread::RaiseWorkerPriority()
{
    pid_t tid = 0;
    {
        std::unique_lock lock(startedMutex_);
        started_.wait(lock, [this] { return threadId.load() != nullptr; });
        tid = workerTid_;
    }
    if (!worker_.joinable())
        return false;
    return RaiseSoundThreadPriority(tid).kind != PriorityOutcome::Kind::Unchanged;
}

} // namespace tarnwick
