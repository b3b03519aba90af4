#pragma once

#include "engine/track_finisher.h"

namespace tarnwick {

class KnownSongs;
class Settings;

// Tags a kept track with its song and renames it after the name template (TrackNameTemplate).
// A taken name gets " (2)", " (3)", ...; no file is ever overwritten. With IsDropAds it
// refuses a track the player marks as an advertisement; with IsSkipKnownSongs one whose
// whole song the folder holds already (a part of it in the folder goes to the trash). With
// IsLoudnessTags it tags each kept track with its loudness. Runs on the capture worker.
class SongTrackFinisher : public TrackFinisher {
public:
    // `knownSongs` may be null (no song is then known); it must outlive the finisher.
    explicit SongTrackFinisher(Settings& settings, KnownSongs* knownSongs = nullptr)
        : settings_(settings), knownSongs_(knownSongs) {}

    QString FinishTrack(const QString& path, const Song& song, const QDateTime& openedAt, double soundSeconds) override;
    QString RefuseTrack(const QString& path, const Song& song, double soundSeconds, bool wholeSong) override;
    void TagMeasured(const QString& path, const std::optional<Loudness>& loudness, int64_t songLengthUs) override;

    // Moves `from` to `to` unless `to` exists, in one step where the file system allows it.
    // false when `to` is taken or the move failed.
    static bool MoveWithoutOverwrite(const QString& from, const QString& to);
    // Moves `path` to the desktop's trash (the freedesktop trash, as file managers do); the
    // file is never deleted outright. false, with `error` set, when it could not be moved.
    static bool MoveToTrash(const QString& path, QString* error = nullptr);

    static constexpr int kMaxCandidates = 1000;

private:
    Settings& settings_;
    KnownSongs* knownSongs_;
};

} // namespace tarnwick
