#pragma once

#include "platform/thread_message_queue.h"
#include "platform/wave_devices.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::test {

// A wave layer that keeps every queued buffer until the test completes it, and posts the
// buffer back to the worker's queue as a real device does. Calls can be scripted to fail.
class FakeWaveDevices : public WaveDevices {
public:
    // The address of this object is the handle that callers get.
    struct Device {
        bool input = false;
        int index = 0;
        WaveFormat format;
        // Not owned; it has to outlive the posts made to it, delayed ones from Reset included.
        ThreadMessageQueue* receiver = nullptr;
        std::deque<WaveHeader*> pending;  // in the device, oldest first
        std::set<WaveHeader*> prepared;
        bool started = false;
        // Closing only sets this flag. The object stays in the list, so its handle can still be
        // inspected afterwards.
        bool closed = false;
    };

    std::vector<QString> inNames;
    std::vector<QString> outNames;
    // Whole names, when they differ from the cut ones (empty: the cut names).
    std::vector<QString> outFullNames;
    std::set<unsigned> capsFailIn;
    std::set<unsigned> capsFailOut;
    // Call name ("WaveInOpen", "WaveOutReset", ...) -> result it returns from now on.
    std::map<std::string, MMRESULT> failures;
    // When set, Reset hands the buffers back from another thread after this delay, as a
    // sound server does, instead of at once.
    std::chrono::milliseconds resetReturnDelay{0};
    // Whether an output's buffers may be handed on where they are posted (Complete posts
    // with no lock held, so that the handler may give them back at once).
    bool outputWherePosted = false;
    bool OutputMayBeHandledWherePosted() const override { return outputWherePosted; }

    ~FakeWaveDevices() override
    {
        // The returning threads use the mutex and the devices, so they must end before the members
        // are destroyed.
        for (auto& t : returners_)
            t.join();
    }

    void Fail(const std::string& call, MMRESULT result)
    {
        // Locked because the worker may be reading the same map. Setting MMSYSERR_NOERROR makes
        // the call succeed again.
        std::lock_guard lock(mutex_);
        failures[call] = result;
    }

    std::vector<std::string> Calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::vector<Device*> Opened()
    {
        // Lists devices in the order they were opened, closed ones included. The lock covers
        // building the list, not later reads through the pointers.
        std::lock_guard lock(mutex_);
        std::vector<Device*> result;
        for (auto& d : devices_)
            result.push_back(d.get());
        return result;
    }

