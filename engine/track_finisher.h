#pragma once

#include "engine/loudness_meter.h"
#include "engine/song.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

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
    // Before FinishTrack, for a track that would be kept with its song: why it is not wanted
    // after all (the player marks it as an advertisement, or the folder holds the song
    // already), as the sentence for the user ("Deleted X: already in the folder"); empty to
    // keep it. The caller then deletes the file. A part of the same song that the folder holds
    // may be moved to the trash here, the whole one taking its place.
    virtual QString RefuseTrack(const QString& path, const Song& song, double soundSeconds, bool wholeSong)
    {
        return {};
    }
    // After any kept track (with a song or without, after FinishTrack): tags what the
    // recording measured, its loudness when known, and the song's announced length (0: none).
    virtual void TagMeasured(const QString& path, const std::optional<Loudness>& loudness, int64_t songLengthUs) {}
};

} // namespace tarnwick
