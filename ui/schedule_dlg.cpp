#include "ui/schedule_dlg.h"

#include "ui/accessibility.h"
#include "ui/ole_date.h"
#include "ui/pellham_layout.h"
#include "ui/schedule.h"
#include "ui/schedule_host.h"
#include "ui/skin.h"
#include "ui/skin_palette.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// A four-digit year: a two-digit one would read back in the 1900s.
constexpr const char* kPickerFormat = "yyyy-MM-dd HH:mm";

// A time that has no valid QDateTime leaves the picker at its previous value.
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
    // The pickers are filled from a clock with seconds, which their format hides. Without this, a
    // shown 20:15 could mean 20:15:42 and the recording would start late; cut to 20:15:00 it is
    // due on the first tick.
    value.setTime(QTime(time.hour(), time.minute(), 0));
    return OleDate::FromDateTime(value);
}

} // namespace

ScheduleDlg::ScheduleDlg(ScheduleHost* host, Schedule& schedule, QWidget* parent)
    : QDialog(parent), host_(host), schedule_(schedule)
{
    InstallAccessibility();
    setObjectName(QStringLiteral("scheduleDlg"));
    setWindowTitle(tr("Task Scheduler"));

    // The skin's yellow, as in the options dialog.
    scheduleBackground = new QLabel(this);
    scheduleBackground->setObjectName(QStringLiteral("scheduleBackground"));
    scheduleBackground->setPixmap(SkinBitmap(kBmpOptionsBackground));
    scheduleBackground->setScaledContents(true);

    // Dark text on the skin's yellow under any style, a dark one included.
    ApplySkinPalette(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DluToPxX(12), DluToPxY(10), DluToPxX(9), DluToPxY(7));
    outer->setSpacing(DluToPxY(4));

    enableCheck = new QCheckBox(tr("&Enable"), this);
    enableCheck->setObjectName(QStringLiteral("enableCheck"));
    enableCheck->setAccessibleDescription(tr("Records between the start and stop times below"));
    outer->addWidget(enableCheck, 0, Qt::AlignLeft);

    auto* group = new QGroupBox(this);
    auto* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(DluToPxX(12));
    grid->setVerticalSpacing(DluToPxY(12));
    grid->setColumnStretch(2, 1);
    auto addPicker = [&](int row, const char* text, const char* name) {
        auto* label = new QLabel(tr(text), group);
        auto* picker = new QDateTimeEdit(group);
        picker->setObjectName(QString::fromLatin1(name));
        picker->setDisplayFormat(kPickerFormat);
        picker->setCalendarPopup(true);
        label->setBuddy(picker);
        picker->setAccessibleName(tr(text).remove(u'&').chopped(1));
        picker->setAccessibleDescription(tr("Date and time, to the minute"));
        grid->addWidget(label, row, 0);
        grid->addWidget(picker, row, 1);
        return picker;
    };
    startPicker = addPicker(0, QT_TR_NOOP("&Start Recording:"), "startPicker");
    stopPicker = addPicker(1, QT_TR_NOOP("S&top Recording:"), "stopPicker");
    // Carried over from the original layout; nothing uses it and it is never shown (hidden,
    // it takes no room in the layout).
    // Outside the group and the layout, so screen readers do not find it either.
    shutdownCheck = new QCheckBox(tr("Shut Down Windows After Recording Finished"), this);
    shutdownCheck->setObjectName(QStringLiteral("shutdownCheck"));
    shutdownCheck->hide();
    outer->addWidget(group);
    outer->addStretch(1);

    auto* ok = new QPushButton(tr("OK"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    for (QPushButton* button : {ok, cancel})
        button->setMinimumSize(DluToPxX(50), DluToPxY(14));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addSpacing(DluToPxX(10) - buttons->spacing());
    buttons->addWidget(cancel);
    outer->addLayout(buttons);

    // OK applies and leaves the dialog open; only Cancel or the close box end it.
    connect(ok, &QPushButton::clicked, this, &ScheduleDlg::ApplySchedule);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(enableCheck, &QCheckBox::clicked, this, &ScheduleDlg::OnEnableClicked);

    const QSize designed = DluRect(0, 0, 259, 146).size();
    setFixedSize(designed.expandedTo(outer->sizeHint()).boundedTo(LargestDialogSize(this)));
    scheduleBackground->setGeometry(rect());
    scheduleBackground->lower();

    if (host_ && host_->ScheduleTimerId() != 0) {
        // A schedule is armed: show it as it is, so OK keeps it and unticking ends it.
        enableCheck->setChecked(true);
        SetPicker(startPicker, schedule_.ScheduleStart);
        SetPicker(stopPicker, schedule_.ScheduleStop);
        EnablePickers(true);
    } else {
        enableCheck->setChecked(false);
        OnEnableClicked();
    }
}

ScheduleDlg::~ScheduleDlg() = default;

// Runs on ticking and unticking alike, so times picked before are dropped. Both values come from
// one clock reading, which keeps them exactly an hour apart: 23:30 gives 00:30 on the next day.
void ScheduleDlg::OnEnableClicked()
{
    const OleDate now = schedule_.ScheduleNow();
    SetPicker(startPicker, now);
    SetPicker(stopPicker, now + OleDateSpan::FromDhms(0, 1, 0, 0));
    EnablePickers(enableCheck->isChecked());
}

void ScheduleDlg::EnablePickers(bool on)
{
    startPicker->setEnabled(on);
    stopPicker->setEnabled(on);
    shutdownCheck->setEnabled(on);
}

void ScheduleDlg::ApplySchedule()
{
    if (!host_)
        return;
    // Ends the old timer before a new one is armed, since the host keeps a single timer id. With
    // Enable unticked, this is all that OK does to the schedule.
    if (host_->ScheduleTimerId() != 0)
        host_->DisarmScheduleTimer();
    if (enableCheck->isChecked()) {
        // Both times are stored before the timer is armed, because the tick reads them.
        schedule_.ScheduleStart = ReadPicker(startPicker);
        schedule_.ScheduleStop = ReadPicker(stopPicker);
        host_->ArmScheduleTimer();
    }
    emit scheduleApplied();
}

} // namespace tarnwick
