#include "songs/song_track_finisher.h"

#include "settings/settings.h"
#include "songs/cover_store.h"
#include "songs/track_namer.h"
#include "songs/track_tagger.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

Q_LOGGING_CATEGORY(lcSongs, "tarnwick.songs")

namespace {

// A cover still being fetched when its track closes is waited for this long at most.
constexpr std::chrono::milliseconds kCoverWait{CoverStore::kFetchTimeoutMs + 500};

// Tags `path` and renames it after `nameTemplate`; the path afterwards. `stillWanted` is
// asked before the rename: a track given up on keeps its name.
QString TagAndRename(const QString& path, const Song& song, const QDateTime& openedAt, double soundSeconds,
                     const QString& nameTemplate, CoverStore* covers, const std::function<bool()>& stillWanted)
{
    const std::optional<Cover> cover
        = covers ? covers->CoverFor(song, std::chrono::steady_clock::now() + kCoverWait) : std::nullopt;
    QString error;
    if (!TrackTagger::Tag(path, song, soundSeconds, cover, &error))
        qCWarning(lcSongs) << error;

    const QString base = TrackNamer::BaseName(nameTemplate, song, openedAt);
    if (base.isEmpty() || (stillWanted && !stillWanted()))
        return path;
    const QString folder = QFileInfo(path).absolutePath();
    for (int n = 1; n <= SongTrackFinisher::kMaxCandidates; ++n) {
        const QString target = folder + u'/' + TrackNamer::Candidate(base, n) + QStringLiteral(".mp3");
        if (SongTrackFinisher::MoveWithoutOverwrite(path, target))
            return target;
        if (!QFileInfo::exists(target) && !QFileInfo(target).isSymLink()) {
            qCWarning(lcSongs) << "cannot rename" << path << "to" << target;
            return path;
        }
    }
    return path;
}

} // namespace

struct SongTrackFinisher::Item {
    ClosedTrack track;
    RecorderListener* listener = nullptr;
    bool done = false;      // may go to its listener
    bool givenUp = false;   // went as it was: nothing more is done to it
};

// The tracks handed over, in the order they were closed; each goes to its listener once it
// and all before it are done.
struct SongTrackFinisher::Reports {
    std::mutex mutex;
    std::deque<std::shared_ptr<Item>> items; // guarded by mutex

    // Under mutex. The listeners queue the news and never block.
    void DeliverLocked()
    {
        while (!items.empty() && items.front()->done) {
            const std::shared_ptr<Item> item = std::move(items.front());
            items.pop_front();
            if (item->listener)
                item->listener->OnTrackClosed(item->track);
        }
    }
    void GiveUpLocked()
    {
        for (const std::shared_ptr<Item>& item : items) {
            item->done = true;
            item->givenUp = true;
        }
    }
};

SongTrackFinisher::SongTrackFinisher(Settings& settings, CoverStore* covers)
    : settings_(settings), covers_(covers), reports_(std::make_shared<Reports>()), queue_(kMaxQueued)
{
}

SongTrackFinisher::~SongTrackFinisher()
{
    if (covers_)
        covers_->StopWaiting();
    std::lock_guard lock(reports_->mutex);
    // The listeners may be gone: nothing is delivered any more.
    reports_->GiveUpLocked();
    reports_->items.clear();
}

QString SongTrackFinisher::FinishTrack(const QString& path, const Song& song, const QDateTime& openedAt,
                                       double soundSeconds)
{
    return TagAndRename(path, song, openedAt, soundSeconds, settings_.TrackNameTemplate.get(), covers_, nullptr);
}

void SongTrackFinisher::TrackClosed(ClosedTrack track, const QDateTime& openedAt, RecorderListener& listener)
{
    auto item = std::make_shared<Item>();
    item->track = std::move(track);
    item->listener = &listener;
    const bool finish = item->track.kept && item->track.song.has_value();
    if (finish && covers_)
        covers_->AllowWaiting();
    {
        std::lock_guard lock(reports_->mutex);
        reports_->items.push_back(item);
        if (!finish) {
            item->done = true;
            reports_->DeliverLocked();
            return;
        }
    }
    // The work owns what it uses; the store of covers outlives the finisher.
    auto work = [reports = reports_, item, openedAt, nameTemplate = settings_.TrackNameTemplate.get(),
                 covers = covers_] {
        ClosedTrack track;
        {
            std::lock_guard lock(reports->mutex);
            if (item->givenUp)
                return;
            track = item->track;
        }
        auto stillWanted = [&] {
            std::lock_guard lock(reports->mutex);
            return !item->givenUp;
        };
        const QString path = TagAndRename(track.path, *track.song, openedAt, track.seconds, nameTemplate, covers,
                                          stillWanted);
        std::lock_guard lock(reports->mutex);
        if (item->givenUp)
            return;
        item->track.path = path;
        item->done = true;
        reports->DeliverLocked();
    };
    if (!queue_.Post(std::move(work))) {
        // A queue this full means the disk hangs: the track goes as it is.
        qCWarning(lcSongs) << "too many tracks wait for their tags; leaving" << item->track.path << "as it is";
        std::lock_guard lock(reports_->mutex);
        item->done = true;
        item->givenUp = true;
        reports_->DeliverLocked();
    }
}

void SongTrackFinisher::WaitFinished()
{
    const auto start = std::chrono::steady_clock::now();
    if (queue_.WaitIdle(start + kCoverWaitAtStop))
        return;
    if (covers_)
        covers_->StopWaiting();
    if (queue_.WaitIdle(start + kStopWait))
        return;
    qCWarning(lcSongs) << "tags are still being written after" << kStopWait.count()
                       << "ms; the tracks left keep their recorded names";
    std::lock_guard lock(reports_->mutex);
    reports_->GiveUpLocked();
    reports_->DeliverLocked();
}

bool SongTrackFinisher::MoveWithoutOverwrite(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // File systems without that kind of rename: a hard link fails on a taken name as well.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return true;
    }
    if (errno == EEXIST)
        return false;
    // No hard links either (FAT): look first; nothing else writes names of this form.
    struct stat info{};
    if (::lstat(target.constData(), &info) == 0 || errno != ENOENT)
        return false;
    return ::rename(source.constData(), target.constData()) == 0;
}

} // namespace tarnwick
