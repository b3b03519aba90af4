#pragma once

#include "engine/track_finisher.h"
#include "songs/background_queue.h"

#include <chrono>
#include <memory>

namespace tarnwick {

class CoverStore;
class Settings;

// Tags a kept track with its song (and its cover, from the CoverStore) and renames it after
// the name template (TrackNameTemplate). A taken name gets " (2)", " (3)", ...; no file is
// ever overwritten. The work is done on a thread of its own, behind a queue of at most
// kMaxQueued tracks, so that the capture worker never waits for a tag; the tracks go on to
// their listener in the order they were closed.
class SongTrackFinisher : public TrackFinisher {
public:
    static constexpr int kMaxCandidates = 1000;
    static constexpr size_t kMaxQueued = 16;
    // How long a stop waits for the tracks still being finished, and after how much of it
    // a cover still on its way is given up.
    static constexpr std::chrono::milliseconds kStopWait{1000};
    static constexpr std::chrono::milliseconds kCoverWaitAtStop{500};

    // `covers` may be null (no covers); both must outlive the finisher.
    explicit SongTrackFinisher(Settings& settings, CoverStore* covers = nullptr);
    ~SongTrackFinisher() override;

    // Any thread: tags and renames at once (the cover may be waited for).
    QString FinishTrack(const QString& path, const Song& song, const QDateTime& openedAt, double soundSeconds) override;
    // Capture worker or owner thread: queues the track; never waits.
    void TrackClosed(ClosedTrack track, const QDateTime& openedAt, RecorderListener& listener) override;
    // Owner thread: waits kStopWait at most; a track not finished by then (its disk hangs)
    // goes to its listener as it is, under its recorded name, and stays so.
    void WaitFinished() override;

    // Moves `from` to `to` unless `to` exists, in one step where the file system allows it.
    // false when `to` is taken or the move failed.
    static bool MoveWithoutOverwrite(const QString& from, const QString& to);

private:
    struct Item;
    struct Reports;

    Settings& settings_;
    CoverStore* covers_;
    std::shared_ptr<Reports> reports_; // also held by the work under way
    BackgroundQueue queue_;            // last: it goes first, while the rest is still there
};

} // namespace tarnwick
