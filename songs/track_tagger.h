#pragma once

#include "engine/song.h"

#include <QString>

namespace tarnwick {

// Writes a song's ID3v2.4 tag into a closed MP3 track with TagLib: title, every artist,
// album, album artist, track number, date, length, the player's track id (TXXX
// MPRIS_TRACKID) and the front cover when the player names a local picture (file:// only:
// nothing is fetched from the network).
class TrackTagger {
public:
    static constexpr qint64 kMaxCoverBytes = 16 * 1024 * 1024;

    // false, with `error` set, when the file could not be tagged; the file is then as it was.
    static bool Tag(const QString& path, const Song& song, double soundSeconds, QString* error = nullptr);
};

} // namespace tarnwick
