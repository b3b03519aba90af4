#pragma once

#include "ui/ole_date.h"

#include <functional>

namespace tarnwick {

// What the schedule needs of the main window. The main window implements it: it owns the
// recording and timer 2 (the one-second schedule check).
class ScheduleHost {
public:
    virtual ~ScheduleHost() = default;

    virtual bool IsRecording() const = 0;   // `recording` is nonzero
    virtual void StartRecording() = 0;      // may fail; then IsRecording() stays false
    virtual void StopRecording() = 0;
    // Starts timer 2 (1000 ms) and stores its id in scheduleTimerId.
    virtual void ArmScheduleTimer() = 0;
    // Kills timer 2 and sets scheduleTimerId to 0.
    virtual void DisarmScheduleTimer() = 0;
    // scheduleTimerId: the id of timer 2, 0 while the schedule is unarmed.
    virtual int ScheduleTimerId() const = 0;
};

// The armed schedule, in memory only; window thread only. Written by ScheduleDlg's OK.
extern OleDate ScheduleStart;
extern OleDate ScheduleStop;

// The current local time to the second, as an OleDate (invalid when it cannot be
// represented exactly).
OleDate CurrentOleTime();

// The clock that the schedule dialog and the tick read. Tests install their own; an empty
// function puts CurrentOleTime back.
using ScheduleClock = std::function<OleDate()>;
void SetScheduleClock(ScheduleClock clock);
OleDate ScheduleNow();

// One tick of timer 2: starts a recording at or after ScheduleStart and stops it at or after
// ScheduleStop. Once the stop has fired the schedule is disarmed, so later ticks do not keep
// starting and stopping empty recordings.
void OnScheduleTick(ScheduleHost& host, const OleDate& now);
// The same with ScheduleNow().
void OnScheduleTick(ScheduleHost& host);

} // namespace tarnwick
