#pragma once

#include "engine/song.h"
#include "songs/player_stream_matcher.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <cstdint>
#include <optional>

class QDBusMessage;
class QDBusPendingCallWatcher;

namespace tarnwick {

// Follows the media players on the session bus (MPRIS 2): finds the org.mpris.MediaPlayer2.*
// names, follows them as they come and go, and reads and follows their Metadata and
// PlaybackStatus. A song is keyed by track id, title, artists and album; a new length or
// cover alone only completes it (a live stream's length grows as it plays). A change that
// comes within kMinChangeIntervalUs of the last one (players send the new track id first and
// the title a moment later; a flood of changes would make a file each) completes that change
// instead of starting another: the last one wins. A new song announced while the player is
// stopped (VLC stops between songs) is a change when it plays. Radio: a stream title
// ("Artist - Title", or VLC's vlc:nowplaying, which VLC never signals and is read every
// kStreamPollMs) is the song, the station where the player names it; a stream's address is
// no song. Every text is cut to a bound as it arrives. Without a session bus it stays silent
// and reports nothing. Lives on the thread that made it (the main thread).
class PlayerWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kDebounceUs = 300'000;
    static constexpr int64_t kMinChangeIntervalUs = 1'000'000;
    static constexpr int kStreamPollMs = 500;
    // What is kept of each text a player sends, in UTF-8 bytes.
    static constexpr int kMaxTextBytes = 1024;    // title, artists, album, station
    static constexpr int kMaxTrackIdBytes = 256;
    static constexpr int kMaxArtUrlBytes = 4096;
    static constexpr int kMaxDateBytes = 64;
    // A player's Position read just after it announced a new song moves the song's start
    // back by at most this much: desktop players announce up to about 2 s late, and a larger
    // position is a stream's or the previous song's, not how far the new song has played.
    static constexpr int64_t kLatestAnnouncementUs = 5'000'000;
    static constexpr const char* kServicePrefix = "org.mpris.MediaPlayer2.";

    // Watches the session bus.
    explicit PlayerWatcher(QObject* parent = nullptr);
    // Watches `bus` (tests give a private one).
    explicit PlayerWatcher(const QDBusConnection& bus, QObject* parent = nullptr);
    ~PlayerWatcher() override;

    bool connected() const { return bus_.isConnected(); }

    struct Player {
        QString service;
        QString owner;         // the unique bus name
        PlayerIdentity identity;
        Song song;             // valid when hasSong
        bool hasSong = false;
        QString playbackStatus; // "Playing", "Paused", "Stopped"
        int64_t songAtUs = 0;   // when the song began, as far as is known
        int64_t announcedAtUs = 0; // when the player announced it: the debounce counts from here
        bool pollMetadata = false;  // a stream whose title changes unsignalled (VLC's radio)
        bool polling = false;       // a poll's answer is still to come
        std::optional<Song> songWhenPlaying; // announced while stopped: a change once it plays
    };
    QList<Player> players() const { return players_.values(); }

    // Asks each player that plays a song how far into it it is (Position is never
    // signalled: a seek or a pause since the song began moves its start). Each one asked
    // answers with positionRead. Returns how many were asked.
    int ReadPositions();

    // The song of MPRIS metadata (a{sv}), as the players send it.
    static Song SongFromMetadata(const QVariantMap& metadata);
    // `next` only fills in what `known` left empty (artists or an album that came later).
    static bool Completes(const Song& known, const Song& next);
    // `text` cut to at most `maxBytes` of UTF-8, on a character's boundary.
    static QString CutToBytes(const QString& text, int maxBytes);
    // Whether a title is a stream's address or a file's name rather than a song's.
    static bool IsAddress(const QString& title);
    // a - b and a + b, held at the int64_t range instead of overflowing (players send any
    // value as their Position).
    static int64_t SaturatingSub(int64_t a, int64_t b);
    static int64_t SaturatingAdd(int64_t a, int64_t b);

signals:
    // A player began a song at `atUs` (monotonic clock). `isChange` is false for a song that
    // was already playing when the player was found.
    void songStarted(const QString& service, const tarnwick::Song& song, qint64 atUs, bool isChange);
    // Follows every songStarted with isChange: the player's Position, read as the change
    // was learned, places the song's start at `placedAtUs` (`atUs` itself when the player
    // did not tell, or told something that cannot be the new song's).
    void changePlaced(const QString& service, qint64 atUs, qint64 placedAtUs);
    // The song a player began a moment ago is now known better (title after the track id).
    void songUpdated(const QString& service, const tarnwick::Song& song);
    // The player plays no song any more (stopped, NoTrack, or it quit).
    void songEnded(const QString& service);
    void playbackStatusChanged(const QString& service, const QString& status);
    void playerAdded(const QString& service);
    // The answer to ReadPositions: the player's song began at `songAtUs` (monotonic clock);
    // `known` false when the player did not tell.
    void positionRead(const QString& service, bool known, qint64 songAtUs);
    void playerRemoved(const QString& service);

private slots:
    void OnPropertiesChanged(const QDBusMessage& message);
    void OnOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    void Start();
    void AddPlayer(const QString& service);
    void RemovePlayer(const QString& service);
    void ReadAll(const QString& service);
    QDBusPendingCallWatcher* AskPosition(const QString& service);
    void OnMetadata(const QString& service, const QVariantMap& metadata, int64_t atUs, bool initial);
    void ApplySong(const QString& service, const Song& song, int64_t atUs, bool initial);
    void PollStreamTitles();
    // Reads the Position of a player that announced a new song at `atUs`, after the song
    // that began at `previousAtUs`, and answers with changePlaced.
    void PlaceChange(const QString& service, int64_t atUs, int64_t previousAtUs);
    void OnStatus(const QString& service, const QString& status);
    QString ServiceOfOwner(const QString& owner) const;

    QDBusConnection bus_;
    QTimer streamPoll_;
    QHash<QString, Player> players_;      // by service name
    QHash<QString, int64_t> noSongAtUs_;  // when a player last said "no song", for the debounce
};

} // namespace tarnwick
