#include "songs/background_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tarnwick {

struct BackgroundQueue::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs; // guarded by mutex
    bool running = false;                   // a job runs now; guarded by mutex
    bool stop = false;                      // guarded by mutex
    size_t maxQueued = 0;

    static void Run(const std::shared_ptr<State>& self)
    {
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->changed.wait(lock, [&] { return self->stop || !self->jobs.empty(); });
            if (self->stop)
                break;
            std::function<void()> job = std::move(self->jobs.front());
            self->jobs.pop_front();
            self->running = true;
            lock.unlock();
            job();
            job = nullptr; // what it held goes before the queue says it is idle
            lock.lock();
            self->running = false;
            self->changed.notify_all();
        }
        self->running = false;
        self->changed.notify_all();
    }
};

BackgroundQueue::BackgroundQueue(size_t maxQueued) : state_(std::make_shared<State>())
{
    state_->maxQueued = maxQueued;
    // The thread holds the state too: it may outlive the queue (see the destructor).
    thread_ = std::thread([state = state_] { State::Run(state); });
}

BackgroundQueue::~BackgroundQueue()
{
    std::unique_lock lock(state_->mutex);
    state_->stop = true;
    state_->jobs.clear();
    state_->changed.notify_all();
    // A job that ends in time is done before the owner goes; one that hangs in the system is
    // left to its thread, which holds nothing of the owner's.
    const bool ended = state_->changed.wait_for(lock, kStopWait, [&] { return !state_->running; });
    lock.unlock();
    if (ended)
        thread_.join();
    else
        thread_.detach();
}

bool BackgroundQueue::Post(std::function<void()> job)
{
    std::lock_guard lock(state_->mutex);
    if (state_->stop || state_->jobs.size() >= state_->maxQueued)
        return false;
    state_->jobs.push_back(std::move(job));
    state_->changed.notify_all();
    return true;
}

bool BackgroundQueue::WaitIdle(Clock::time_point deadline)
{
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_until(lock, deadline, [&] { return state_->jobs.empty() && !state_->running; });
}

} // namespace tarnwick
