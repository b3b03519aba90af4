#pragma once

#include "engine/song.h"

#include <QDateTime>
#include <QString>

namespace tarnwick {

// Gives a kept track that holds a song its name and tags. Implemented above the engine;
// called on the capture worker (or the owner thread at stop) right after the track file
// was closed.
class TrackFinisher {
public:
    virtual ~TrackFinisher() = default;
    // `path` is the closed file, `openedAt` the local time it was opened, `soundSeconds` the
    // length of its sound. Returns the file's path afterwards (unchanged when it could not be
    // renamed); a failure to tag leaves the file as it was.
    virtual QString FinishTrack(const QString& path, const Song& song, const QDateTime& openedAt,
                                double soundSeconds) = 0;
};

} // namespace tarnwick
