/*
 * Feeds chosen moments to Schedule::OnScheduleTick and reads from the fake host when recording
 * starts, stops and the timer is disarmed. No test waits for real time: a tick carries its own
 * moment or takes it from a clock function the test has set. A tick looks at the start first and
 * then at the stop, so one tick can do both. The schedule ends by stopping a recording, so it
 * stays armed while nothing could be recorded. The closing test covers the text that describes a
 * schedule.
 */
#include "ui/schedule.h"

#include "schedule_fake_host.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::FakeScheduleHost;

OleDate At(int hour, int minute, int second = 0)
{
    return OleDate::FromParts(2026, 12, 13, hour, minute, second);
}

class ScheduleTickTest : public ::testing::Test {
protected:
    void Arm(OleDate start, OleDate stop)
    {
        schedule.ScheduleStart = start;
        schedule.ScheduleStop = stop;
        host.ArmScheduleTimer();
    }
    // Ticks while the timer is armed, as timer 2 would.
    void Tick(OleDate now)
    {
        // A disarmed timer sends no ticks, so neither does this. A test that needs a tick after
        // the end calls OnScheduleTick itself.
        if (host.ScheduleTimerId() != 0)
            schedule.OnScheduleTick(host, now);
    }

    FakeScheduleHost host;
    Schedule schedule;
};

TEST_F(ScheduleTickTest, RecordsFromTheStartToTheStopThenDisarms)
{
    Arm(At(10, 0), At(11, 0));
    Tick(At(9, 59, 59));
    EXPECT_EQ(host.starts, 0);
    Tick(At(10, 0));
    EXPECT_TRUE(host.recording);
    Tick(At(10, 30));
    EXPECT_EQ(host.starts, 1);
    Tick(At(10, 59, 59));
    EXPECT_TRUE(host.recording);
    Tick(At(11, 0));
    EXPECT_FALSE(host.recording);
    EXPECT_EQ(host.stops, 1);
    EXPECT_EQ(host.ScheduleTimerId(), 0);
    // Even a tick that was already queued does not start an empty recording.
    schedule.OnScheduleTick(host, At(11, 0, 1));
    EXPECT_EQ(host.starts, 1);
}

TEST_F(ScheduleTickTest, ALateTickStillStartsAndStops)
{
    Arm(At(10, 0), At(11, 0));
    // No tick hits 10:00 or 11:00 exactly, so this fails if the times are compared for equality
    // instead of "at or after".
    Tick(At(10, 7, 30));
    EXPECT_TRUE(host.recording);
    Tick(At(12, 45));
    EXPECT_FALSE(host.recording);
    EXPECT_EQ(host.ScheduleTimerId(), 0);
}

TEST_F(ScheduleTickTest, StopBeforeStartRecordsNothingAndEnds)
{
    Arm(At(10, 0), At(9, 0));
    // The stop at 9:00 has passed, but nothing is recording, so the schedule stays armed. At 10:00
    // the start is due, and the same tick finds the stop already past: one start, one stop,
    // disarmed.
    Tick(At(9, 30));
    EXPECT_EQ(host.starts, 0);
    Tick(At(10, 0));
    EXPECT_EQ(host.starts, 1);
    EXPECT_EQ(host.stops, 1);
    EXPECT_FALSE(host.recording);
    EXPECT_EQ(host.ScheduleTimerId(), 0);
    Tick(At(10, 0, 1));
    EXPECT_EQ(host.starts, 1);
}

TEST_F(ScheduleTickTest, ARecordingStartedByHandIsKeptAndStoppedAtTheStop)
{
    Arm(At(10, 0), At(11, 0));
    host.recording = true; // the user pressed Record at 9:30
    Tick(At(9, 30));
    Tick(At(10, 0));
    // A running recording is not started a second time, yet the stop below ends it although the
    // schedule did not begin it.
    EXPECT_EQ(host.starts, 0);
    EXPECT_TRUE(host.recording);
    Tick(At(11, 0));
    EXPECT_FALSE(host.recording);
    EXPECT_EQ(host.ScheduleTimerId(), 0);
}

