/*
 * Checks a date type that counts days from 30 December 1899 and carries a valid, null or invalid
 * status. Before that day the stored number is not in time order, because its fraction still
 * counts forward from midnight. The tests therefore cover the linear form first, then the
 * comparisons and additions that depend on correct time order, and finally the conversion from and
 * to QDateTime.
 */
#include "ui/ole_date.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(OleDate, NegativeValuesAreMadeLinearAndBack)
{
    struct Case {
        double stored;
        double linear;
    };
    // -1.25 is 29 December 1899 06:00, a quarter day after the start of that day.
    const Case cases[] = {{0.0, 0.0}, {2.25, 2.25}, {-1.25, -0.75}, {-1.75, -0.25}, {-2.5, -1.5}, {-3.0, -3.0}};
    // For negative values the linear form is the whole part plus the size of the fraction: -1.75
    // becomes -1 + 0.75 = -0.25. Whole and positive numbers stay as they are.
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(OleDate::Linearise(c.stored), c.linear) << c.stored;
        EXPECT_DOUBLE_EQ(OleDate::Delinearise(c.linear), c.stored) << c.stored;
    }
}

TEST(OleDate, ComparisonsFollowTheStatusRules)
{
    const OleDate valid1(45000.5);
    const OleDate valid1Again(45000.5);
    const OleDate valid2(45000.75);
    const OleDate null = OleDate::MakeNull();
    const OleDate invalid(45000.5, OleDate::Invalid);
    const OleDate eveningBefore(-1.75); // 29 Dec 1899 18:00
    const OleDate morningBefore(-1.25); // 29 Dec 1899 06:00

    struct Case {
        const char* name;
        OleDate a, b;
        bool equal, greater, atOrPast;
    };
    const Case cases[] = {
        {"same valid", valid1, valid1Again, true, false, true},
        {"later valid", valid2, valid1, false, true, true},
        {"earlier valid", valid1, valid2, false, false, false},
        {"null and null", null, OleDate::MakeNull(), true, false, true},
        {"valid and null", valid1, null, false, false, false},
        {"null and valid", null, valid1, false, false, false},
        {"invalid and same invalid", invalid, invalid, false, false, false},
        {"invalid and valid", invalid, valid1, false, false, false},
        {"negative evening after morning", eveningBefore, morningBefore, false, true, true},
        {"negative morning before evening", morningBefore, eveningBefore, false, false, false},
        {"negative before positive", morningBefore, OleDate(0.1), false, false, false},
    };
    // Two nulls are equal and so also pass >=, while an invalid date is not even equal to itself.
    // The evening -1.75 is the smaller number but the later time, so comparing the stored values
    // directly would give the wrong order.
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        EXPECT_EQ(c.a > c.b, c.greater) << c.name;
        EXPECT_EQ(c.a >= c.b, c.atOrPast) << c.name;
    }
}

TEST(OleDate, OneHourLaterCrossesMidnightAndTheEpoch)
{
    const OleDateSpan hour = OleDateSpan::FromDhms(0, 1, 0, 0);
    EXPECT_NEAR(hour.days, 1.0 / 24, 1e-12);

    struct Case {
        QDateTime from, expected;
    };
    const Case cases[] = {
        {QDateTime(QDate(2026, 12, 13), QTime(10, 15)), QDateTime(QDate(2026, 12, 13), QTime(11, 15))},
        {QDateTime(QDate(2026, 12, 31), QTime(23, 30)), QDateTime(QDate(2027, 1, 1), QTime(0, 30))},
        {QDateTime(QDate(1899, 12, 29), QTime(23, 30)), QDateTime(QDate(1899, 12, 30), QTime(0, 30))},
        {QDateTime(QDate(1899, 12, 28), QTime(6, 0)), QDateTime(QDate(1899, 12, 28), QTime(7, 0))},
    };
    // In the third case 23:30 is stored as about -1.979, which is -0.021 in linear form. Adding
    // 1/24 gives 0.021, half past midnight on the next day. Adding to the stored number would move
    // the time backwards.
    for (const Case& c : cases) {
        const OleDate later = OleDate::FromDateTime(c.from) + hour;
        ASSERT_TRUE(later.isValid()) << c.from.toString().toStdString();
        EXPECT_EQ(later.ToDateTime(), c.expected) << c.from.toString().toStdString();
        EXPECT_TRUE(later > OleDate::FromDateTime(c.from));
    }
    // A sum keeps the status of its date, so null and invalid stay distinct.
    EXPECT_EQ((OleDate::MakeNull() + hour).status(), OleDate::Null);
    EXPECT_EQ((OleDate(1.0, OleDate::Invalid) + hour).status(), OleDate::Invalid);
}

TEST(OleDate, BuildsFromLocalTimeExactlyOrNotAtAll)
{
    // Known values: the epoch, noon of 1 January 1900, and a day of 2026.
    EXPECT_EQ(OleDate::FromParts(1899, 12, 30, 0, 0, 0), OleDate(0.0));
    EXPECT_EQ(OleDate::FromParts(1900, 1, 1, 12, 0, 0), OleDate(2.5));
    EXPECT_DOUBLE_EQ(OleDate::FromParts(2026, 12, 13, 18, 0, 0).value(), 46369.75);
    EXPECT_DOUBLE_EQ(OleDate::FromParts(1899, 12, 29, 6, 0, 0).value(), -1.25);

    for (const QDateTime& t : {QDateTime(QDate(2026, 3, 29), QTime(1, 59, 59)), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59)),
                               QDateTime(QDate(1850, 7, 1), QTime(13, 14, 15))}) {
        const OleDate date = OleDate::FromDateTime(t);
        ASSERT_TRUE(date.isValid()) << t.toString().toStdString();
        EXPECT_EQ(date.ToDateTime(), t) << t.toString().toStdString();
    }
    // 30 February is refused instead of rolling over into March, and the year 99 is not read as
    // 1999.
    EXPECT_EQ(OleDate::FromParts(2026, 2, 30, 0, 0, 0).status(), OleDate::Invalid);
    EXPECT_EQ(OleDate::FromParts(99, 1, 1, 0, 0, 0).status(), OleDate::Invalid);
    EXPECT_EQ(OleDate::FromDateTime(QDateTime()).status(), OleDate::Invalid);
    // The status decides here: a null date converts to an invalid QDateTime although its number is
    // 1.0.
    EXPECT_FALSE(OleDate(1.0, OleDate::Null).ToDateTime().isValid());
}

} // namespace
} // namespace tarnwick