    HWAVE LastOpened(bool input)
    {
        std::lock_guard lock(mutex_);
        // Searches from the newest device back, so a reopened device is found before its closed
        // predecessor.
        for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) {
            if ((*it)->input == input)
                return Handle(it->get());
        }
        return nullptr;
    }

    Device* Get(HWAVE handle) { return reinterpret_cast<Device*>(handle); }

    size_t Pending(HWAVE handle)
    {
        // Buffers that a delayed Reset is still handing back are not counted; they have already
        // left this queue.
        std::lock_guard lock(mutex_);
        return Get(handle)->pending.size();
    }

    // Waits until the device holds at least `count` buffers (the worker has given them back).
    bool WaitForPending(HWAVE handle, size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex_);
        // Queue and Complete signal changed_. The condition is tested before any waiting, so
        // buffers queued earlier count as well, and false means the limit ran out.
        return changed_.wait_for(lock, limit, [&] { return Get(handle)->pending.size() >= count; });
    }

    // Finishes the oldest `count` buffers. Recorded input buffers are filled with the next
    // block number in every byte and report `bytesRecorded` (the full length when 0);
    // played output buffers are logged with their bytes.
    int Complete(HWAVE handle, int count, uint32_t bytesRecorded = 0)
    {
        std::unique_lock lock(mutex_);
        Device* device = Get(handle);
        std::vector<ThreadMessage> messages;
        int done = 0;
        while (done < count && !device->pending.empty()) {
            WaveHeader* header = device->pending.front();
            device->pending.pop_front();
            if (device->input) {
                std::memset(header->data, static_cast<int>(nextBlock_++ & 0xFF), header->bufferLength);
                header->bytesRecorded = bytesRecorded ? bytesRecorded : header->bufferLength;
            } else {
                played_.emplace_back(reinterpret_cast<const char*>(header->data), header->bufferLength);
            }
            header->flags |= WHDR_DONE;
            messages.push_back({device->input ? MM_WIM_DATA : MM_WOM_DONE, handle, header});
            ++done;
        }
        changed_.notify_all();
        ThreadMessageQueue* receiver = device->receiver;
        lock.unlock();
        for (const ThreadMessage& message : messages)
            receiver->Post(message);
        return done;
    }

    std::vector<std::string> Played()
    {
        std::lock_guard lock(mutex_);
        return played_;
    }

    unsigned WaveInGetNumDevs() override { return static_cast<unsigned>(inNames.size()); }
    MMRESULT WaveInGetDevCaps(unsigned index, QString* name) override { return Caps(inNames, capsFailIn, index, name); }
    MMRESULT WaveInOpen(HWAVE* handle, int deviceIndex, const WaveFormat& format, ThreadMessageQueue* receiver) override
    {
        return Open(true, handle, deviceIndex, format, receiver);
    }
    MMRESULT WaveInPrepareHeader(HWAVE handle, WaveHeader* header) override { return Prepare("WaveInPrepareHeader", handle, header); }
    MMRESULT WaveInUnprepareHeader(HWAVE handle, WaveHeader* header) override { return Unprepare("WaveInUnprepareHeader", handle, header); }
    MMRESULT WaveInAddBuffer(HWAVE handle, WaveHeader* header) override { return Queue("WaveInAddBuffer", handle, header); }
    MMRESULT WaveInStart(HWAVE handle) override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("WaveInStart");
        // A nonzero scripted result ends the call before any state changes; MMSYSERR_NOERROR is 0
        // and falls through.
        if (MMRESULT r = Scripted("WaveInStart"))
            return r;
        Get(handle)->started = true;
        return MMSYSERR_NOERROR;
    }
    MMRESULT WaveInReset(HWAVE handle) override { return Reset("WaveInReset", handle); }
    MMRESULT WaveInClose(HWAVE handle) override { return Close("WaveInClose", handle); }
    QString WaveInGetErrorText(MMRESULT error) override { return QStringLiteral("in error %1").arg(error); }

    unsigned WaveOutGetNumDevs() override { return static_cast<unsigned>(outNames.size()); }
    MMRESULT WaveOutGetDevCaps(unsigned index, QString* name) override { return Caps(outNames, capsFailOut, index, name); }
    MMRESULT WaveOutGetFullName(unsigned index, QString* name) override
    {
        if (outFullNames.empty())
            return WaveOutGetDevCaps(index, name);
        return Caps(outFullNames, capsFailOut, index, name);
    }
    MMRESULT WaveOutOpen(HWAVE* handle, int deviceIndex, const WaveFormat& format, ThreadMessageQueue* receiver) override
    {
        return Open(false, handle, deviceIndex, format, receiver);
    }
    MMRESULT WaveOutPrepareHeader(HWAVE handle, WaveHeader* header) override { return Prepare("WaveOutPrepareHeader", handle, header); }
    MMRESULT WaveOutUnprepareHeader(HWAVE handle, WaveHeader* header) override { return Unprepare("WaveOutUnprepareHeader", handle, header); }
    MMRESULT WaveOutWrite(HWAVE handle, WaveHeader* header) override { return Queue("WaveOutWrite", handle, header); }
    MMRESULT WaveOutReset(HWAVE handle) override { return Reset("WaveOutReset", handle); }
    MMRESULT WaveOutClose(HWAVE handle) override { return Close("WaveOutClose", handle); }
    QString WaveOutGetErrorText(MMRESULT error) override { return QStringLiteral("out error %1").arg(error); }
    // Pausing is refused, as by a system without it, unless pausable is set.
    MMRESULT WaveOutPause(HWAVE) override
    {
        if (!pausable)
            return MMSYSERR_NOTSUPPORTED;
        ++pauses;
        return MMSYSERR_NOERROR;
    }
    MMRESULT WaveOutRestart(HWAVE) override
    {
        if (!pausable)
            return MMSYSERR_NOTSUPPORTED;
        ++restarts;
        return MMSYSERR_NOERROR;
    }
    std::atomic<bool> pausable{false};
    std::atomic<int> pauses{0};
    std::atomic<int> restarts{0};

