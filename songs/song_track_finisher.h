#pragma once

#include "engine/track_finisher.h"

namespace tarnwick {

class Settings;

// Tags a kept track with its song and renames it after the name template (TrackNameTemplate).
// A taken name gets " (2)", " (3)", ...; no file is ever overwritten. Runs on the capture
// worker.
class SongTrackFinisher : public TrackFinisher {
public:
    explicit SongTrackFinisher(Settings& settings) : settings_(settings) {}

    QString FinishTrack(const QString& path, const Song& song, const QDateTime& openedAt, double soundSeconds) override;

    // Moves `from` to `to` unless `to` exists, in one step where the file system allows it.
    // false when `to` is taken or the move failed.
    static bool MoveWithoutOverwrite(const QString& from, const QString& to);

    static constexpr int kMaxCandidates = 1000;

private:
    Settings& settings_;
};

} // namespace tarnwick
