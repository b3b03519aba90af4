#include "songs/cover_store.h"

#include "settings/settings.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

namespace tarnwick {

namespace {

// Reads wait behind at most this many others; a flood of songs drops the oldest requests.
constexpr size_t kMaxQueuedReads = 4;

bool IsWeb(const QUrl& url) { return url.scheme() == u"http" || url.scheme() == u"https"; }

} // namespace

struct CoverStore::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Entry> entries; // oldest first; guarded by mutex
    bool waitingStopped = false; // guarded by mutex
};

CoverStore::CoverStore(Settings& settings, QNetworkAccessManager* network, QObject* parent)
    : QObject(parent), settings_(settings), network_(network), shared_(std::make_shared<Shared>()),
      reader_(kMaxQueuedReads)
{
}

CoverStore::~CoverStore()
{
    for (const QPointer<QNetworkReply>& reply : fetches_)
        if (reply) {
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
    StopWaiting();
}

QByteArray CoverStore::KeyOf(const Song& song)
{
    // A hash: the store keeps no copy of what a player sent.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& part : {song.trackId, song.title, song.artists.join(QChar(1)), song.album, song.artUrl}) {
        hash.addData(part.toUtf8());
        hash.addData(QByteArrayView("\0", 1));
    }
    return hash.result();
}

void CoverStore::SongAnnounced(const Song& song)
{
    if (song.artUrl.isEmpty())
        return;
    const QString local = CoverImage::LocalPath(song.artUrl);
    const QUrl url(song.artUrl, QUrl::StrictMode);
    const bool web = local.isEmpty() && url.isValid() && IsWeb(url) && !url.host().isEmpty();
    if (local.isEmpty() && !(web && network_ && settings_.IsFetchCovers.load() != 0))
        return;
    const QByteArray key = KeyOf(song);
    {
        std::lock_guard lock(shared_->mutex);
        auto& entries = shared_->entries;
        if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; }))
            return; // once per song
        entries.push_back(Entry{key, true, std::nullopt});
        while (entries.size() > kMaxSongs)
            entries.pop_front();
    }
    if (!local.isEmpty()) {
        // The job owns what it uses: a read that hangs may outlive the store.
        if (!reader_.Post([shared = shared_, key, local] { Store(*shared, key, CoverImage::ReadFile(local)); }))
            Store(*shared_, key, std::nullopt);
        return;
    }
    Fetch(key, url);
}

void CoverStore::Fetch(const QByteArray& key, const QUrl& url)
{
    QNetworkRequest request(url);
    // Each redirect is looked at here: only on to http or https, and never from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setTransferTimeout(kFetchTimeoutMs);
    request.setRawHeader("Accept", "image/jpeg, image/png");
    QNetworkReply* reply = network_->get(request);
    fetches_.erase(std::remove_if(fetches_.begin(), fetches_.end(), [](const auto& r) { return r.isNull(); }),
                   fetches_.end());
    fetches_.emplace_back(reply);
    auto body = std::make_shared<QByteArray>();
    auto current = std::make_shared<QUrl>(url);
    connect(reply, &QNetworkReply::redirected, this, [reply, current](const QUrl& to) {
        const bool allowed = IsWeb(to) && !(current->scheme() == u"https" && to.scheme() != u"https");
        if (!allowed) {
            reply->abort();
            return;
        }
        *current = to;
        emit reply->redirectAllowed();
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > CoverImage::kMaxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, this, [reply, body] {
        body->append(reply->read(CoverImage::kMaxBytes + 1 - body->size()));
        if (body->size() > CoverImage::kMaxBytes)
            reply->abort();
    });
    // The whole fetch, however slowly the server sends; the timer goes with the reply.
    QTimer::singleShot(kFetchTimeoutMs, reply, [reply] { reply->abort(); });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, key] {
        reply->deleteLater();
        std::optional<Cover> cover;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status == 200) {
            body->append(reply->read(CoverImage::kMaxBytes + 1 - body->size()));
            cover = CoverImage::FromBytes(*body);
        }
        Store(*shared_, key, std::move(cover));
    });
}

void CoverStore::Store(Shared& shared, const QByteArray& key, std::optional<Cover> cover)
{
    std::lock_guard lock(shared.mutex);
    auto& entries = shared.entries;
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
    if (it == entries.end())
        return; // forgotten meanwhile: a flood of songs
    if (cover) {
        // One copy of a picture however many songs show it (an album's songs).
        for (const Entry& other : entries)
            if (other.cover && other.cover->bytes == cover->bytes) {
                cover->bytes = other.cover->bytes;
                break;
            }
    }
    it->pending = false;
    it->cover = std::move(cover);
    // The bound counts each shared picture once; the oldest songs lose theirs first.
    for (;;) {
        std::set<const char*> counted;
        qint64 kept = 0;
        for (const Entry& e : entries)
            if (e.cover && counted.insert(e.cover->bytes.constData()).second)
                kept += e.cover->bytes.size();
        if (kept <= kMaxKeptBytes)
            break;
        const auto oldest = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.cover.has_value(); });
        oldest->cover.reset();
    }
    shared.changed.notify_all();
}

std::optional<Cover> CoverStore::CoverFor(const Song& song, Clock::time_point deadline)
{
    if (song.artUrl.isEmpty())
        return std::nullopt;
    const QByteArray key = KeyOf(song);
    std::unique_lock lock(shared_->mutex);
    const Entry* found = nullptr;
    shared_->changed.wait_until(lock, deadline, [&] {
        const auto& entries = shared_->entries;
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
        found = it == entries.end() ? nullptr : &*it;
        return !found || !found->pending || shared_->waitingStopped;
    });
    if (!found || found->pending || !found->cover)
        return std::nullopt;
    return found->cover;
}

void CoverStore::StopWaiting()
{
    std::lock_guard lock(shared_->mutex);
    shared_->waitingStopped = true;
    shared_->changed.notify_all();
}

void CoverStore::AllowWaiting()
{
    std::lock_guard lock(shared_->mutex);
    shared_->waitingStopped = false;
}

} // namespace tarnwick
