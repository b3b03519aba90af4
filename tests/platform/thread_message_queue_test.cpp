#include "platform/thread_message_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

WaveHeader* Header(uintptr_t n) { return reinterpret_cast<WaveHeader*>(n); }

// More messages than the room allocated ahead come out all the same, in the order posted,
// one at a time or in batches.
TEST(ThreadMessageQueueTest, TheWorkerTakesEveryMessageInOrderPastThePreallocatedRoom)
{
    ThreadMessageQueue queue;
    const uintptr_t count = 3 * ThreadMessageQueue::kPreallocatedMessages + 5;
    std::vector<uintptr_t> posted;
    std::vector<ThreadMessage> batch;
    for (uintptr_t i = 1; i <= count; ++i) {
        if (i % 4 == 0) {
            batch = {{1, nullptr, Header(i)}, {1, nullptr, Header(i + 1000)}};
            queue.PostAll(batch);
            posted.insert(posted.end(), {i, i + 1000});
        } else {
            queue.Post({1, nullptr, Header(i)});
            posted.push_back(i);
        }
    }
    std::vector<uintptr_t> taken;
    while (taken.size() < posted.size())
        taken.push_back(reinterpret_cast<uintptr_t>(queue.Take().header));
    EXPECT_EQ(taken, posted);
}

struct Handled {
    ThreadMessageQueue* queue = nullptr;
    std::vector<uintptr_t> order;
    int depth = 0;
    int deepest = 0;
    std::thread::id thread;
};

void Record(const ThreadMessage& message, void* user)
{
    auto* handled = static_cast<Handled*>(user);
    ++handled->depth;
    handled->deepest = std::max(handled->deepest, handled->depth);
    handled->thread = std::this_thread::get_id();
    const auto n = reinterpret_cast<uintptr_t>(message.header);
    handled->order.push_back(n);
    // A handler that posts (a device giving a buffer back and finishing another at once)
    // gets its message handled after its own, not inside it.
    if (n < 3)
        handled->queue->Post({1, nullptr, Header(n + 10)});
    --handled->depth;
}

// Handled where posted: on the poster's thread, one at a time in order, a message posted by
// the handler after the one it handles; PostAll's batch once it wakes; the quit still goes
// to the worker.
TEST(ThreadMessageQueueTest, AHandlerTakesMessagesOnThePostersThreadOneAtATimeAndTheQuitGoesToTheWorker)
{
    ThreadMessageQueue queue;
    Handled handled;
    handled.queue = &queue;
    queue.HandleWherePosted(&Record, &handled);

    queue.Post({1, nullptr, Header(1)});
    EXPECT_EQ(handled.order, (std::vector<uintptr_t>{1, 11}));
    EXPECT_EQ(handled.thread, std::this_thread::get_id());

    const std::vector<ThreadMessage> batch{{1, nullptr, Header(2)}, {1, nullptr, Header(5)}};
    queue.Enqueue(batch);
    EXPECT_EQ(handled.order.size(), 2u) << "nothing handled before the wake";
    queue.Wake();
    EXPECT_EQ(handled.order, (std::vector<uintptr_t>{1, 11, 2, 5, 12})) << "in the order queued";
    EXPECT_EQ(handled.deepest, 1);

    std::thread worker([&] { EXPECT_EQ(queue.Take().message, WM_SOUNDTHREAD_QUIT); });
    queue.Post({WM_SOUNDTHREAD_QUIT, nullptr, nullptr});
    worker.join();
    EXPECT_EQ(handled.order.size(), 5u) << "the quit is not the handler's";
}

} // namespace
} // namespace tarnwick
