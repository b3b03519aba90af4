#include "app/quit_signal_watcher.h"
#include "tests/support/test_application.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace tarnwick {
namespace {

QCoreApplication& App()
{
    return test::TestApplication();
}

// Runs the event loop for a while and returns what arrived by then.
std::vector<int> ReceivedWithin(const std::vector<int>& received, int ms)
{
    // Runs for the full time even if signals arrive early, so surplus ones would show up too. The
    // reference lets the copy returned include what the slot added meanwhile.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return received;
}

TEST(QuitSignalWatcherTest, TurnsSignalsIntoMainThreadNewsAndGivesTheOldHandlersBack)
{
    App();
    static volatile std::sig_atomic_t oldHandlerRan = 0;
    struct sigaction previous {};
    previous.sa_handler = [](int) { oldHandlerRan = 1; };
    sigemptyset(&previous.sa_mask);
    struct sigaction saved {};
    // Installed before the watcher exists, so this is the handler it has to restore.
    sigaction(SIGTERM, &previous, &saved);

    {
        QuitSignalWatcher watcher;
        std::vector<int> received;
        QObject::connect(&watcher, &QuitSignalWatcher::quitRequested, [&](int s) { received.push_back(s); });
        EXPECT_FALSE(watcher.Pending());

        // Before the loop runs (a signal during start-up), the news waits and Pending says so.
        std::raise(SIGTERM);
        EXPECT_TRUE(watcher.Pending());
        EXPECT_EQ(watcher.FirstSignal(), SIGTERM);
        EXPECT_TRUE(received.empty());

        std::raise(SIGINT);
        std::raise(SIGHUP);
        // All three were raised before the loop ran: none may be merged or reordered, and the
        // first one stays SIGTERM.
        EXPECT_EQ(ReceivedWithin(received, 200), (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
        EXPECT_EQ(watcher.FirstSignal(), SIGTERM);
        EXPECT_EQ(oldHandlerRan, 0) << "the watcher must take the signal, not the old handler";
    }

    // The watcher is gone here. If the default action were in place instead of the old handler,
    // this would end the test process.
    std::raise(SIGTERM);
    EXPECT_EQ(oldHandlerRan, 1);
    sigaction(SIGTERM, &saved, nullptr);

    EXPECT_EQ(QuitSignalWatcher::SignalName(SIGINT), "SIGINT");
    EXPECT_EQ(QuitSignalWatcher::SignalName(SIGTERM), "SIGTERM");
    EXPECT_EQ(QuitSignalWatcher::SignalName(SIGHUP), "SIGHUP");
}

TEST(QuitSignalWatcherTest, ANewWatcherStartsWithoutNews)
{
    App();
    {
        QuitSignalWatcher first;
        // Left undelivered on purpose, as the loop does not run before the watcher goes: the next
        // one must not inherit it.
        std::raise(SIGINT);
        EXPECT_TRUE(first.Pending());
    }
    QuitSignalWatcher second;
    EXPECT_FALSE(second.Pending());
    EXPECT_EQ(second.FirstSignal(), 0);
}

} // namespace
} // namespace tarnwick
