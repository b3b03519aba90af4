/*
 * Checks how RaiseSoundThreadPriority chooses between realtime scheduling, a nice level and
 * leaving the thread alone. The first test runs it against ScriptedCalls, which answers from
 * preset limits and logs each attempt, and compares both the outcome and the exact order of
 * attempts. The second runs it on a live thread and compares the reported outcome with what the
 * kernel says, so it has to hold whatever rights the test process has.
 */
#include "platform/sound_thread_priority.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

// Grants what the scripted limits allow and records every call in order.
class ScriptedCalls : public ThreadPriorityCalls {
public:
    bool realtimeAllowed = false;
    int lowestNiceAllowed = 0; // RLIMIT_NICE's floor; 0 allows no raise
    // Empty means that RealtimeKit is not available.
    std::optional<RealtimeKitLimits> kit;
    bool rtTimeCapWorks = true;
    bool kitGrants = true;
    std::vector<std::string> log;

    bool SetRealtime(pid_t tid, int priority) override
    {
        // Logged before the answer is given, so refused attempts show up in the expected lists as
        // well.
        log.push_back("rt " + std::to_string(priority));
        return realtimeAllowed;
    }
    bool SetNice(pid_t tid, int nice) override
    {
        log.push_back("nice " + std::to_string(nice));
        // Lower numbers mean higher priority. With a limit of -8, the requests -10 and -9 are
        // refused and -8 is granted.
        return nice >= lowestNiceAllowed;
    }
    std::optional<RealtimeKitLimits> RealtimeKit() override { return kit; }
    bool CapRealtimeTime(int64_t usec) override
    {
        log.push_back("rttime " + std::to_string(usec));
        return rtTimeCapWorks;
    }
    bool RealtimeKitMakeRealtime(pid_t tid, int priority) override
    {
        log.push_back("kit rt " + std::to_string(priority));
        return kitGrants;
    }
    bool RealtimeKitMakeHighPriority(pid_t tid, int nice) override
    {
        log.push_back("kit nice " + std::to_string(nice));
        // Reads the kit limits, so this may only be called while kit is set. A level below the
        // kit's floor is refused even when grants are on.
        return kitGrants && nice >= kit->minNiceLevel;
    }
};

using Kind = PriorityOutcome::Kind;
// In order: the highest realtime priority the kit grants, its lowest nice level, and the realtime
// limit in microseconds that CapRealtimeTime is expected to receive.
constexpr RealtimeKitLimits kDefaultKit{20, -15, 200000};

