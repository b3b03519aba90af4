#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

namespace tarnwick {

// A thread of its own for work that may wait (reading covers, writing tags), fed through a
// bounded queue, so that nobody who posts work ever waits for it. A job must own what it
// uses (values, shared pointers): a job that hangs in the system is left behind when the
// queue goes, to end whenever the system lets it, and takes nothing with it that another
// object still owns.
class BackgroundQueue {
public:
    using Clock = std::chrono::steady_clock;
    // How long the destructor waits for a running job before it leaves it behind.
    static constexpr std::chrono::milliseconds kStopWait{2000};

    explicit BackgroundQueue(size_t maxQueued);
    ~BackgroundQueue(); // drops what has not begun
    BackgroundQueue(const BackgroundQueue&) = delete;
    BackgroundQueue& operator=(const BackgroundQueue&) = delete;

    // Any thread: queues `job`; false (and `job` dropped) when maxQueued jobs wait already.
    bool Post(std::function<void()> job);
    // Any thread: waits until every job posted so far has ended, at most until `deadline`;
    // true when they have.
    bool WaitIdle(Clock::time_point deadline);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace tarnwick
