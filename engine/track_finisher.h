#pragma once

#include "engine/loudness_meter.h"
#include "engine/recorder_listener.h"
#include "engine/song.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <cstdint>
#include <optional>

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

    // Capture worker, or the owner's thread at stop: every track the job closes comes here,
    // in order (`announced`: the song the player announced for it, a title or not), and goes
    // on to `listener` once it is finished (see Complete). This one finishes it on the calling
    // thread; a finisher whose work may wait does it on a thread of its own and never holds
    // the caller up.
    virtual void TrackClosed(ClosedTrack track, const std::optional<Song>& announced, const QDateTime& openedAt,
                             const std::optional<Loudness>& loudness, RecorderListener& listener)
    {
        Complete(track, announced, openedAt, loudness);
        listener.OnTrackClosed(track);
    }
    // Owner thread, when the recording has stopped: waits a bounded time for the tracks
    // handed over; those not finished by then go to their listener as they are, and the
    // listener is called no more.
    virtual void WaitFinished() {}

protected:
    // What becomes of a closed track: refused (and deleted), or named and tagged after its
    // song, then tagged with what was measured.
    void Complete(ClosedTrack& track, const std::optional<Song>& announced, const QDateTime& openedAt,
                  const std::optional<Loudness>& loudness)
    {
        if (track.kept && announced) {
            track.refusal = RefuseTrack(track.path, *announced, track.seconds, track.wholeSong);
            if (!track.refusal.isEmpty()) {
                track.kept = false;
                QFile::remove(track.path);
            }
        }
        if (track.kept && track.song)
            track.path = FinishTrack(track.path, *track.song, openedAt, track.seconds);
        if (track.kept)
            TagMeasured(track.path, loudness, track.song ? track.song->lengthUs : 0);
    }
};

} // namespace tarnwick
