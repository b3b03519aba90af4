// Which player's sound a stream carries, and what counts as a song in the players' metadata.

#include "songs/player_stream_matcher.h"
#include "songs/player_watcher.h"
#include "songs/process_tree.h"

#include <QDBusObjectPath>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

namespace tarnwick {
namespace {

// A browser (100) with an audio child (110) that has a helper (111); a player (200);
// an unrelated process (300) under init.
const std::map<int64_t, int64_t> kParents{{100, 1}, {110, 100}, {111, 110}, {200, 1}, {300, 1}};
// Stands in for the lookup in /proc. A process that is not in the table has parent 0, so the walk
// up from 111 goes 110, 100, 1, 0, and one from 4711 ends at once.
int64_t ParentOf(int64_t pid)
{
    const auto it = kParents.find(pid);
    return it == kParents.end() ? 0 : it->second;
}

// The stream id is the same throughout, as the cases differ only in process, program and name.
// Process id 0 means that the stream reported none.
PlaybackStreamInfo Stream(int64_t pid, const char* binary, const char* name)
{
    PlaybackStreamInfo stream;
    stream.streamId = 1;
    stream.processId = pid;
    stream.processBinary = binary;
    stream.applicationName = name;
    return stream;
}

// The order of the checks matters: the child's stream 110 fits the browser by program and name as
// well, yet the process tree must be the reason given.
TEST(PlayerStreamMatcherTest, ByProcessTreeThenProgramThenName)
{
    const PlayerIdentity browser{100, "firefox-esr", {"firefox", "Mozilla Firefox"}};
    const PlayerIdentity player{200, "vlc", {"vlc", "VLC media player"}};
    struct Case {
        const char* name;
        PlayerIdentity player;
        PlaybackStreamInfo stream;
        PlayerStreamMatcher::Match match;
    };
    // The tree is walked from the stream's process up to the player's: 111, 110, 100 reaches the
    // browser, while 100, 1, 0 never meets 110. Process 4711 has no known parent, so only the name
    // is left to decide, and "Firefox" fits "firefox" because case is ignored.
    const Case cases[] = {
        {"the player's own stream", player, Stream(200, "vlc", "VLC media player"), PlayerStreamMatcher::ByProcess},
        {"a child's stream", browser, Stream(110, "firefox-esr", "Firefox"), PlayerStreamMatcher::ByProcess},
        {"a grandchild's stream", browser, Stream(111, "", ""), PlayerStreamMatcher::ByProcess},
        {"a parent is not a child", PlayerIdentity{110, "", {}}, Stream(100, "", ""), PlayerStreamMatcher::None},
        {"another process", player, Stream(300, "paplay", "paplay"), PlayerStreamMatcher::None},
        {"no process id: the program", player, Stream(0, "vlc", "x"), PlayerStreamMatcher::ByBinary},
        {"no process id: the name, in any case", player, Stream(0, "", "vlc media PLAYER"), PlayerStreamMatcher::ByName},
        {"a process outside our view (sandbox)", browser, Stream(4711, "", "Firefox"), PlayerStreamMatcher::ByName},
        {"nothing known", PlayerIdentity{}, Stream(0, "", ""), PlayerStreamMatcher::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Passing the table's lookup keeps the result independent of the processes that really run
        // on the machine.
        EXPECT_EQ(PlayerStreamMatcher::MatchOf(c.player, c.stream, &ParentOf), c.match);
    }
}

TEST(ProcessTreeTest, ReadsThisProcessesParentFromProc)
{
    EXPECT_EQ(ProcessTree::ParentFromProc(::getpid()), ::getppid());
    // The first process is the one walked upwards and the second the ancestor looked for; swapped,
    // as in the next check, the answer must be false.
    EXPECT_TRUE(ProcessTree::IsWithin(::getpid(), ::getppid(), &ProcessTree::ParentFromProc));
    EXPECT_FALSE(ProcessTree::IsWithin(::getppid(), ::getpid(), &ProcessTree::ParentFromProc));
    // No process has a negative id, so the failed lookup gives 0, as ParentOf does for an unknown
    // process.
    EXPECT_EQ(ProcessTree::ParentFromProc(-1), 0);
    // A loop in a made-up tree ends the walk.
    EXPECT_FALSE(ProcessTree::IsWithin(5, 9, [](int64_t pid) { return pid == 5 ? 6 : 5; }));
}

// An invalid QVariant leaves its key out of the map, whereas a QString() makes a valid QVariant,
// so the title key is there with no text. The cases below need both forms.
QVariantMap Metadata(const QString& trackId, const QVariant& title, const QVariant& artists = {})
{
    QVariantMap map;
    // The track id travels as a D-Bus object path, not as a string, so the reader has to unwrap
    // that type.
    map["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath(trackId));
    if (title.isValid())
        map["xesam:title"] = title;
    if (artists.isValid())
        map["xesam:artist"] = artists;
    return map;
}

TEST(PlayerWatcherTest, MetadataGivesASongOnlyWithATrackAndATitle)
{
    struct Case {
        const char* name;
        QVariantMap metadata;
        bool isSong;
        QStringList artists;
    };
    const Case cases[] = {
        {"title and artists", Metadata("/t/1", "Song", QStringList{"A", "B"}), true, {"A", "B"}},
        {"one artist as a plain string", Metadata("/t/1", "Song", QString("Solo")), true, {"Solo"}},
        {"empty title", Metadata("/t/1", QString()), false, {}},
        {"no title at all", Metadata("/t/1", QVariant()), false, {}},
        {"NoTrack", Metadata(Song::kNoTrack, "Song"), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Song song = PlayerWatcher::SongFromMetadata(c.metadata);
        EXPECT_EQ(song.IsSong(), c.isSong);
        EXPECT_EQ(song.artists, c.artists);
    }
    QVariantMap full = Metadata("/t/9", "Nine", QStringList{"X"});
    full["mpris:length"] = qlonglong(123'000'000);
    full["xesam:trackNumber"] = 9;
    full["xesam:album"] = "Al";
    full["mpris:artUrl"] = "file:///tmp/c.png";
    const Song song = PlayerWatcher::SongFromMetadata(full);
    EXPECT_EQ(song.trackId, "/t/9");
    EXPECT_EQ(song.lengthUs, 123'000'000);
    EXPECT_EQ(song.trackNumber, 9);
    EXPECT_EQ(song.album, "Al");
    EXPECT_EQ(song.artUrl, "file:///tmp/c.png");

    // A length or album that comes later completes the song; another title does not.
    Song early = song;
    early.lengthUs = 0;
    early.album.clear();
    EXPECT_TRUE(PlayerWatcher::Completes(early, song));
    Song other = song;
    other.title = "Ten";
    EXPECT_FALSE(PlayerWatcher::Completes(early, other));
    EXPECT_FALSE(PlayerWatcher::Completes(song, early)) << "losing the album is a change";
}

} // namespace
} // namespace tarnwick
