/*
 * Clicks through a ScheduleDlg over a fake host and checks what it shows, what it writes into the
 * shared Schedule and whether the host's timer is armed. The fixture pins the schedule's clock, so
 * the default times (now and an hour later) are exact values. Ticking Enable fills in both times,
 * and OK then stores them cut to the minute and arms the timer through the host. The last test
 * feeds ticks to the same Schedule to show that times picked this way lead to a recording that
 * starts and ends.
 */
#include "ui/schedule_dlg.h"

#include "schedule_fake_host.h"
#include "ui/schedule.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::FakeScheduleHost;

QDateTime Local(int hour, int minute, int second)
{
    return QDateTime(QDate(2026, 12, 13), QTime(hour, minute, second));
}

class ScheduleDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The 42 seconds matter: they let the tests tell a time shown as read (10:15:42) from one
        // cut to the minute (10:15:00).
        SetClock(Local(10, 15, 42));
    }

    void SetClock(const QDateTime& now)
    {
        // Captures `now` by value because the schedule calls the function after SetClock has
        // returned. The clock stands still until the next SetClock.
        schedule.SetScheduleClock([now] { return OleDate::FromDateTime(now); });
    }
    // Matches the whole text, so a changed caption gives null, which the callers pass straight to
    // mouseClick.
    static QPushButton* Button(ScheduleDlg& dialog, const QString& text)
    {
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            if (button->text() == text)
                return button;
        return nullptr;
    }

    FakeScheduleHost host;
    Schedule schedule;
};

TEST_F(ScheduleDialogTest, OpensUncheckedWithNowAndAnHourLater)
{
    ScheduleDlg dialog(&host, schedule);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Task Scheduler");
    EXPECT_FALSE(dialog.enableBox()->isChecked());
    EXPECT_EQ(dialog.startEdit()->dateTime(), Local(10, 15, 42));
    EXPECT_EQ(dialog.stopEdit()->dateTime(), Local(11, 15, 42));
    EXPECT_FALSE(dialog.startEdit()->isEnabled());
    EXPECT_FALSE(dialog.stopEdit()->isEnabled());
    // The dialog has been shown, so false means that the box itself is hidden; before show() every
    // child would report false.
    EXPECT_FALSE(dialog.shutdownBox()->isVisible());
    EXPECT_TRUE(dialog.startEdit()->displayedSections() & QDateTimeEdit::YearSection);
    EXPECT_TRUE(dialog.startEdit()->displayedSections() & QDateTimeEdit::MinuteSection);
}

