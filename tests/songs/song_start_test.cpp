// When a recording starts, the players are asked afresh how far into their songs they are:
// a seek since the song began moves its start, and only the fresh Position tells.

#include "engine/monotonic_clock.h"
#include "songs/player_watcher.h"
#include "songs/song_tracker.h"
#include "tests/support/private_session_bus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <functional>

namespace tarnwick::test {
namespace {

bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 5'000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(SongStartTest, AFreshPositionPlacesTheSongsStartAfterASeek)
{
    int argc = 1;
    char name[] = "songs_unit_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "no private session bus";
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("song-start-test"));
    ASSERT_TRUE(connection.isConnected());

    QProcess player;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    player.setProcessEnvironment(environment);
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // One minute-long song; ten seconds ahead at 0.5 s, which no signal of a song tells.
    player.start(TARNWICK_FAKE_PLAYER_BIN, {"--name", "Fake", "--no-sound", "--seek", "0.5", "--song",
                                            "/t/1|One|Artist|Album|60|500|30"});
    ASSERT_TRUE(player.waitForStarted(5000));
    const int64_t startedUs = MonotonicNowUs();

    {
        PlayerWatcher watcher(connection);
        constexpr int32_t kStream = 5;
        const int64_t pid = player.processId();
        SongTracker tracker(watcher, [pid] {
            PlaybackStreamInfo stream;
            stream.streamId = kStream;
            stream.processId = pid;
            stream.latencyUs = 40'000;
            return std::vector<PlaybackStreamInfo>{stream};
        });
        ASSERT_TRUE(ProcessEventsUntil([&] { return tracker.CurrentSongId(kStream) != 0 && tracker.SongStartUs(kStream); }));
        const int64_t before = *tracker.SongStartUs(kStream);
        EXPECT_NEAR(double(before - startedUs), 40'000.0, 1'000'000.0) << "the song began as the player started";
        EXPECT_FALSE(tracker.SongStartUs(kStream + 1)) << "no player's sound in another stream";

        ASSERT_TRUE(ProcessEventsUntil([&] { return MonotonicNowUs() - startedUs > 1'500'000; }));
        EXPECT_EQ(*tracker.SongStartUs(kStream), before) << "a seek is not signalled as a song";
        tracker.RefreshSongStarts();
        EXPECT_FALSE(tracker.SongStartsSettled());
        ASSERT_TRUE(ProcessEventsUntil([&] { return tracker.SongStartsSettled(); }));
        // Ten seconds ahead: the song's start lies ten seconds earlier, still latency-corrected.
        EXPECT_NEAR(double(*tracker.SongStartUs(kStream) - before), -10'000'000.0, 300'000.0);
    }
    player.kill();
    player.waitForFinished(3000);
}

} // namespace
} // namespace tarnwick::test
