#include "ui/schedule_dlg.h"

#include "ui/ole_date.h"
#include "ui/pellham_layout.h"
#include "ui/schedule_tick.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <cmath>

namespace tarnwick {

namespace {

// A four-digit year: a two-digit one would read back in the 1900s.
constexpr const char* kPickerFormat = "yyyy-MM-dd HH:mm";

void SetPicker(QDateTimeEdit* picker, const OleDate& value)
{
    const QDateTime shown = value.ToDateTime();
    if (shown.isValid())
        picker->setDateTime(shown);
}

// The picker's value to the minute.
OleDate ReadPicker(const QDateTimeEdit* picker)
{
    QDateTime value = picker->dateTime();
    const QTime time = value.time();
    value.setTime(QTime(time.hour(), time.minute(), 0));
    return OleDate::FromDateTime(value);
}

} // namespace

ScheduleDlg::ScheduleDlg(ScheduleHost* host, QWidget* parent) : QDialog(parent), host_(host)
{
    setWindowTitle("Task Scheduler");
    const QRect client = DluRect(0, 0, 259, 146);
    setFixedSize(client.size());

    scheduleBackground = new QLabel(this);
    scheduleBackground->setGeometry(DluRect(0, 0, 13, 11));

    enableCheck = new QCheckBox(this);
    enableCheck->setGeometry(DluRect(12, 12, 10, 10));
    auto* enableLabel = new QLabel("Enable", this);
    enableLabel->setGeometry(DluRect(23, 13, 22, 8));
    auto* group = new QGroupBox(this);
    group->setGeometry(DluRect(12, 22, 238, 93));

    auto* startLabel = new QLabel("Start Recording:", this);
    startLabel->setGeometry(DluRect(24, 38, 63, 8));
    startPicker = new QDateTimeEdit(this);
    startPicker->setGeometry(DluRect(111, 36, 102, 14));
    auto* stopLabel = new QLabel("Stop Recording:", this);
    stopLabel->setGeometry(DluRect(24, 65, 65, 8));
    stopPicker = new QDateTimeEdit(this);
    stopPicker->setGeometry(DluRect(111, 63, 102, 14));

    // Carried over from the original layout; nothing uses it and it is never shown.
    shutdownCheck = new QCheckBox(this);
    shutdownCheck->setGeometry(DluRect(24, 93, 10, 10));
    shutdownCheck->hide();
    auto* shutdownLabel = new QLabel("Shut Down Windows After Recording Finished", this);
    shutdownLabel->setGeometry(DluRect(36, 93, 147, 8));
    shutdownLabel->hide();

    auto* ok = new QPushButton("OK", this);
    ok->setGeometry(DluRect(138, 125, 50, 14));
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setGeometry(DluRect(198, 125, 50, 14));
    // OK applies and leaves the dialog open; only Cancel or the close box end it.
    connect(ok, &QPushButton::clicked, this, &ScheduleDlg::ApplySchedule);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(enableCheck, &QCheckBox::clicked, this, &ScheduleDlg::OnEnableClicked);

    scheduleBackground->setGeometry(QRect(scheduleBackground->pos(), client.size()));
    scheduleBackground->lower();
    for (QDateTimeEdit* picker : {stopPicker, startPicker}) {
        picker->setDisplayFormat(kPickerFormat);
        picker->setCalendarPopup(true);
    }
    // Always opens unarmed-looking with fresh times, whatever schedule is armed.
    enableCheck->setChecked(false);
    OnEnableClicked();
}

ScheduleDlg::~ScheduleDlg() = default;

void ScheduleDlg::OnEnableClicked()
{
    const OleDate now = ScheduleNow();
    SetPicker(startPicker, now);
    SetPicker(stopPicker, now + OleDateSpan::FromDhms(0, 1, 0, 0));
    const bool on = enableCheck->isChecked();
    startPicker->setEnabled(on);
    stopPicker->setEnabled(on);
    shutdownCheck->setEnabled(on);
}

void ScheduleDlg::ApplySchedule()
{
    if (!host_)
        return;
    if (host_->ScheduleTimerId() != 0)
        host_->DisarmScheduleTimer();
    if (!enableCheck->isChecked())
        return;
    ScheduleStart = ReadPicker(startPicker);
    ScheduleStop = ReadPicker(stopPicker);
    host_->ArmScheduleTimer();
}

} // namespace tarnwick
