// Where a song began, from the player's Position: read afresh when a recording starts (a
// seek since the song began moves its start, and only the fresh Position tells), and read as
// a change is announced (a player that announces late tells how far the new song has played).

#include "engine/monotonic_clock.h"
#include "songs/player_watcher.h"
#include "songs/song_tracker.h"
#include "tests/support/private_session_bus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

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

// A private session bus, a connection to it and the fake players started on it.
class SongStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty()) << "no private session bus";
        connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("song-start-test"));
        ASSERT_TRUE(connection.isConnected());
    }
    void TearDown() override
    {
        player.kill();
        player.waitForFinished(3000);
        QDBusConnection::disconnectFromBus(QStringLiteral("song-start-test"));
    }

    void StartPlayer(const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        player.setProcessEnvironment(environment);
        player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        player.start(TARNWICK_FAKE_PLAYER_BIN, arguments);
        ASSERT_TRUE(player.waitForStarted(5000));
        startedUs = MonotonicNowUs();
    }

    // The player's sound is in kStream, with kLatencyUs of playback latency.
    SongTracker::StreamLister Streams() const
    {
        return [pid = player.processId()] {
            PlaybackStreamInfo stream;
            stream.streamId = kStream;
            stream.processId = pid;
            stream.latencyUs = kLatencyUs;
            return std::vector<PlaybackStreamInfo>{stream};
        };
    }

    static constexpr int32_t kStream = 5;
    static constexpr int64_t kLatencyUs = 40'000;
    int argc = 1;
    char name[16] = "songs_unit_test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    PrivateSessionBus bus;
    QDBusConnection connection{QString()};
    QProcess player;
    int64_t startedUs = 0;
};

