#include "ui/schedule.h"

#include <QCoreApplication>

#include "ui/schedule_host.h"

#include <QDateTime>
#include <QLocale>

#include <ctime>

namespace tarnwick {

Schedule::Schedule(ScheduleClock clock) : clock_(std::move(clock)) {}

OleDate Schedule::CurrentOleTime()
{
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    if (seconds == static_cast<std::time_t>(-1) || !localtime_r(&seconds, &local))
        return OleDate(0.0, OleDate::Invalid);
    return OleDate::FromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                              local.tm_hour, local.tm_min, local.tm_sec);
}

OleDate Schedule::ScheduleNow() const
{
    return clock_ ? clock_() : CurrentOleTime();
}

void Schedule::OnScheduleTick(ScheduleHost& host, const OleDate& now)
{
    // A tick that was already on its way when the schedule was disarmed does nothing.
    if (host.ScheduleTimerId() == 0)
        return;
    if (!host.IsRecording()) {
        if (now >= ScheduleStart)
            host.StartRecording();
        // Not yet time, or the start failed (it is tried again on the next tick).
        if (!host.IsRecording())
            return;
    }
    if (now >= ScheduleStop) {
        host.StopRecording();
        // The schedule has done its work; left armed it would start a fresh recording on
        // every later tick and stop it again at once.
        host.DisarmScheduleTimer();
    }
}

void Schedule::OnScheduleTick(ScheduleHost& host)
{
    OnScheduleTick(host, ScheduleNow());
}

QString ScheduleText(const OleDate& start, const OleDate& stop, const QDate& today)
{
    const QDateTime from = start.ToDateTime();
    const QDateTime to = stop.ToDateTime();
    if (!from.isValid() || !to.isValid())
        return QCoreApplication::translate("tarnwick::ScheduleDlg", "Scheduled");
    const QLocale c = QLocale::c();
    auto shown = [&](const QDateTime& at) {
        const QString time = c.toString(at.time(), QStringLiteral("HH:mm"));
        return at.date() == today ? time : c.toString(at.date(), QStringLiteral("d MMM ")) + time;
    };
    return QCoreApplication::translate("tarnwick::ScheduleDlg", "Scheduled %1–%2").arg(shown(from), shown(to));
}

} // namespace tarnwick
