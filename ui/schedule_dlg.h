#pragma once

#include <QDialog>

class QCheckBox;
class QDateTimeEdit;
class QLabel;

namespace tarnwick {

class Schedule;
class ScheduleHost;

// "Task Scheduler": picks a start and stop time for a recording. OK arms the schedule on the
// main window (timer 2) and leaves the dialog open; Cancel closes it and keeps what OK did.
// Opened while a schedule is armed, it shows that schedule, ticked.
class ScheduleDlg : public QDialog {
    Q_OBJECT
public:
    // `host` runs timer 2 and `schedule` holds the times; both belong to the main window and
    // must outlive the dialog.
    ScheduleDlg(ScheduleHost* host, Schedule& schedule, QWidget* parent = nullptr);
    ~ScheduleDlg() override;

    // Both pickers back to now and now plus one hour; enabled per the Enable box.
    void OnEnableClicked();
    // Disarms any armed schedule, then (when Enable is checked) stores the two picked times
    // and arms timer 2. Does not close the dialog.
    void ApplySchedule();

    // Exposed for tests and for the window's own checks.
    QCheckBox* enableBox() const { return enableCheck; }
    QDateTimeEdit* startEdit() const { return startPicker; }
    QDateTimeEdit* stopEdit() const { return stopPicker; }
    QCheckBox* shutdownBox() const { return shutdownCheck; }

signals:
    // OK has armed or disarmed the schedule.
    void scheduleApplied();

private:
    void EnablePickers(bool on);

    ScheduleHost* host_;
    Schedule& schedule_;
    QCheckBox* enableCheck = nullptr;      // 1001
    QDateTimeEdit* startPicker = nullptr;  // 1023
    QDateTimeEdit* stopPicker = nullptr;   // 1024
    QCheckBox* shutdownCheck = nullptr;    // 1004, never shown
    QLabel* scheduleBackground = nullptr;  // 1058
};

} // namespace tarnwick