// The rows follow the order of fallback: realtime directly, realtime through the kit once the time
// cap is set, nice directly from -10 up to -1, then nice through the kit. A kit maximum of 0 skips
// the cap and the kit's realtime request. The last outcome field is true where the kit made the
// grant.
TEST(SoundThreadPriority, AsksForAModestPriorityAndFallsBackInOrder)
{
    struct Case {
        const char* name;
        bool realtimeAllowed;
        int lowestNice;
        std::optional<RealtimeKitLimits> kit;
        bool rtTimeCapWorks;
        bool kitGrants;
        PriorityOutcome expected;
        std::vector<std::string> calls;
    } cases[] = {
        {"allowed to set realtime itself (root, RLIMIT_RTPRIO)", true, 0, kDefaultKit, true, true,
         {Kind::Realtime, 4, false}, {"rt 4"}},
        {"RealtimeKit grants realtime after the time limit is capped", false, 0, kDefaultKit, true, true,
         {Kind::Realtime, 4, true}, {"rt 4", "rttime 200000", "kit rt 4"}},
        {"RealtimeKit's maximum below ours is respected", false, 0, RealtimeKitLimits{2, -15, 200000}, true, true,
         {Kind::Realtime, 2, true}, {"rt 4", "rttime 200000", "kit rt 2"}},
        {"no realtime from RealtimeKit without the time limit", false, -20, kDefaultKit, false, true,
         {Kind::Nice, -10, false}, {"rt 4", "rttime 200000", "nice -10"}},
        {"RealtimeKit refuses: nice set directly", false, -20, kDefaultKit, true, false,
         {Kind::Nice, -10, false}, {"rt 4", "rttime 200000", "kit rt 4", "nice -10"}},
        {"no RealtimeKit, nice allowed", false, -20, std::nullopt, true, true,
         {Kind::Nice, -10, false}, {"rt 4", "nice -10"}},
        {"no RealtimeKit, RLIMIT_NICE allows only some", false, -8, std::nullopt, true, true,
         {Kind::Nice, -8, false}, {"rt 4", "nice -10", "nice -9", "nice -8"}},
        {"RealtimeKit grants a nice level only", false, 0, RealtimeKitLimits{0, -15, 200000}, true, true,
         {Kind::Nice, -10, true},
         {"rt 4", "nice -10", "nice -9", "nice -8", "nice -7", "nice -6", "nice -5", "nice -4", "nice -3",
          "nice -2", "nice -1", "kit nice -10"}},
        {"RealtimeKit's nice floor is respected", false, 0, RealtimeKitLimits{0, -5, 200000}, true, true,
         {Kind::Nice, -5, true},
         {"rt 4", "nice -10", "nice -9", "nice -8", "nice -7", "nice -6", "nice -5", "nice -4", "nice -3",
          "nice -2", "nice -1", "kit nice -5"}},
        {"nothing allowed: the thread is left as it is", false, 0, std::nullopt, true, true,
         {Kind::Unchanged, 0, false},
         {"rt 4", "nice -10", "nice -9", "nice -8", "nice -7", "nice -6", "nice -5", "nice -4", "nice -3",
          "nice -2", "nice -1"}},
    };
    for (const Case& c : cases) {
        // A new object for each row, so the log starts empty.
        ScriptedCalls calls;
        calls.realtimeAllowed = c.realtimeAllowed;
        calls.lowestNiceAllowed = c.lowestNice;
        calls.kit = c.kit;
        calls.rtTimeCapWorks = c.rtTimeCapWorks;
        calls.kitGrants = c.kitGrants;
        // The thread id is arbitrary, because ScriptedCalls ignores it.
        EXPECT_EQ(RaiseSoundThreadPriority(calls, 1234), c.expected) << c.name;
        // Comparing the whole log also catches extra attempts made after one has succeeded.
        EXPECT_EQ(calls.log, c.calls) << c.name;
    }
}

// On this machine, with whatever rights the test has: a sound thread never ends up with
// FIFO scheduling or a realtime priority above the modest one.
TEST(SoundThreadPriority, RealThreadNeverTakesTheTopPriority)
{
    std::mutex mutex;
    std::condition_variable cv;
    pid_t tid = 0;
    bool done = false;
    std::thread worker([&] {
        std::unique_lock lock(mutex);
        // Set under the mutex, and the main thread waits for it to be nonzero, so it does not
        // matter which thread gets there first.
        tid = gettid();
        cv.notify_all();
        // Keeps the worker alive while it is inspected; once it ended, its id would no longer name
        // this thread.
        cv.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return tid != 0; });
    }
    const PriorityOutcome outcome = RaiseSoundThreadPriority(tid);
    const int policy = sched_getscheduler(tid);
    sched_param param{};
    sched_getparam(tid, &param);
    errno = 0;
    // On Linux a thread id is accepted here and gives that thread's own nice value.
    const int nice = getpriority(PRIO_PROCESS, id_t(tid));
    {
        // Changing the flag under the mutex keeps the worker from missing the wake-up between its
        // check and its wait.
        std::lock_guard lock(mutex);
        done = true;
    }
    cv.notify_all();
    worker.join();

    // The kernel may report the reset-on-fork flag together with the policy, so it is masked out
    // before each comparison.
    EXPECT_NE(policy & ~SCHED_RESET_ON_FORK, SCHED_FIFO);
    // Also holds for a thread without realtime scheduling, whose sched_priority is 0.
    EXPECT_LE(param.sched_priority, kSoundThreadRealtimePriority);
    // Which case applies depends on the machine's limits; each one checks that the report matches
    // the thread's real state.
    switch (outcome.kind) {
    case Kind::Realtime:
        EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, SCHED_RR);
        EXPECT_EQ(param.sched_priority, outcome.level);
        break;
    case Kind::Nice:
        EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
        EXPECT_EQ(nice, outcome.level);
        break;
    case Kind::Unchanged:
        EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
        break;
    }
}

} // namespace
} // namespace tarnwick
