/*
 * Writes a song's tags into a finished recording, then renames it within its folder after the name
 * template. Tagging comes first, while the file still has the path passed in, and a tagging
 * failure is only logged. The caller gets back the path where the file now lies, which is the old
 * one when no rename succeeded.
 */
#include "songs/song_track_finisher.h"

#include "settings/settings.h"
#include "songs/track_namer.h"
#include "songs/track_tagger.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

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
    // lstat also sees a dangling symlink, which rename would replace. Only ENOENT proves the name
    // free; any other error counts as a refusal.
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

    const QString base = TrackNamer::BaseName(settings_.TrackNameTemplate.get(), song, openedAt);
    if (base.isEmpty())
        return path;
    const QString folder = QFileInfo(path).absolutePath();
    for (int n = 1; n <= kMaxCandidates; ++n) {
        const QString target = folder + u'/' + TrackNamer::Candidate(base, n) + QStringLiteral(".mp3");
        if (MoveWithoutOverwrite(path, target))
            return target;
        // The move failed although the name is free, so the next number would not help. isSymLink
        // is asked too because exists() follows links and is false for a dangling one.
        if (!QFileInfo::exists(target) && !QFileInfo(target).isSymLink()) {
            qCWarning(lcSongs) << "cannot rename" << path << "to" << target;
            return path;
        }
    }
    return path;
}

} // namespace tarnwick
