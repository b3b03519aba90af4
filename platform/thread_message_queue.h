#pragma once

#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>

#include "platform/growable_ring.h"

namespace tarnwick {

struct WaveDeviceHandle;
struct WaveHeader;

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

    void Post(const ThreadMessage& message)
    {
        {
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
        }
        ready_.notify_one();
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
    void Wake() { ready_.notify_one(); }

    // Blocks until a message is there. Runs on the worker thread.
    ThreadMessage Take()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !messages_.empty(); });
        ThreadMessage message = messages_.front();
        messages_.pop_front();
        return message;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    GrowableRing<ThreadMessage> messages_;
};

} // namespace tarnwick
