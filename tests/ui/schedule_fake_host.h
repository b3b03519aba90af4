#pragma once

#include "ui/schedule_host.h"

namespace tarnwick::test {

// The main window's side of the schedule: a recording flag and timer 2, with counts of what
// the schedule asked for.
class FakeScheduleHost : public ScheduleHost {
public:
    bool IsRecording() const override { return recording; }
    void StartRecording() override
    {
        ++starts;
        if (!startFails)
            recording = true;
    }
    void StopRecording() override
    {
        ++stops;
        recording = false;
    }
    void ArmScheduleTimer() override
    {
        ++arms;
        timerId = 2;
    }
    void DisarmScheduleTimer() override { timerId = 0; }
    int ScheduleTimerId() const override { return timerId; }

    bool recording = false;
    bool startFails = false;
    int starts = 0;
    int stops = 0;
    int arms = 0;
    int timerId = 0;
};

} // namespace tarnwick::test
