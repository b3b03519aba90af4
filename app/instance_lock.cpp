/*
 * Lets one program at a time hold an flock on a file in a folder of the user's own. Acquire()
 * finds the folder, opens and checks the file, tries the lock without waiting, then writes its
 * process number and name there for a later rival to read. The lock lives as long as the
 * descriptor in fd_, so it also ends with a crash, while the file stays behind. Where the lock
 * cannot be tried, problem_ says why.
 */
#include "app/instance_lock.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tarnwick {

namespace {

constexpr const char* kLockFileName = "/instance.lock";
// A holder that has just taken the lock may not have written its name yet.
constexpr int kHolderReadAttempts = 20;
// With 20 attempts, a rival waits about 200 ms at most for the name.
constexpr int kHolderReadPauseMs = 10;

QString ErrnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// `path` as a folder only its owner, the user, may use; made when missing.
bool PrivateFolder(const QString& path, bool requireClosedMode, QString* problem)
{
    const QByteArray name = QFile::encodeName(path);
    // An existing entry is accepted here and judged by the checks below.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *problem = QStringLiteral("cannot make %1: %2").arg(path, ErrnoText());
        return false;
    }
    struct stat info {};
    // lstat() does not follow a symbolic link, so a link to a folder fails the S_ISDIR test.
    if (::lstat(name.constData(), &info) != 0) {
        *problem = QStringLiteral("cannot use %1: %2").arg(path, ErrnoText());
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        *problem = QStringLiteral("%1 is not a folder of the user's own").arg(path);
        return false;
    }
    // Any bit for group or others refuses the folder: 0755 & 077 leaves 055, 0700 leaves 0.
    if (requireClosedMode && (info.st_mode & 077) != 0) {
        *problem = QStringLiteral("%1 is open to other users").arg(path);
        return false;
    }
    return true;
}

} // namespace

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_); // releases the flock
}

QString InstanceLock::Directory(QString* problem)
{
    QString ignored;
    QString& why = problem ? *problem : ignored;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder;
    bool closed = false;
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        folder = runtime + QStringLiteral("/tarnwick");
    } else {
        // /tmp is shared with everyone: the folder must be ours and closed to others.
        folder = QStringLiteral("/tmp/tarnwick-%1").arg(::getuid());
        closed = true;
    }
    if (!PrivateFolder(folder, closed, &why))
        return {};
    return folder;
}

InstanceLock::Result InstanceLock::Acquire(const QString& programName)
{
    // A second open of the file would conflict with our own flock and look like another holder.
    if (fd_ >= 0)
        return Result::Acquired;
    const QString folder = Directory(&problem_);
    if (folder.isEmpty())
        return Result::Unavailable;
    const QString path = folder + QLatin1String(kLockFileName);
    // No O_TRUNC, since the file may name a running holder. O_CLOEXEC keeps a started program from
    // inheriting the lock, and O_NONBLOCK keeps a FIFO in this place from blocking the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        problem_ = QStringLiteral("cannot open %1: %2").arg(path, ErrnoText());
        return Result::Unavailable;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem_ = QStringLiteral("%1 is not a regular file").arg(path);
        ::close(fd);
        return Result::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept at once, because the calls below may change errno.
        const bool busy = errno == EWOULDBLOCK;
        if (busy)
            ReadHolder(fd);
        else
            problem_ = QStringLiteral("cannot lock %1: %2").arg(path, ErrnoText());
        ::close(fd);
        return busy ? Result::Busy : Result::Unavailable;
    }
    // Ours now; a file left by a run that crashed is simply written over.
    const QByteArray holder = QByteArray::number(static_cast<qint64>(::getpid())) + '\n' + programName.toUtf8() + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, holder.constData(), static_cast<size_t>(holder.size()), 0) != holder.size())
        problem_ = QStringLiteral("cannot write %1: %2").arg(path, ErrnoText()); // the lock holds anyway
    fd_ = fd;
    return Result::Acquired;
}

// Complete text such as "4711\nname\n" splits into three pieces, the last one empty; fewer means
// it is still being written. When the attempts run out, the holder fields stay as they were.
void InstanceLock::ReadHolder(int fd)
{
    for (int attempt = 0; attempt < kHolderReadAttempts; ++attempt) {
        char buffer[512];
        const ssize_t count = ::pread(fd, buffer, sizeof buffer, 0);
        const QList<QByteArray> lines = QByteArray(buffer, count > 0 ? static_cast<qsizetype>(count) : 0).split('\n');
        if (lines.size() >= 3) {
            holderPid_ = lines[0].toLongLong();
            holderProgram_ = QString::fromUtf8(lines[1]);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kHolderReadPauseMs));
    }
}

} // namespace tarnwick
