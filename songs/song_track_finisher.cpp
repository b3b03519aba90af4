#include "songs/song_track_finisher.h"

#include "settings/settings.h"
#include "songs/advertisement.h"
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

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

Q_LOGGING_CATEGORY(lcSongs, "tarnwick.songs")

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

QString SongTrackFinisher::FinishTrack(const QString& path, const Song& song, const QDateTime& openedAt,
                                       double soundSeconds)
{
    QString error;
    if (!TrackTagger::Tag(path, song, soundSeconds, &error))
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
