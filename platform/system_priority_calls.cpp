/*
 * Carries out priority requests through Linux scheduler and resource limit calls, and through
 * blocking D-Bus calls to RealtimeKit. The D-Bus requests go through one helper that turns a
 * missing bus into an error reply, so its callers need only look at the reply. The limits are read
 * first, and the realtime cap has to be in place before RealtimeKit is asked for realtime.
 */
#include "platform/system_priority_calls.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

#include <sched.h>
#include <sys/resource.h>

namespace tarnwick {

namespace {

const QString kService = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString kPath = QStringLiteral("/org/freedesktop/RealtimeKit1");
const QString kInterface = QStringLiteral("org.freedesktop.RealtimeKit1");
// RealtimeKit answers at once or not at all; a sound thread's start must not wait long.
constexpr int kCallTimeoutMs = 1000;

QDBusMessage Call(const QString& method, const QVariantList& arguments, const QString& interface = kInterface)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.NoServer"), QString());
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kCallTimeoutMs);
}

std::optional<qlonglong> Property(const char* name)
{
    const QDBusMessage reply = Call(QStringLiteral("Get"), {kInterface, QString::fromLatin1(name)},
        QStringLiteral("org.freedesktop.DBus.Properties"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    bool ok = false;
    // Get returns its value wrapped in a D-Bus variant, so it is unwrapped before the conversion;
    // toLongLong accepts both 32-bit and 64-bit integers.
    const qlonglong value = reply.arguments().first().value<QDBusVariant>().variant().toLongLong(&ok);
    return ok ? std::optional<qlonglong>(value) : std::nullopt;
}

} // namespace

bool SystemPriorityCalls::SetRealtime(pid_t tid, int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
}

bool SystemPriorityCalls::SetNice(pid_t tid, int nice)
{
    // Linux applies a thread id's nice level to that thread alone.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

std::optional<RealtimeKitLimits> SystemPriorityCalls::RealtimeKit()
{
    // The first property doubles as a probe: without an answer the other two are not asked, which
    // saves up to two more timeouts. If a later one fails it becomes 0, and
    // RaiseSoundThreadPriority then skips the request that depends on it.
    const auto priority = Property("MaxRealtimePriority");
    if (!priority)
        return std::nullopt;
    RealtimeKitLimits limits;
    limits.maxRealtimePriority = int(*priority);
    limits.minNiceLevel = int(Property("MinNiceLevel").value_or(0));
    limits.rtTimeUSecMax = Property("RTTimeUSecMax").value_or(0);
    return limits;
}

bool SystemPriorityCalls::CapRealtimeTime(int64_t usec)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return false;
    // A hard limit already at or below the cap is kept, since raising it would need privilege. For
    // a cap of 200000, a hard limit of 100000 stays, while one of 500000 is lowered to 200000.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= rlim_t(usec) && limit.rlim_cur <= limit.rlim_max)
        return true;
    // This binds the whole process, and an unprivileged process cannot raise the hard limit again.
    limit.rlim_cur = limit.rlim_max = rlim_t(usec);
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

bool SystemPriorityCalls::RealtimeKitMakeRealtime(pid_t tid, int priority)
{
    // The Qt types set the D-Bus signature, here uint64 and uint32, which must match the method's.
    return Call(QStringLiteral("MakeThreadRealtime"), {QVariant::fromValue(qulonglong(tid)), QVariant::fromValue(uint(priority))})
               .type() == QDBusMessage::ReplyMessage;
}

bool SystemPriorityCalls::RealtimeKitMakeHighPriority(pid_t tid, int nice)
{
    // Unlike the realtime priority, the level travels as a signed int32 because it is negative.
    return Call(QStringLiteral("MakeThreadHighPriority"), {QVariant::fromValue(qulonglong(tid)), QVariant::fromValue(int(nice))})
               .type() == QDBusMessage::ReplyMessage;
}

} // namespace tarnwick
