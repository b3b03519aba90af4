#pragma once

#include "engine/capture_driver.h"
#include "engine/song_feed.h"
#include "songs/player_stream_matcher.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace tarnwick {

class CaptureLibrary;
class PlayerWatcher;

// The songs the players announce, for the capture job: keeps each player's song changes,
// placed in time by the playback latency of the player's stream, and finds which player's
// sound a stream carries (PlayerStreamMatcher). A change that comes with a new stream of the
// same player (a second browser tab that begins to play, or VLC, which plays each song in a
// stream of its own) belongs to that stream: the song of a stream already playing is neither
// cut nor renamed by it. Fed on the main thread by a PlayerWatcher;
// the capture worker reads it through SongFeed. Also tells the window which song is heard.
class SongTracker : public QObject, public SongFeed {
    Q_OBJECT
public:
    // The playback streams of the virtual device, with their latency (the capture library's
    // PlaybackStreams in the program; made up in tests).
    using StreamLister = std::function<std::vector<PlaybackStreamInfo>()>;

    SongTracker(PlayerWatcher& watcher, StreamLister streams, QObject* parent = nullptr);
    // The usual lister: the capture library's.
    static StreamLister StreamsOf(CaptureLibrary& capture);

    // SongFeed: any thread.
    uint64_t CurrentSongId(int32_t streamId) override;
    std::vector<SongChange> ChangesAfter(int32_t streamId, uint64_t afterId) override;
    std::vector<SongChange> ChangesAtStop(int32_t streamId, uint64_t afterId) override;
    std::optional<Song> SongById(uint64_t id) override;
    bool AnySongPlaying() override;
    void RefreshSongStarts() override;
    bool SongStartsSettled() override;
    std::optional<int64_t> SongStartUs(int32_t streamId) override;
    bool PausedThrough(int32_t streamId, int64_t fromUs, int64_t untilUs) override;

    // Main thread: the song heard now (the song of the player whose stream is being
    // recorded, else of a player that is playing); IsSong() false when none.
    Song CurrentSong() const;
    // Tests: how the parent of a process is found.
    void SetParentLookup(ProcessTree::ParentOf parentOf);

    static constexpr size_t kChangesKept = 64; // per player
    static constexpr int kDisplayDebounceMs = 300;
    static constexpr size_t kSongsKept = 256;
    // The songs kept are bounded in bytes too: each text is bounded as it arrives, and a
    // track holds its song for a few seconds after the next one began.
    static constexpr size_t kSongBytesKept = 1 << 20;
    static constexpr size_t kPausesKept = 8; // per player
    static constexpr int64_t kRetryUnownedUs = 1'000'000;
    // A change the watcher has not placed by then (its player never answered) goes to the
    // worker where it was announced; the worker holds several seconds of sound back.
    static constexpr int64_t kPlacingWaitUs = 2'500'000;
    // A stream of the player first seen this close to a change's announcement is the
    // change's own; the change waits this long for it before the worker sees it.
    static constexpr int64_t kNewStreamWindowUs = 1'000'000;

signals:
    // The song heard now changed ("Artist – Title"; empty: none). Main thread, debounced.
    void currentSongChanged(const QString& text);

private:
    struct Entry {
        uint64_t id = 0;
        int64_t soundAtUs = 0;
        bool isChange = false;
        int64_t announcedAtUs = 0; // as the watcher announced it: the key of changePlaced
        bool placed = true;        // a change waits for changePlaced before the worker sees it
        bool decided = true;       // ... and for the look for a new stream it came with
        int32_t streamId = -1;     // the new stream it belongs to alone; -1: the player's
        bool For(int32_t stream) const { return streamId < 0 || streamId == stream; }
    };
    struct PlayerState {
        PlayerIdentity identity;
        bool playing = false;
        bool hasSong = false;
        std::deque<Entry> entries;
        int64_t lastActiveUs = 0; // when it last began a song or started playing
        std::optional<int64_t> songStartUs; // when the song's sound began at the device
        // When the player was paused, at the device: [from, until), until INT64_MAX while it is.
        std::deque<std::pair<int64_t, int64_t>> pauses;
    };

    void OnSongStarted(const QString& service, const Song& song, qint64 atUs, bool isChange);
    void OnSongUpdated(const QString& service, const Song& song);
    void OnSongEnded(const QString& service);
    void OnPositionRead(const QString& service, bool known, qint64 songAtUs);
    void OnChangePlaced(const QString& service, qint64 atUs, qint64 placedAtUs);
    void OnPlayersChanged();
    void OnStatus(const QString& service, const QString& status);
    // Whether the change `id` came with a new stream of the player's (main thread).
    void DecideStream(const QString& service, uint64_t id);
    // Under mutex_: gives `entry` the newest of `streams` of the player's that began a
    // moment before it was announced, or since.
    void DecideEntryStream(const QString& service, Entry& entry, const std::vector<PlaybackStreamInfo>& streams);
    std::vector<SongChange> Changes(int32_t streamId, uint64_t afterId, bool atStop);
    // Under mutex_: notes when each stream was first seen.
    void NoteStreams(const std::vector<PlaybackStreamInfo>& streams);
    // Under mutex_: the newest entry that `streamId` may take.
    static const Entry* LastEntryFor(const PlayerState& player, int32_t streamId);
    // Under mutex_: keeps a song, dropping the oldest beyond kSongsKept or kSongBytesKept.
    void KeepSong(uint64_t id, const Song& song);
    static size_t BytesOf(const Song& song);
    int64_t LatencyOf(const QString& service);
    // Under mutex_: the player whose sound `streamId` carries; empty when none or unsure.
    QString OwnerOf(int32_t streamId, std::unique_lock<std::mutex>& lock);
    QString ChooseOwner(const PlaybackStreamInfo& stream) const;
    void ScheduleDisplay();
    void UpdateDisplay();

    PlayerWatcher& watcher_;
    StreamLister streams_;
    ProcessTree::ParentOf parentOf_ = &ProcessTree::ParentFromProc;
    QTimer displayTimer_;
    QString shownText_;

    mutable std::mutex mutex_;
    std::map<QString, PlayerState> players_;   // by service
    std::map<uint64_t, Song> songs_;            // the songs announced lately, by id
    size_t songBytes_ = 0;
    struct Owner {
        QString service;   // empty: no player's
        int64_t foundAtUs; // a stream found without a player is asked about again later
    };
    std::map<int32_t, Owner> streamOwners_;    // cache; cleared when the players change
    std::map<int32_t, int64_t> streamSeenUs_;  // when each stream was first listed
    uint64_t nextId_ = 0;
    int32_t recordedStream_ = -1;               // the stream the worker asked about last
    int positionsAwaited_ = 0;                  // answers to RefreshSongStarts still to come
};

} // namespace tarnwick
