#pragma once

#include "engine/recorder_listener.h"
#include "engine/song.h"

#include <QDateTime>
#include <QString>

namespace tarnwick {

// Gives a kept track that holds a song its name and tags. Implemented above the engine.
class TrackFinisher {
public:
    virtual ~TrackFinisher() = default;
    // `path` is the closed file, `openedAt` the local time it was opened, `soundSeconds` the
    // length of its sound. Returns the file's path afterwards (unchanged when it could not be
    // renamed); a failure to tag leaves the file as it was.
    virtual QString FinishTrack(const QString& path, const Song& song, const QDateTime& openedAt,
                                double soundSeconds) = 0;

    // Capture worker, or the owner's thread at stop: every track the job closes comes here,
    // in order, and goes on to `listener` once it is finished (a kept track with a song is
    // named and tagged first). This one finishes it on the calling thread; a finisher whose
    // work may wait does it on a thread of its own and never holds the caller up.
    virtual void TrackClosed(ClosedTrack track, const QDateTime& openedAt, RecorderListener& listener)
    {
        if (track.kept && track.song)
            track.path = FinishTrack(track.path, *track.song, openedAt, track.seconds);
        listener.OnTrackClosed(track);
    }
    // Owner thread, when the recording has stopped: waits a bounded time for the tracks
    // handed over; those not finished by then go to their listener as they are, and the
    // listener is called no more.
    virtual void WaitFinished() {}
};

} // namespace tarnwick
