#pragma once

#include "engine/song.h"
#include "songs/cover_image.h"

#include <QString>

#include <optional>

namespace tarnwick {

// Writes a song's Vorbis comments into a closed FLAC or Ogg Opus track with TagLib: TITLE,
// every ARTIST, ALBUM, every ALBUMARTIST, TRACKNUMBER, DATE, RADIOSTATION, the player's track id
// (MPRIS_TRACKID) and the song's front cover when one was had (CoverStore), as a FLAC picture
// block or an Opus METADATA_BLOCK_PICTURE comment. Each field at most a kilobyte.
class VorbisTagger {
public:
    // false, with `error` set, when the file could not be tagged; the file is then as it was.
    static bool Tag(const QString& path, const Song& song, const std::optional<Cover>& cover, QString* error = nullptr);
};

} // namespace tarnwick
