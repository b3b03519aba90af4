#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace tarnwick {

// What a player tells about the song it plays (the MPRIS metadata the recorder uses).
struct Song {
    QString trackId;          // the player's id of the track; the "no track" path when it has none
    QString title;
    QStringList artists;
    QString album;
    QStringList albumArtists;
    int32_t trackNumber = 0;  // 0: not given
    QString date;             // release date as the player gives it ("2019", "2019-05-03T...")
    int64_t lengthUs = 0;     // 0: not given
    QString artUrl;
    QString station;          // the internet radio station, where the player names it
    // The player gave the song another length while it played (a live stream's grows): the
    // length tells nothing of where the song ends.
    bool lengthVaries = false;

    // The path players send when they have no track.
    static constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

    // A song is playing: a track with a title.
    bool IsSong() const { return !title.isEmpty() && trackId != QLatin1String(kNoTrack); }
    // Two announcements name the same song: same id, title, artists and album. A length or
    // cover alone is no other song (a live stream's length grows as it plays).
    bool SameSong(const Song& other) const
    {
        return trackId == other.trackId && title == other.title && artists == other.artists
               && album == other.album;
    }
    // "Artist – Title", or the title alone; empty without a song.
    QString DisplayText() const
    {
        if (!IsSong())
            return {};
        const QString artist = artists.join(QStringLiteral(", "));
        return artist.isEmpty() ? title : artist + QStringLiteral(" \u2013 ") + title;
    }
};

} // namespace tarnwick
