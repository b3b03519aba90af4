// What a player's metadata makes of a song: radio stream titles and stations, a stream's
// address, texts cut to their bounds, and arithmetic on what players send that never
// overflows.

#include "songs/player_watcher.h"

#include <QDBusObjectPath>

#include <gtest/gtest.h>

#include <climits>

namespace tarnwick {
namespace {

QVariantMap Metadata(std::initializer_list<std::pair<const char*, QVariant>> fields)
{
    QVariantMap map;
    map["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath("/0"));
    for (const auto& [key, value] : fields)
        map[key] = value;
    return map;
}

TEST(SongMetadataTest, RadioTitlesGiveArtistAndTitleAndTheStation)
{
    const QString url = "http://127.0.0.1:8000/radio.mp3";
    struct Case {
        const char* name;
        QVariantMap metadata;
        bool isSong;
        QStringList artists;
        QString title;
        QString station;
    };
    const Case cases[] = {
        {"mpv: one \"Artist - Title\" string", Metadata({{"xesam:title", "Anna Arden - First Song"}, {"xesam:url", url},
                                                        {"mpris:length", qlonglong(4'000'000)}}),
         true, {"Anna Arden"}, "First Song", ""},
        {"split at the first \" - \" only", Metadata({{"xesam:title", "A - B - C"}}), true, {"A"}, "B - C", ""},
        {"an artist given: the title stays whole", Metadata({{"xesam:title", "Live - Encore"}, {"xesam:artist", QStringList{"X"}}}),
         true, {"X"}, "Live - Encore", ""},
        {"no artist on one side", Metadata({{"xesam:title", " - Title"}}), true, {}, "- Title", ""},
        {"mpv before the first stream title: the address's file", Metadata({{"xesam:title", "radio.mp3"}, {"xesam:url", url}}),
         false, {}, "", ""},
        {"a URL as title", Metadata({{"xesam:title", url}}), false, {}, "", ""},
        {"a path as title", Metadata({{"xesam:title", "/srv/music/a.flac"}}), false, {}, "", ""},
        {"VLC: the station in the title, the song in vlc:nowplaying",
         Metadata({{"xesam:title", "Test Radio"}, {"vlc:nowplaying", "Ben Brook - Second Song"}, {"xesam:url", url},
                   {"mpris:length", qlonglong(-1)}}),
         true, {"Ben Brook"}, "Second Song", "Test Radio"},
        {"VLC before the first stream title: the station alone",
         Metadata({{"xesam:title", "Test Radio"}, {"xesam:url", url}, {"mpris:length", qlonglong(-1)}}), false, {}, "",
         "Test Radio"},
        {"a song of a file is not radio", Metadata({{"xesam:title", "Song"}, {"xesam:url", "file:///m/a.flac"}}), true, {},
         "Song", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Song song = PlayerWatcher::SongFromMetadata(c.metadata);
        EXPECT_EQ(song.IsSong(), c.isSong);
        if (c.isSong) {
            EXPECT_EQ(song.artists, c.artists);
            EXPECT_EQ(song.title, c.title);
        }
        EXPECT_EQ(song.station, c.station);
    }
}

TEST(SongMetadataTest, ALengthOrCoverAloneIsTheSameSong)
{
    const Song song = PlayerWatcher::SongFromMetadata(Metadata({{"xesam:title", "Song"}, {"mpris:length", qlonglong(1'000'000)}}));
    Song longer = song;
    longer.lengthUs = 2'000'000;
    longer.artUrl = "file:///tmp/cover.png";
    EXPECT_TRUE(song.SameSong(longer));
    Song other = song;
    other.album = "Another";
    EXPECT_FALSE(song.SameSong(other));
}

TEST(SongMetadataTest, EachTextIsCutToItsBoundOnACharactersBoundary)
{
    const QString huge(8 << 20, QChar(u'x'));
    const QString euros(2000, QChar(0x20AC)); // three bytes each
    const Song song = PlayerWatcher::SongFromMetadata(Metadata({{"xesam:title", huge}, {"xesam:album", euros},
                                                                {"xesam:artist", QStringList{huge, "B"}},
                                                                {"mpris:artUrl", "file:///" + huge}}));
    EXPECT_EQ(song.title.toUtf8().size(), PlayerWatcher::kMaxTextBytes);
    EXPECT_EQ(song.album, QString(PlayerWatcher::kMaxTextBytes / 3, QChar(0x20AC)));
    ASSERT_EQ(song.artists.size(), 1);
    EXPECT_EQ(song.artists[0].toUtf8().size(), PlayerWatcher::kMaxTextBytes);
    EXPECT_EQ(song.artUrl.toUtf8().size(), PlayerWatcher::kMaxArtUrlBytes);
    QVariantMap longId = Metadata({{"xesam:title", "Song"}});
    longId["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath("/" + QString(1000, u'a')));
    EXPECT_EQ(PlayerWatcher::SongFromMetadata(longId).trackId.size(), PlayerWatcher::kMaxTrackIdBytes);

    // A character of four bytes (two UTF-16 units) is never halved.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xB5");
    EXPECT_EQ(PlayerWatcher::CutToBytes("ab" + emoji, 5), "ab");
    EXPECT_EQ(PlayerWatcher::CutToBytes("ab" + emoji, 6), "ab" + emoji);
    EXPECT_EQ(PlayerWatcher::CutToBytes(QString(400, QChar(0x20AC)), 1024).size(), 341);
}

TEST(SongMetadataTest, ArithmeticOnPlayerValuesSaturates)
{
    EXPECT_EQ(PlayerWatcher::SaturatingSub(1'000, INT64_MAX), 1'000 - INT64_MAX);
    EXPECT_EQ(PlayerWatcher::SaturatingSub(-1'000, INT64_MAX), INT64_MIN);
    EXPECT_EQ(PlayerWatcher::SaturatingSub(1'000, INT64_MIN), INT64_MAX);
    EXPECT_EQ(PlayerWatcher::SaturatingAdd(INT64_MAX, 1), INT64_MAX);
    EXPECT_EQ(PlayerWatcher::SaturatingAdd(INT64_MIN, -1), INT64_MIN);
    EXPECT_EQ(PlayerWatcher::SaturatingAdd(5, -7), -2);
}

} // namespace
} // namespace tarnwick
