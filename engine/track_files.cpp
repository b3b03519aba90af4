#include "engine/track_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

std::mutex overrideMutex;
QString defaultFolderOverride; // guarded by overrideMutex

// Beyond this many tracks in one second something is wrong with the folder, not the clock.
constexpr int kMaxNameCandidates = 1000;

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

namespace {

// The user's runtime directory: private to the user, always writable, emptied at logout.
QString RuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() ? runtime : QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString TarnwickIn(const QString& base) { return base.isEmpty() ? QString() : JoinPath(base, QStringLiteral("Tarnwick/")); }

// A base folder the Tarnwick folder can be made in (by the first track); the base is made
// when missing, as a desktop makes its music folder.
bool Usable(const QString& base) { return !base.isEmpty() && QDir().mkpath(base) && CanWriteFolder(base); }

} // namespace

QString DefaultOutputFolder()
{
    {
        std::lock_guard lock(overrideMutex);
        if (!defaultFolderOverride.isEmpty())
            return defaultFolderOverride;
    }
    // Never the program's own folder: an installed copy run as root would write into /usr/bin.
    const QStringList bases{
        qEnvironmentVariable("XDG_MUSIC_DIR"),
        QStandardPaths::writableLocation(QStandardPaths::MusicLocation),
        RuntimeFolder(),
    };
    for (const QString& base : bases)
        if (Usable(base))
            return TarnwickIn(base);
    return QString();
}

QString OutputFolderNote(const QString& folder)
{
    const QString runtime = TarnwickIn(RuntimeFolder());
    if (folder.isEmpty() || runtime.isEmpty() || QDir(folder).absolutePath() != QDir(runtime).absolutePath())
        return {};
    return QCoreApplication::translate("TrackFiles", "The music folder cannot be written to, so tracks go to %1, "
                                                     "which is emptied when you log out. Choose another folder to keep them.")
        .arg(QDir::toNativeSeparators(QDir(folder).absolutePath()));
}

void OverrideDefaultOutputFolderForTest(const QString& folder)
{
    std::lock_guard lock(overrideMutex);
    defaultFolderOverride = folder;
}

QString JoinPath(const QString& folder, const QString& fileName)
{
    // An empty folder gets no slash, since "/name" would point at the file system root; the result
    // is then relative to the working directory.
    if (folder.isEmpty() || folder.endsWith(u'/'))
        return folder + fileName;
    return folder + u'/' + fileName;
}

bool CanWriteFolder(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    // mkostemp writes the chosen name over the X's in this buffer, so it must be writable, and the
    // unlink below relies on the changed name. Creating a real file also detects a read-only
    // mount, which permission bits would not show.
    QByteArray probe = QFile::encodeName(JoinPath(folder, QStringLiteral(".tarnwick-probe-XXXXXX")));
    // mkstemp creates a name nobody holds, exclusively, so only our own probe is removed.
    const int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

QString ResolveOutputFolder(SharedString& SavedFold, bool* replaced)
{
    if (replaced)
        *replaced = false;
    const QString found = SavedFold.get();
    if (!found.isEmpty()) {
        if (CanWriteFolder(found))
            return found;
        // mkdir fails when the folder already exists, so an existing folder that refused the probe
        // goes on to the default.
        if (QDir().mkdir(found))
            return found;
    }
    const QString fallback = DefaultOutputFolder();
    // Only the value found unusable is replaced: a folder the user picked meanwhile stays.
    if (SavedFold.replaceIf(found, fallback)) {
        // When the saved folder already was the default, the caller is told that nothing was
        // replaced.
        if (replaced)
            *replaced = found != fallback;
        return fallback;
    }
    return SavedFold.get();
}

QString TrackFileName(const QDateTime& localTime, int candidate, const QString& extension)
{
    QString name = QStringLiteral("Recorded_");
    if (localTime.isValid())
        name += localTime.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    if (candidate > 1)
        name += QStringLiteral("_%1").arg(candidate);
    return name + u'.' + extension;
}

TrackFile::~TrackFile() { Close(); }

// The source is left with -1, so its destructor does not close the descriptor that now belongs to
// this object.
TrackFile::TrackFile(TrackFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)),
      bytesWritten_(std::exchange(other.bytesWritten_, 0))
{
}

TrackFile& TrackFile::operator=(TrackFile&& other) noexcept
{
    // Without this test a self-assignment would close the file it is meant to keep.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        bytesWritten_ = std::exchange(other.bytesWritten_, 0);
    }
    return *this;
}

std::optional<TrackFile> TrackFile::Create(const QString& folder, const QDateTime& localTime, QString* error,
                                           const QString& extension)
{
    QString path;
    int lastError = 0;
    for (int candidate = 1; candidate <= kMaxNameCandidates; ++candidate) {
        path = JoinPath(folder, TrackFileName(localTime, candidate, extension));
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666); // read too: see Restore
        if (fd >= 0)
            return TrackFile(fd, path);
        lastError = errno;
        if (lastError != EEXIST)
            break;
    }
    if (error)
        *error = QStringLiteral("Cannot create the track file \"%1\": %2.").arg(path, ErrnoText(lastError));
    return std::nullopt;
}

