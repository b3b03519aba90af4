/*
 * Reads a process's parent and program name from /proc and walks up the parents to tell whether
 * one process descends from another. The walk gets its parent lookup as an argument, so
 * ParentFromProc fits but isn't required. A failed read gives 0 or an empty string, and a parent
 * of 0 ends the walk with false.
 */
#include "songs/process_tree.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

namespace tarnwick {

int64_t ProcessTree::ParentFromProc(int64_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so the fields
    // after it are counted from the last ')'.
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return 0;
    // Skipping two characters drops ") ": from "12 (a (b)) S 7 1" this leaves "S 7 1", so
    // fields[1] is the parent, 7.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 2)
        return 0;
    bool ok = false;
    const qlonglong parent = fields[1].toLongLong(&ok);
    return ok ? parent : 0;
}

QString ProcessTree::BinaryFromProc(int64_t pid)
{
    if (pid <= 0)
        return {};
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (!exe.isEmpty())
        return QFileInfo(exe).fileName();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

bool ProcessTree::IsWithin(int64_t pid, int64_t ancestor, const ParentOf& parentOf)
{
    if (pid <= 0 || ancestor <= 0)
        return false;
    // Depth 0 tests `pid` itself; the bound also ends a lookup that runs in a circle.
    for (int depth = 0; depth <= kMaxDepth && pid > 0; ++depth) {
        if (pid == ancestor)
            return true;
        if (pid == 1)
            return false;
        pid = parentOf(pid);
    }
    return false;
}

} // namespace tarnwick
