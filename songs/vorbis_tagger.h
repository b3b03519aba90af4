#pragma once

#include "engine/song.h"

#include <QString>

namespace tarnwick {

// Writes a song's Vorbis comments into a closed FLAC or Ogg Opus track with TagLib: TITLE,
// every ARTIST, ALBUM, every ALBUMARTIST, TRACKNUMBER, DATE, RADIOSTATION, the player's track id
// (MPRIS_TRACKID) and the front cover when the player names a local picture (file:// only),
// as a FLAC picture block or an Opus METADATA_BLOCK_PICTURE comment.
class VorbisTagger {
public:
    // false, with `error` set, when the file could not be tagged; the file is then as it was.
    static bool Tag(const QString& path, const Song& song, QString* error = nullptr);
};

} // namespace tarnwick