private:
    static HWAVE Handle(Device* device) { return reinterpret_cast<HWAVE>(device); }

    // Takes no lock itself: callers already hold the mutex, and locking it twice on one thread is
    // not allowed.
    MMRESULT Scripted(const std::string& call)
    {
        auto it = failures.find(call);
        return it == failures.end() ? MMSYSERR_NOERROR : it->second;
    }

    MMRESULT Caps(const std::vector<QString>& names, const std::set<unsigned>& failing, unsigned index, QString* name)
    {
        // The range check comes first, so an index past the end gives MMSYSERR_BADDEVICEID even if
        // it is also listed as failing. No lock is taken here, so names and failing indexes should
        // be set before a worker runs.
        if (index >= names.size())
            return MMSYSERR_BADDEVICEID;
        if (failing.count(index))
            return MMSYSERR_NODRIVER;
        *name = names[index];
        return MMSYSERR_NOERROR;
    }

    MMRESULT Open(bool input, HWAVE* handle, int index, const WaveFormat& format, ThreadMessageQueue* receiver)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(input ? "WaveInOpen" : "WaveOutOpen");
        // After a failure no device is added and the caller's handle is left untouched.
        if (MMRESULT r = Scripted(input ? "WaveInOpen" : "WaveOutOpen"))
            return r;
        if (!receiver)
            return MMSYSERR_INVALPARAM;
        auto device = std::make_unique<Device>();
        device->input = input;
        device->index = index;
        device->format = format;
        device->receiver = receiver;
        *handle = Handle(device.get());
        devices_.push_back(std::move(device));
        return MMSYSERR_NOERROR;
    }

    MMRESULT Prepare(const char* call, HWAVE handle, WaveHeader* header)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        if (MMRESULT r = Scripted(call))
            return r;
        // Queue accepts only headers recorded here for the same device.
        Get(handle)->prepared.insert(header);
        header->flags |= WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Unprepare(const char* call, HWAVE handle, WaveHeader* header)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        if (MMRESULT r = Scripted(call))
            return r;
        Device* device = Get(handle);
        // A header may not be released while the device still has it, either queued or, as checked
        // below, on its way back after a Reset. In both cases it stays prepared, and the caller
        // can try again later.
        for (WaveHeader* queued : device->pending) {
            if (queued == header)
                return WAVERR_STILLPLAYING;
        }
        if (inFlight_.count(header))
            return WAVERR_STILLPLAYING;
        device->prepared.erase(header);
        header->flags &= ~WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Queue(const char* call, HWAVE handle, WaveHeader* header)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        if (MMRESULT r = Scripted(call))
            return r;
        Device* device = Get(handle);
        // Catches a header that was never prepared, or was unprepared before being queued again.
        if (!device->prepared.count(header))
            return WAVERR_UNPREPARED;
        // A reused header still carries the done flag from its last round; it is cleared before
        // the device takes the buffer.
        header->flags &= ~WHDR_DONE;
        device->pending.push_back(header);
        // Wakes a test that is blocked in WaitForPending.
        changed_.notify_all();
        return MMSYSERR_NOERROR;
    }

    MMRESULT Reset(const char* call, HWAVE handle)
    {
        std::unique_lock lock(mutex_);
        calls_.push_back(call);
        if (MMRESULT r = Scripted(call))
            return r;
        Device* device = Get(handle);
        std::deque<WaveHeader*> back;
        back.swap(device->pending);
        device->started = false;
        const uint32_t message = device->input ? MM_WIM_DATA : MM_WOM_DONE;
        if (resetReturnDelay.count() == 0) {
            // Posted with no lock held, as a handler where posted may call back in.
            ThreadMessageQueue* receiver = device->receiver;
            lock.unlock();
            for (WaveHeader* header : back)
                receiver->Post({message, handle, header});
            return MMSYSERR_NOERROR;
        }
        // Still the device's until they have been handed back.
        for (WaveHeader* header : back)
            inFlight_.insert(header);
        returners_.emplace_back([this, device, handle, message, back, delay = resetReturnDelay] {
            for (WaveHeader* header : back) {
                std::this_thread::sleep_for(delay);
                std::lock_guard lock(mutex_);
                inFlight_.erase(header);
                device->receiver->Post({message, handle, header});
            }
        });
        return MMSYSERR_NOERROR;
    }

    MMRESULT Close(const char* call, HWAVE handle)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        if (MMRESULT r = Scripted(call))
            return r;
        Device* device = Get(handle);
        // Queued buffers have to be completed or reset before the device can be closed.
        if (!device->pending.empty())
            return WAVERR_STILLPLAYING;
        device->closed = true;
        return MMSYSERR_NOERROR;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    // Held by pointer so that device addresses, which serve as handles, stay the same when the
    // list grows.
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<std::string> calls_;
    std::vector<std::string> played_;
    // Headers a delayed Reset has taken from the queue but not yet posted, across all devices.
    std::set<WaveHeader*> inFlight_;
    std::vector<std::thread> returners_;
    unsigned nextBlock_ = 0;
};

} // namespace tarnwick::test
