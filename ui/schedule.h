#pragma once

#include "ui/ole_date.h"

#include <QString>

#include <functional>

namespace tarnwick {

class ScheduleHost;

// The clock the schedule reads: the current local time as an OleDate.
using ScheduleClock = std::function<OleDate()>;

// The recording schedule of one main window, in memory only: the armed start and stop times,
// the clock they are compared with, and the one-second check that starts and stops the
// recording. The window owns it and hands it to the schedule dialog; window thread only.
class Schedule {
public:
    // An empty clock reads the real one (CurrentOleTime).
    explicit Schedule(ScheduleClock clock = {});

    // The current local time to the second (invalid when it cannot be represented exactly).
    static OleDate CurrentOleTime();

    // Tests put their own clock in; an empty function puts the real one back.
    void SetScheduleClock(ScheduleClock clock) { clock_ = std::move(clock); }
    OleDate ScheduleNow() const;

    // One tick of timer 2: starts a recording at or after ScheduleStart and stops it at or
    // after ScheduleStop. Once the stop has fired the schedule is disarmed, so later ticks
    // do not keep starting and stopping empty recordings.
    void OnScheduleTick(ScheduleHost& host, const OleDate& now);
    // The same with ScheduleNow().
    void OnScheduleTick(ScheduleHost& host);

    // Whether an armed schedule would start a recording on the next tick when none runs:
    // its start has come. A recording stopped by hand then must disarm it, or the tick
    // would start a new one at once.
    bool StartHasCome(const OleDate& now) const { return now >= ScheduleStart; }

    // The armed times, written by the schedule dialog's OK.
    OleDate ScheduleStart;
    OleDate ScheduleStop;

private:
    ScheduleClock clock_;
};

// How the window shows an armed schedule: "Scheduled 20:00–21:00" when both times fall on
// `today`, otherwise with the dates ("Scheduled 13 Dec 20:00–14 Dec 01:00").
QString ScheduleText(const OleDate& start, const OleDate& stop, const QDate& today);

} // namespace tarnwick
