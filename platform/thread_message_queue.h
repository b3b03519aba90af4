#pragma once

#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>

#include "platform/growable_ring.h"

namespace tarnwick {

struct WaveDeviceHandle;
struct WaveHeader;

inline constexpr uint32_t WM_SOUNDTHREAD_QUIT = 1134; // the owner asks a worker to end
inline constexpr uint32_t WM_SOUNDTHREAD_SERVE = 1135; // an output's waiting buffers may be filled now

// A message for a worker thread: a device's finished buffer, or a request to quit.
struct ThreadMessage {
    uint32_t message = 0;
    WaveDeviceHandle* device = nullptr;
    WaveHeader* header = nullptr;
};

// The message queue of a worker thread: any thread posts, the worker waits and takes. Its
// room is allocated ahead for more messages than a device's buffers make, so that a sound
// server's thread posting to it never allocates.
class ThreadMessageQueue {
public:
    static constexpr size_t kPreallocatedMessages = 64;

    ThreadMessageQueue() : messages_(kPreallocatedMessages) {}

    // From now on each message is handled where it is posted, by `handler` on the poster's
    // thread, instead of waking the worker (a device whose thread may run its owner's work
    // itself saves a thread's wake-up per buffer). A message posted while one is handled is
    // handled after it, by the same thread; PostAll's messages once Wake is called. The
    // worker still takes what Post gives it when no handler is set. Before any message.
    using Handler = void (*)(const ThreadMessage& message, void* user);
    void HandleWherePosted(Handler handler, void* user)
    {
        handler_ = handler;
        handlerUser_ = user;
    }

    void Post(const ThreadMessage& message)
    {
        {
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
        }
        Wake();
    }

    // Posts several messages with one wake-up: a device that finishes buffers in a batch wakes
    // its worker once instead of once per buffer.
    template <typename Messages>
    void PostAll(const Messages& messages)
    {
        Enqueue(messages);
        Wake();
    }

    // PostAll in two steps, for a poster that queues under a lock of its own (to keep its
    // messages in order with another poster's) and wakes the worker once that is released.
    template <typename Messages>
    void Enqueue(const Messages& messages)
    {
        std::lock_guard lock(mutex_);
        for (const ThreadMessage& message : messages)
            messages_.push_back(message);
    }
    void Wake()
    {
        if (!handler_) {
            ready_.notify_one();
            return;
        }
        std::unique_lock lock(mutex_);
        if (handling_)
            return; // the thread handling one takes it next
        handling_ = true;
        while (!messages_.empty()) {
            const ThreadMessage message = messages_.front();
            messages_.pop_front();
            if (message.message == WM_SOUNDTHREAD_QUIT) {
                // The worker's own: it ends on it.
                quitPending_ = true;
                continue;
            }
            lock.unlock();
            handler_(message, handlerUser_);
            lock.lock();
        }
        handling_ = false;
        if (quitPending_)
            ready_.notify_one();
    }

    // Blocks until a message is there. Runs on the worker thread.
    ThreadMessage Take()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !messages_.empty() || quitPending_; });
        if (quitPending_ && messages_.empty()) {
            quitPending_ = false;
            return {WM_SOUNDTHREAD_QUIT, nullptr, nullptr};
        }
        ThreadMessage message = messages_.front();
        messages_.pop_front();
        return message;
    }

private:
    Handler handler_ = nullptr;
    void* handlerUser_ = nullptr;
    bool handling_ = false;    // under mutex_
    bool quitPending_ = false; // under mutex_
    std::mutex mutex_;
    std::condition_variable ready_;
    GrowableRing<ThreadMessage> messages_;
};

} // namespace tarnwick