TEST_F(SongStartTest, AFreshPositionPlacesTheSongsStartAfterASeek)
{
    // One minute-long song; ten seconds ahead at 0.5 s, which no signal of a song tells.
    StartPlayer({"--name", "Fake", "--no-sound", "--seek", "0.5", "--song", "/t/1|One|Artist|Album|60|500|30"});
    PlayerWatcher watcher(connection);
    SongTracker tracker(watcher, Streams());
    ASSERT_TRUE(ProcessEventsUntil([&] { return tracker.CurrentSongId(kStream) != 0 && tracker.SongStartUs(kStream); }));
    const int64_t before = *tracker.SongStartUs(kStream);
    EXPECT_NEAR(double(before - startedUs), double(kLatencyUs), 1'000'000.0) << "the song began as the player started";
    EXPECT_FALSE(tracker.SongStartUs(kStream + 1)) << "no player's sound in another stream";

    ASSERT_TRUE(ProcessEventsUntil([&] { return MonotonicNowUs() - startedUs > 1'500'000; }));
    // The player's Position, read as it announced the song, may have placed it a moment earlier.
    EXPECT_NEAR(double(*tracker.SongStartUs(kStream) - before), 0.0, 50'000.0) << "a seek is not signalled as a song";
    tracker.RefreshSongStarts();
    EXPECT_FALSE(tracker.SongStartsSettled());
    ASSERT_TRUE(ProcessEventsUntil([&] { return tracker.SongStartsSettled(); }));
    // Ten seconds ahead: the song's start lies ten seconds earlier, still latency-corrected.
    EXPECT_NEAR(double(*tracker.SongStartUs(kStream) - before), -10'000'000.0, 300'000.0);
}

// A change reaches the capture worker placed where the player's Position says the new song
// began: as it was announced when on time, that much earlier when announced late. A player
// that sends the new track id first and the title a moment later still makes one change.
TEST_F(SongStartTest, AChangeIsPlacedWhereThePlayersPositionSaysTheSongBegan)
{
    struct Case {
        double late;
        bool trackIdFirst;
    };
    for (const Case& c : {Case{0.0, false}, Case{1.2, false}, Case{1.2, true}}) {
        SCOPED_TRACE(testing::Message() << "late " << c.late << (c.trackIdFirst ? ", track id first" : ""));
        // The second song begins 1.5 s in, by the player's clock.
        QStringList arguments{"--name", "Fake", "--no-sound", "--announce-late", QString::number(c.late), "--song",
                              "/t/1|One|Artist|Album|60|500|1.5", "--song", "/t/2|Two|Artist|Album|60|800|5"};
        if (c.trackIdFirst)
            arguments << "--trackid-first";
        StartPlayer(arguments);
        PlayerWatcher watcher(connection);
        SongTracker tracker(watcher, Streams());
        // When the change was learned: the worker sees it only once it is known not to be
        // a new stream's.
        int64_t seenUs = 0;
        QObject::connect(&watcher, &PlayerWatcher::songStarted, [&](const QString&, const Song&, qint64, bool isChange) {
            if (isChange)
                seenUs = MonotonicNowUs();
        });
        uint64_t first = 0;
        ASSERT_TRUE(ProcessEventsUntil([&] { return (first = tracker.CurrentSongId(kStream)) != 0; }));
        std::vector<SongChange> changes;
        ASSERT_TRUE(ProcessEventsUntil([&] { return !(changes = tracker.ChangesAfter(kStream, first)).empty(); }));
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_NEAR(double(changes[0].soundAtUs - (seenUs - int64_t(c.late * 1e6) + kLatencyUs)), 0.0, 150'000.0);

        // The title that completes the change comes 120 ms after the track id.
        ASSERT_TRUE(ProcessEventsUntil([&] { return MonotonicNowUs() - seenUs > 500'000; }));
        EXPECT_EQ(tracker.ChangesAfter(kStream, first).size(), 1u) << "the title made a change of its own";
        EXPECT_EQ(tracker.SongById(changes[0].songId)->title, QStringLiteral("Two"));
        player.kill();
        player.waitForFinished(3000);
    }
}

// A change still waiting for its player's word (its place, or whether it came with a new
// stream) is held from the worker, unless the recording stops: then it is given as it stands.
TEST_F(SongStartTest, AChangeAwaitingItsPlayersWordIsGivenAtAStop)
{
    StartPlayer({"--name", "Fake", "--no-sound", "--song", "/t/1|One|Artist|Album|60|500|1.5", "--song",
                 "/t/2|Two|Artist|Album|60|800|5"});
    PlayerWatcher watcher(connection);
    SongTracker tracker(watcher, Streams());
    bool changed = false;
    QObject::connect(&watcher, &PlayerWatcher::songStarted, [&](const QString&, const Song& song, qint64, bool isChange) {
        changed = changed || (isChange && song.title == QStringLiteral("Two"));
    });
    uint64_t first = 0;
    ASSERT_TRUE(ProcessEventsUntil([&] { return (first = tracker.CurrentSongId(kStream)) != 0; }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return changed; }));
    // No event has been handled since: neither the player's position nor the look for a new
    // stream can have come.
    EXPECT_TRUE(tracker.ChangesAfter(kStream, first).empty());
    const std::vector<SongChange> atStop = tracker.ChangesAtStop(kStream, first);
    ASSERT_EQ(atStop.size(), 1u);
    EXPECT_EQ(tracker.SongById(atStop[0].songId)->title, QStringLiteral("Two"));
}

// Twelve songs in three seconds, then one that plays on: at most one change a second, each
// named by the last song of its second.
TEST_F(SongStartTest, AFloodOfChangesIsCoalescedTheLastOneWinning)
{
    QStringList arguments{"--name", "Fake", "--no-sound"};
    for (int i = 0; i < 12; ++i)
        arguments << "--song" << QStringLiteral("/t/%1|Song %1|Artist|Album|60|500|0.25").arg(i);
    arguments << "--song" << "/t/last|Last|Artist|Album|60|500|3";
    StartPlayer(arguments);
    PlayerWatcher watcher(connection);
    SongTracker tracker(watcher, Streams());
    uint64_t first = 0;
    ASSERT_TRUE(ProcessEventsUntil([&] { return (first = tracker.CurrentSongId(kStream)) != 0; }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return tracker.SongById(tracker.CurrentSongId(kStream))->title == "Last"; }, 8'000));
    // Until the last change has been decided on and placed (a loaded machine may take longer
    // than the flood's few seconds).
    auto lastPlaced = [&] {
        const std::vector<SongChange> placed = tracker.ChangesAfter(kStream, first);
        return !placed.empty() && tracker.SongById(placed.back().songId)->title == QStringLiteral("Last");
    };
    ASSERT_TRUE(ProcessEventsUntil(lastPlaced, 20'000));
    const std::vector<SongChange> changes = tracker.ChangesAfter(kStream, first);
    ASSERT_FALSE(changes.empty());
    EXPECT_LE(changes.size(), 4u) << "one change a second at most";
    EXPECT_EQ(tracker.SongById(changes.back().songId)->title, QStringLiteral("Last"));
    // A second apart as announced; the Position read as each was learned may move it back by
    // as much as its song (a quarter of a second) had played.
    for (size_t i = 1; i < changes.size(); ++i)
        EXPECT_GE(changes[i].soundAtUs - changes[i - 1].soundAtUs, PlayerWatcher::kMinChangeIntervalUs - 350'000);
}

// A player found while it plays that reports a Position of INT64_MAX: its songs still
// change, one change each, none lost to arithmetic that overflows.
TEST_F(SongStartTest, AHugePositionStopsNoChange)
{
    StartPlayer({"--name", "Fake", "--no-sound", "--position", "9223372036854775807", "--song",
                 "/t/1|One|Artist|Album|60|500|1.5", "--song", "/t/2|Two|Artist|Album|60|800|1.5", "--song",
                 "/t/3|Three|Artist|Album|60|900|5"});
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return connection.interface()->isServiceRegistered("org.mpris.MediaPlayer2.Fake").value(); }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return MonotonicNowUs() - startedUs > 500'000; }));
    PlayerWatcher watcher(connection);
    SongTracker tracker(watcher, Streams());
    uint64_t first = 0;
    ASSERT_TRUE(ProcessEventsUntil([&] { return (first = tracker.CurrentSongId(kStream)) != 0; }));
    EXPECT_EQ(tracker.SongById(first)->title, QStringLiteral("One"));
    std::vector<SongChange> changes;
    ASSERT_TRUE(ProcessEventsUntil([&] { return (changes = tracker.ChangesAfter(kStream, first)).size() >= 2; }, 8'000));
    EXPECT_EQ(tracker.SongById(changes[0].songId)->title, QStringLiteral("Two"));
    EXPECT_EQ(tracker.SongById(changes[1].songId)->title, QStringLiteral("Three"));
    // The position, which cannot be the new song's, does not place the change.
    EXPECT_GT(changes[1].soundAtUs - changes[0].soundAtUs, 1'000'000);
}

} // namespace
} // namespace tarnwick::test
