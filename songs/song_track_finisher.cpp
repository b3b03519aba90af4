#include "songs/song_track_finisher.h"

#include "settings/settings.h"
#include "songs/advertisement.h"
#include "songs/cover_store.h"
#include "songs/known_songs.h"
#include "songs/recording_tagger.h"
#include "songs/track_namer.h"
#include "songs/track_tagger.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <deque>
#include <functional>
#include <mutex>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

Q_LOGGING_CATEGORY(lcSongs, "tarnwick.songs")

namespace {

// A cover still being fetched when its track closes is waited for this long at most.
constexpr std::chrono::milliseconds kCoverWait{CoverStore::kFetchTimeoutMs + 500};

} // namespace

struct SongTrackFinisher::Item {
    ClosedTrack track;
    std::optional<Song> announced;
    QDateTime openedAt;
    std::optional<Loudness> loudness;
    RecorderListener* listener = nullptr;
    bool done = false;    // may go to its listener
    bool givenUp = false; // went as it was: nothing more is done to it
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
    bool Wanted(const Item& item)
    {
        std::lock_guard lock(mutex);
        return !item.givenUp;
    }
};

SongTrackFinisher::SongTrackFinisher(Settings& settings, KnownSongs* knownSongs, CoverStore* covers)
    : settings_(settings), knownSongs_(knownSongs), covers_(covers), reports_(std::make_shared<Reports>()),
      queue_(kMaxQueued)
{
}

SongTrackFinisher::~SongTrackFinisher()
{
    if (covers_)
        covers_->StopWaiting();
    std::lock_guard lock(reports_->mutex);
    // The listeners may be gone: nothing is delivered any more, and work that is still under
    // way stops at its next step.
    reports_->GiveUpLocked();
    reports_->items.clear();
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
    // lstat also sees a dangling symlink, which rename would replace. Only ENOENT proves the name
    // free; any other error counts as a refusal.
    if (::lstat(target.constData(), &info) == 0 || errno != ENOENT)
        return false;
    return ::rename(source.constData(), target.constData()) == 0;
}

QString SongTrackFinisher::FinishTrack(const QString& path, const Song& song, const QDateTime& openedAt,
                                       double soundSeconds)
{
    const std::optional<Cover> cover
        = covers_ ? covers_->CoverFor(song, std::chrono::steady_clock::now() + kCoverWait) : std::nullopt;
    QString error;
    if (!TrackTagger::Tag(path, song, soundSeconds, cover, &error))
        qCWarning(lcSongs) << error;

    const int64_t soundUs = std::llround(soundSeconds * 1e6);
    const QString base = TrackNamer::BaseName(settings_.TrackNameTemplate.get(), song, openedAt);
    const QString folder = QFileInfo(path).absolutePath();
    const QString suffix = QFileInfo(path).suffix();
    for (int n = 1; !base.isEmpty() && n <= kMaxCandidates; ++n) {
        const QString target = folder + u'/' + TrackNamer::Candidate(base, n) + u'.' + suffix;
        if (MoveWithoutOverwrite(path, target)) {
            if (knownSongs_)
                knownSongs_->Add(target, song, soundUs);
            return target;
        }
        if (!QFileInfo::exists(target) && !QFileInfo(target).isSymLink()) {
            qCWarning(lcSongs) << "cannot rename" << path << "to" << target;
            break;
        }
    }
    if (knownSongs_)
        knownSongs_->Add(path, song, soundUs);
    return path;
}

QString SongTrackFinisher::RefuseTrack(const QString& path, const Song& song, double soundSeconds, bool wholeSong)
{
    const QString name = song.IsSong() ? song.DisplayText() : QFileInfo(path).fileName();
    if (settings_.IsDropAds.load() != 0 && IsAdvertisement(song))
        return QCoreApplication::translate("SongTrackFinisher", "Deleted %1: an advertisement").arg(name);
    if (settings_.IsSkipKnownSongs.load() == 0 || !wholeSong || !knownSongs_)
        return {};
    const KnownSongs::Verdict verdict
        = knownSongs_->Check(QFileInfo(path).absolutePath(), song, std::llround(soundSeconds * 1e6));
    switch (verdict.kind) {
    case KnownSongs::Verdict::Kind::AlreadyThere:
        return QCoreApplication::translate("SongTrackFinisher", "Deleted %1: already in the folder").arg(name);
    case KnownSongs::Verdict::Kind::ReplacesPart: {
        QString error;
        if (MoveToTrash(verdict.existingPath, &error)) {
            knownSongs_->Remove(verdict.existingPath);
            qCInfo(lcSongs) << "moved the part" << verdict.existingPath << "to the trash: the whole song replaces it";
        } else {
            qCWarning(lcSongs).noquote() << error;
        }
        return {};
    }
    case KnownSongs::Verdict::Kind::Keep:
        break;
    }
    return {};
}

void SongTrackFinisher::TagMeasured(const QString& path, const std::optional<Loudness>& loudness, int64_t songLengthUs)
{
    QString error;
    const bool tagLoudness = settings_.IsLoudnessTags.load() != 0;
    if (!RecordingTagger::Tag(path, tagLoudness ? loudness : std::nullopt, songLengthUs, &error))
        qCWarning(lcSongs).noquote() << error;
}

void SongTrackFinisher::TrackClosed(ClosedTrack track, const std::optional<Song>& announced, const QDateTime& openedAt,
                                    const std::optional<Loudness>& loudness, RecorderListener& listener)
{
    auto item = std::make_shared<Item>();
    item->track = std::move(track);
    item->announced = announced;
    item->openedAt = openedAt;
    item->loudness = loudness;
    item->listener = &listener;
    const bool work = item->track.kept;
    if (work && covers_)
        covers_->AllowWaiting();
    {
        std::lock_guard lock(reports_->mutex);
        reports_->items.push_back(item);
        if (!work) {
            item->done = true;
            reports_->DeliverLocked();
            return;
        }
    }
    // Each step begins only while the track is still wanted: a track given up on (its disk
    // hung past the stop, or the finisher went) is left as it is.
    auto finish = [this, reports = reports_, item] {
        ClosedTrack track = item->track;
        if (!reports->Wanted(*item))
            return;
        if (item->announced) {
            track.refusal = RefuseTrack(track.path, *item->announced, track.seconds, track.wholeSong);
            if (!track.refusal.isEmpty()) {
                track.kept = false;
                QFile::remove(track.path);
            }
        }
        if (track.kept && track.song && reports->Wanted(*item))
            track.path = FinishTrack(track.path, *track.song, item->openedAt, track.seconds);
        if (track.kept && reports->Wanted(*item))
            TagMeasured(track.path, item->loudness, track.song ? track.song->lengthUs : 0);
        std::lock_guard lock(reports->mutex);
        if (item->givenUp)
            return;
        item->track = track;
        item->done = true;
        reports->DeliverLocked();
    };
    if (!queue_.Post(std::move(finish))) {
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

bool SongTrackFinisher::MoveToTrash(const QString& path, QString* error)
{
    QFile file(path);
    if (file.moveToTrash())
        return true;
    // Where Qt finds no trash it may use (another volume without a trash folder), the
    // desktop's own tool may know one.
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (!gio.isEmpty()) {
        QProcess process;
        process.start(gio, {QStringLiteral("trash"), QStringLiteral("--"), path});
        if (process.waitForFinished(30'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
            && !QFileInfo::exists(path))
            return true;
    }
    if (error)
        *error = QStringLiteral("%1 could not be moved to the trash: %2").arg(path, file.errorString());
    return false;
}

} // namespace tarnwick
