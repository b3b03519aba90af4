#pragma once

#include "engine/song.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace tarnwick {

// Makes the file name of a track that holds a song, from the user's template: {artist},
// {title}, {album}, {track}, {date} (the song's release date) and {time} (when the track
// began, yyyyMMdd_HHmmss). The name is safe on every Linux file system and in a shell: no
// "/", no control characters, no bidirectional overrides (a shown name reads as what it
// is), no leading "." or "-", at most kMaxBaseBytes bytes of UTF-8 cut on a character
// boundary. Empty when nothing usable is left (the track keeps its Recorded_ name).
class TrackNamer {
public:
    static constexpr int kMaxBaseBytes = 200;

    // The base name (without ".mp3").
    static QString BaseName(const QString& nameTemplate, const Song& song, const QDateTime& openedAt);
    // `text` made safe as a file name, as described above.
    static QString Sanitize(const QString& text);
    // The n-th candidate for a base name: "Name" for 1, "Name (2)", "Name (3)", ... after it.
    static QString Candidate(const QString& baseName, int n);
};

} // namespace tarnwick
