#pragma once

#include "engine/song.h"
#include "songs/cover_image.h"

#include <QString>

#include <optional>

namespace tarnwick {

// Writes a song's ID3v2.4 tag into a closed MP3 track with TagLib: title, every artist,
// album, album artist, track number, date, length, the player's track id (TXXX
// MPRIS_TRACKID) and the song's front cover when one was had (CoverStore). Whatever a player
// sends, a tag stays small: each text frame holds at most kMaxTextBytes of UTF-8.
class TrackTagger {
public:
    static constexpr qsizetype kMaxTextBytes = 1024;
    static constexpr qsizetype kMaxTrackIdBytes = 256;

    // At most `maxBytes` of `text` as UTF-8, cut before a character that does not fit whole.
    static QByteArray Utf8Cut(const QString& text, qsizetype maxBytes);

    // false, with `error` set, when the file could not be tagged; the file is then as it was.
    static bool Tag(const QString& path, const Song& song, double soundSeconds, const std::optional<Cover>& cover,
                    QString* error = nullptr);
};

} // namespace tarnwick
