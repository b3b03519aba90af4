#pragma once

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

} // namespace tarnwick