bool TrackFile::Write(const uint8_t* data, size_t size, QString* error)
{
    // write may accept fewer bytes than asked, so the loop goes on with the rest. Each accepted
    // part is counted at once, which keeps bytesWritten_ right even when a later part fails.
    while (size > 0) {
        if (fd_ < 0) {
            if (error)
                *error = QStringLiteral("The track file \"%1\" is not open.").arg(path_);
            return false;
        }
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (error)
                *error = QStringLiteral("Cannot write the track file \"%1\": %2.").arg(path_, ErrnoText(errno));
            return false;
        }
        // A write of zero bytes sets no errno, so it is reported as a full disk; retrying could
        // loop forever.
        if (written == 0) {
            if (error)
                *error = QStringLiteral("Cannot write the track file \"%1\": %2.").arg(path_, ErrnoText(ENOSPC));
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
        bytesWritten_ += written;
    }
    return true;
}

bool TrackFile::WriteAt(int64_t offset, const uint8_t* data, size_t size, QString* error)
{
    while (size > 0) {
        // pwrite leaves the file position alone, so a later Write still continues where the last
        // one ended. bytesWritten_ stays as it is because existing bytes are overwritten.
        const ssize_t written = fd_ < 0 ? -1 : ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (error)
                *error = QStringLiteral("Cannot write the track file \"%1\": %2.")
                             .arg(path_, ErrnoText(fd_ < 0 ? EBADF : written == 0 ? ENOSPC : errno));
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
        offset += written;
    }
    return true;
}

bool TrackFile::Close()
{
    if (fd_ < 0)
        return true;
    // The member becomes -1 before the result is known, so a failed close is never repeated on a
    // number the system may have given to another file. A second Close returns true.
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0;
}

bool TrackFile::StillAtPath() const
{
    struct stat open {};
    struct stat named {};
    if (fd_ < 0 || ::fstat(fd_, &open) != 0)
        return false;
    if (::stat(QFile::encodeName(path_).constData(), &named) != 0)
        return false;
    // Inode numbers are unique only within one device, so both must match.
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

namespace {

// Copies all of `from` (from its start) to the end of `to`; false with errno set on a failure.
bool CopyWhole(int from, int to)
{
    off_t offset = 0;
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, &offset, to, nullptr, 1 << 20, 0);
        if (copied > 0)
            continue;
        if (copied == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        break; // a kernel or file system that cannot: plain reads and writes
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::pread(from, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                if (put == 0)
                    errno = ENOSPC;
                return false;
            }
            done += put;
        }
        offset += got;
    }
}

} // namespace

bool TrackFile::Restore(const QString& fallbackFolder, QString* error)
{
    if (fd_ < 0) {
        if (error)
            *error = QStringLiteral("The track file \"%1\" is not open.").arg(path_);
        return false;
    }
    const QFileInfo info(path_);
    // A file still linked somewhere was moved or renamed: it holds the track, and a copy
    // under the old name would make two of it.
    struct stat openFile {};
    if (::fstat(fd_, &openFile) == 0 && openFile.st_nlink > 0) {
        if (error)
            *error = QStringLiteral("The track file \"%1\" was moved while it was recorded.").arg(path_);
        return false;
    }
    const QString name = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    QStringList folders{info.absolutePath()};
    if (!fallbackFolder.isEmpty() && QDir(fallbackFolder).absolutePath() != info.absolutePath())
        folders << fallbackFolder;
    int lastError = ENOENT;
    for (const QString& folder : folders) {
        if (!QDir().mkpath(folder))
            continue;
        for (int candidate = 1; candidate <= kMaxNameCandidates; ++candidate) {
            const QString target = JoinPath(folder, candidate == 1 ? name + suffix
                                                                   : QStringLiteral("%1_%2%3").arg(name).arg(candidate).arg(suffix));
            const QByteArray targetName = QFile::encodeName(target);
            const int fd = ::open(targetName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                lastError = errno;
                if (lastError == EEXIST)
                    continue;
                break;
            }
            if (!CopyWhole(fd_, fd)) {
                lastError = errno;
                ::close(fd);
                ::unlink(targetName.constData());
                break;
            }
            ::close(std::exchange(fd_, fd));
            path_ = target;
            return true;
        }
    }
    if (error)
        *error = QStringLiteral("The track file \"%1\" or its folder was deleted, and the track could not be saved "
                                "again: %2.")
                     .arg(path_, ErrnoText(lastError));
    return false;
}

bool KeepTrack(bool isAutoNoSave, int64_t soundMicroseconds, int32_t notSaveTimeSeconds, int64_t fileBytes)
{
    // This comes before the setting is looked at, so an empty file is dropped even when short
    // tracks are kept.
    if (fileBytes <= 0)
        return false;
    if (!isAutoNoSave)
        return true;
    // Widening first keeps the product from overflowing 32 bits, which would happen from 2148
    // seconds on. With a limit of 5 seconds, 4,999,999 is dropped and 5,000,000 is kept.
    return soundMicroseconds >= static_cast<int64_t>(notSaveTimeSeconds) * 1'000'000;
}

} // namespace tarnwick