// Opened while a schedule is armed, the dialog shows that schedule (not fresh times), so that
// OK keeps it and unticking Enable then OK ends it.
TEST_F(ScheduleDialogTest, ReopensWithTheArmedScheduleAndUntickingEndsIt)
{
    schedule.ScheduleStart = OleDate::FromDateTime(Local(20, 0, 0));
    schedule.ScheduleStop = OleDate::FromDateTime(Local(21, 30, 0));
    host.ArmScheduleTimer();
    ScheduleDlg dialog(&host, schedule);
    dialog.show();
    EXPECT_TRUE(dialog.enableBox()->isChecked());
    EXPECT_EQ(dialog.startEdit()->dateTime(), Local(20, 0, 0));
    EXPECT_EQ(dialog.stopEdit()->dateTime(), Local(21, 30, 0));
    EXPECT_TRUE(dialog.startEdit()->isEnabled());

    // OK as it stands re-arms the same times.
    QTest::mouseClick(Button(dialog, "OK"), Qt::LeftButton);
    EXPECT_EQ(host.ScheduleTimerId(), 2);
    EXPECT_EQ(schedule.ScheduleStart, OleDate::FromDateTime(Local(20, 0, 0)));
    EXPECT_EQ(schedule.ScheduleStop, OleDate::FromDateTime(Local(21, 30, 0)));

    // OK with Enable unchecked disarms what was armed and stays open.
    QTest::mouseClick(dialog.enableBox(), Qt::LeftButton);
    QTest::mouseClick(Button(dialog, "OK"), Qt::LeftButton);
    EXPECT_EQ(host.ScheduleTimerId(), 0);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(ScheduleDialogTest, EnableResetsBothTimesEachClick)
{
    ScheduleDlg dialog(&host, schedule);
    dialog.show();
    QTest::mouseClick(dialog.enableBox(), Qt::LeftButton);
    ASSERT_TRUE(dialog.enableBox()->isChecked());
    EXPECT_TRUE(dialog.startEdit()->isEnabled());
    EXPECT_TRUE(dialog.stopEdit()->isEnabled());

    // Edits the start by hand and then moves the clock, so that a click keeping either the edited
    // time or the first reading would be noticed. An hour after 23:30:05 crosses midnight, hence
    // the 14th at 00:30:05.
    dialog.startEdit()->setDateTime(Local(20, 0, 0));
    SetClock(Local(23, 30, 5));
    QTest::mouseClick(dialog.enableBox(), Qt::LeftButton); // off
    QTest::mouseClick(dialog.enableBox(), Qt::LeftButton); // on again
    EXPECT_EQ(dialog.startEdit()->dateTime(), Local(23, 30, 5));
    EXPECT_EQ(dialog.stopEdit()->dateTime(), QDateTime(QDate(2026, 12, 14), QTime(0, 30, 5)));
}

TEST_F(ScheduleDialogTest, OkArmsThePickedMinutesAndKeepsTheDialogOpen)
{
    ScheduleDlg dialog(&host, schedule);
    dialog.show();
    QTest::mouseClick(dialog.enableBox(), Qt::LeftButton);
    QTest::mouseClick(Button(dialog, "OK"), Qt::LeftButton);

    EXPECT_EQ(host.ScheduleTimerId(), 2);
    // The fields were filled with 10:15:42 and 11:15:42; the seconds are dropped on the way into
    // the schedule.
    EXPECT_EQ(schedule.ScheduleStart, OleDate::FromDateTime(Local(10, 15, 0)));
    EXPECT_EQ(schedule.ScheduleStop, OleDate::FromDateTime(Local(11, 15, 0)));
    EXPECT_TRUE(dialog.isVisible());
    // accept() would have hidden the dialog and set the result to 1.
    EXPECT_EQ(dialog.result(), 0);

    // A second OK re-arms with the new times.
    dialog.stopEdit()->setDateTime(Local(12, 0, 0));
    QTest::mouseClick(Button(dialog, "OK"), Qt::LeftButton);
    // The timer id is 2 after either OK, so only the count shows that the second one armed it
    // again.
    EXPECT_EQ(host.arms, 2);
    EXPECT_EQ(schedule.ScheduleStop, OleDate::FromDateTime(Local(12, 0, 0)));

    // Cancel closes and keeps the schedule.
    QTest::mouseClick(Button(dialog, "Cancel"), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(host.ScheduleTimerId(), 2);
}

TEST_F(ScheduleDialogTest, DefaultTimesRecordForAnHour)
{
    ScheduleDlg dialog(&host, schedule);
    QTest::mouseClick(dialog.enableBox(), Qt::LeftButton);
    // Applies the times without the OK button, then closes the dialog, so the ticks below depend
    // on the schedule and host alone.
    dialog.ApplySchedule();
    dialog.reject();

    // The picked start is 10:15:00, already past at 10:15:42: the next tick starts.
    schedule.OnScheduleTick(host, OleDate::FromDateTime(Local(10, 15, 43)));
    EXPECT_TRUE(host.recording);
    // One second before the stop, which is 11:15:00 and not 11:15:42. Started at 10:15:43, the
    // recording lasts 59 minutes and 17 seconds.
    schedule.OnScheduleTick(host, OleDate::FromDateTime(Local(11, 14, 59)));
    EXPECT_TRUE(host.recording);
    schedule.OnScheduleTick(host, OleDate::FromDateTime(Local(11, 15, 0)));
    EXPECT_FALSE(host.recording);
    EXPECT_EQ(host.ScheduleTimerId(), 0);
}

} // namespace
} // namespace tarnwick
