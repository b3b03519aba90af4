#include "ui/schedule_tick.h"

#include <ctime>

namespace tarnwick {

OleDate ScheduleStart;
OleDate ScheduleStop;

namespace {

ScheduleClock& InstalledClock()
{
    static ScheduleClock clock;
    return clock;
}

} // namespace

OleDate CurrentOleTime()
{
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    if (seconds == static_cast<std::time_t>(-1) || !localtime_r(&seconds, &local))
        return OleDate(0.0, OleDate::Invalid);
    return OleDate::FromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                              local.tm_hour, local.tm_min, local.tm_sec);
}

void SetScheduleClock(ScheduleClock clock)
{
    InstalledClock() = std::move(clock);
}

OleDate ScheduleNow()
{
    const ScheduleClock& clock = InstalledClock();
    return clock ? clock() : CurrentOleTime();
}

void OnScheduleTick(ScheduleHost& host, const OleDate& now)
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

void OnScheduleTick(ScheduleHost& host)
{
    OnScheduleTick(host, ScheduleNow());
}

} // namespace tarnwick
