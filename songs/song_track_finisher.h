#pragma once

#include "engine/track_finisher.h"
#include "songs/background_queue.h"

#include <chrono>
#include <memory>

namespace tarnwick {

class CoverStore;
class KnownSongs;
class Settings;

// Tags a kept track with its song (and its cover, from the CoverStore) and renames it after
// the name template (TrackNameTemplate). A taken name gets " (2)", " (3)", ...; no file is
// ever overwritten. With IsDropAds it refuses a track the player marks as an advertisement;
// with IsSkipKnownSongs one whose whole song the folder holds already (a part of it in the
// folder goes to the trash). With IsLoudnessTags it tags each kept track with its loudness.
// The work is done on a thread of its own, behind a queue of at most kMaxQueued tracks, so
// that the capture worker never waits for a tag; the tracks go on to their listener in the
// order they were closed.
class SongTrackFinisher : public TrackFinisher {
public:
    static constexpr int kMaxCandidates = 1000;
    static constexpr size_t kMaxQueued = 16;
    // How long a stop waits for the tracks still being finished, and after how much of it
    // a cover still on its way is given up.
    static constexpr std::chrono::milliseconds kStopWait{1000};
    static constexpr std::chrono::milliseconds kCoverWaitAtStop{500};

    // `knownSongs` may be null (no song is then known), `covers` too (no covers); both must
    // outlive the finisher.
    explicit SongTrackFinisher(Settings& settings, KnownSongs* knownSongs = nullptr, CoverStore* covers = nullptr);
    ~SongTrackFinisher() override;

    // Any thread: at once (the cover may be waited for).
    QString FinishTrack(const QString& path, const Song& song, const QDateTime& openedAt, double soundSeconds) override;
    QString RefuseTrack(const QString& path, const Song& song, double soundSeconds, bool wholeSong) override;
    void TagMeasured(const QString& path, const std::optional<Loudness>& loudness, int64_t songLengthUs) override;
    // Capture worker or owner thread: queues the track; never waits.
    void TrackClosed(ClosedTrack track, const std::optional<Song>& announced, const QDateTime& openedAt,
                     const std::optional<Loudness>& loudness, RecorderListener& listener) override;
    // Owner thread: waits kStopWait at most; a track not finished by then (its disk hangs)
    // goes to its listener as it is, under its recorded name, and stays so.
    void WaitFinished() override;

    // Moves `from` to `to` unless `to` exists, in one step where the file system allows it.
    // false when `to` is taken or the move failed.
    static bool MoveWithoutOverwrite(const QString& from, const QString& to);
    // Moves `path` to the desktop's trash (the freedesktop trash, as file managers do); the
    // file is never deleted outright. false, with `error` set, when it could not be moved.
    static bool MoveToTrash(const QString& path, QString* error = nullptr);

private:
    struct Item;
    struct Reports;

    Settings& settings_;
    KnownSongs* knownSongs_;
    CoverStore* covers_;
    std::shared_ptr<Reports> reports_; // also held by the work under way
    BackgroundQueue queue_;            // last: it goes first, while the rest is still there
};

} // namespace tarnwick