TEST_F(ScheduleTickTest, StoppingByHandBeforeTheStopStartsAgain)
{
    Arm(At(10, 0), At(11, 0));
    Tick(At(10, 0));
    // Sets the flag directly, so `starts` and `stops` count only what the schedule asks for.
    host.recording = false; // the user pressed Record again at 10:20
    Tick(At(10, 20, 1));
    EXPECT_EQ(host.starts, 2);
    EXPECT_TRUE(host.recording);
    EXPECT_NE(host.ScheduleTimerId(), 0);
}

TEST_F(ScheduleTickTest, AFailedStartIsRetriedAndKeepsTheScheduleArmed)
{
    Arm(At(10, 0), At(11, 0));
    host.startFails = true;
    Tick(At(10, 0));
    Tick(At(10, 0, 1));
    EXPECT_EQ(host.starts, 2);
    EXPECT_EQ(host.stops, 0);
    Tick(At(11, 5));
    // 11:05 is past the stop, but with each start failed there is no recording to stop, and the
    // timer stays armed.
    EXPECT_EQ(host.stops, 0);
    EXPECT_NE(host.ScheduleTimerId(), 0);
    host.startFails = false;
    Tick(At(11, 6));
    // The start that finally works comes after the stop time, so this one tick both starts and
    // stops.
    EXPECT_EQ(host.stops, 1);
    EXPECT_EQ(host.ScheduleTimerId(), 0);
}

TEST_F(ScheduleTickTest, ATimeThatCannotBeReadDoesNothing)
{
    Arm(At(10, 0), At(11, 0));
    host.recording = true;
    // With a valid status, 12:00 would stop the recording and 10:30 below would start one; the
    // Invalid status has to block both.
    Tick(OleDate(At(12, 0).value(), OleDate::Invalid));
    EXPECT_TRUE(host.recording);
    host.recording = false;
    Tick(OleDate(At(10, 30).value(), OleDate::Invalid));
    EXPECT_EQ(host.starts, 0);
}

TEST(ScheduleClockTest, TheScheduleReadsItsOwnClock)
{
    FakeScheduleHost host;
    Schedule schedule([] { return At(10, 0); });
    Schedule other; // another window's schedule keeps the real clock
    schedule.ScheduleStart = At(10, 0);
    schedule.ScheduleStop = At(11, 0);
    host.ArmScheduleTimer();
    // Without a time argument the tick asks the schedule's own clock, here 10:00 and later 11:00.
    schedule.OnScheduleTick(host);
    EXPECT_TRUE(host.recording);
    schedule.SetScheduleClock([] { return At(11, 0); });
    schedule.OnScheduleTick(host);
    EXPECT_FALSE(host.recording);
    EXPECT_NE(other.ScheduleNow(), At(11, 0));
    schedule.SetScheduleClock({});
    EXPECT_TRUE(schedule.ScheduleNow().isValid());
}

TEST(ScheduleTextTest, ShowsTheTimesAndTheDatesThatAreNotToday)
{
    // Passed in rather than read from the system, so the texts do not depend on the day of the
    // run. An end gets a date only when it is not on this day: 23:30 has none, 01:00 on the 14th
    // does, and in the last case both have one although they share a day.
    const QDate today(2026, 12, 13);
    const struct {
        OleDate start, stop;
        const char* text;
    } cases[] = {
        {At(20, 0), At(21, 0), "Scheduled 20:00\u201321:00"},
        {At(23, 30), OleDate::FromParts(2026, 12, 14, 1, 0, 0), "Scheduled 23:30\u201314 Dec 01:00"},
        {OleDate::FromParts(2026, 12, 15, 8, 5, 0), OleDate::FromParts(2026, 12, 15, 9, 0, 0),
         "Scheduled 15 Dec 08:05\u201315 Dec 09:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScheduleText(c.start, c.stop, today).toStdString(), QString::fromUtf8(c.text).toStdString());
}

} // namespace
} // namespace tarnwick
