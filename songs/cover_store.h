#pragma once

#include "engine/song.h"
#include "songs/background_queue.h"
#include "songs/cover_image.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace tarnwick {

class Settings;

// The covers of the songs the players announce, had as each song begins: a player replaces
// its picture file at the next song, so a cover read when the track closes could be the
// next song's. A local artUrl (file:// or a plain path) is read on a thread of the store's
// own (CoverImage::ReadFile: nothing there can make it wait for good); an http or https one
// is fetched with the program's network manager, when IsFetchCovers is set: once per song,
// kFetchTimeoutMs and CoverImage::kMaxBytes at most, never from https on to http. Each cover
// is kept once, shared by every track that gets it; the store keeps the covers of its last
// kMaxSongs songs, kMaxKeptBytes of pictures at most. A cover that cannot be had is none,
// without a word. Lives on the main thread; CoverFor is for any thread.
class CoverStore : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFetchTimeoutMs = 5000;
    static constexpr int kMaxRedirects = 5;
    static constexpr size_t kMaxSongs = 32;
    static constexpr qint64 kMaxKeptBytes = 3 * CoverImage::kMaxBytes;

    // `network` (which may be null: nothing is fetched) and `settings` must outlive the store.
    CoverStore(Settings& settings, QNetworkAccessManager* network, QObject* parent = nullptr);
    ~CoverStore() override;

    // Main thread: a player began `song`, or told more of it (an artUrl that came later).
    void SongAnnounced(const Song& song);

    // Any thread: the cover of `song`, waiting for one still being read or fetched until
    // `deadline` (unless waiting is stopped); nullopt when it has none.
    std::optional<Cover> CoverFor(const Song& song, Clock::time_point deadline);
    // Any thread: CoverFor takes what is there at once, from now until AllowWaiting (a
    // recording that stops does not wait for a slow server).
    void StopWaiting();
    void AllowWaiting();

private:
    struct Entry {
        QByteArray key;
        bool pending = true;
        std::optional<Cover> cover;
    };
    struct Shared;

    static QByteArray KeyOf(const Song& song);
    static void Store(Shared& shared, const QByteArray& key, std::optional<Cover> cover);
    void Fetch(const QByteArray& key, const QUrl& url);

    Settings& settings_;
    QPointer<QNetworkAccessManager> network_;
    std::shared_ptr<Shared> shared_; // also held by the reads under way
    BackgroundQueue reader_;
    std::vector<QPointer<QNetworkReply>> fetches_;
};

} // namespace tarnwick
