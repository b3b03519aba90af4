/*
 * Converts between calendar dates and OLE day counts, and orders and shifts those counts.
 * FromDateTime feeds FromParts, which builds the number and proves it by converting it back with
 * ToDateTime. Greater-than and addition go through Linearise, since raw negative values do not run
 * in time order; addition then returns through Delinearise. Failure shows as an Invalid status or
 * an invalid QDateTime.
 */
#include "ui/ole_date.h"

#include <cmath>

namespace tarnwick {

namespace {

constexpr double kSecondsPerDay = 86400.0;
// 1 January 100 and the end of 31 December 9999, the range an OLE date can hold.
constexpr double kMinDays = -657434.0;
// The last second of a day, 86399/86400 or about 0.999988, still lies below this fraction.
constexpr double kMaxDays = 2958465.99999;

QDate Epoch() { return QDate(1899, 12, 30); }

} // namespace

OleDateSpan OleDateSpan::FromDhms(int days, int hours, int minutes, int seconds)
{
    return OleDateSpan{days + hours / 24.0 + minutes / 1440.0 + seconds / kSecondsPerDay};
}

// Mirrors the fraction about the whole day: -1.25 has the whole part -1 and becomes -0.75, which
// is 18 hours before the epoch.
double OleDate::Linearise(double days)
{
    if (days >= 0)
        return days;
    const double whole = std::ceil(days);
    return whole - (days - whole);
}

// The inverse: -0.75 has the floor -1 and gives back -1.25.
double OleDate::Delinearise(double linear)
{
    if (linear >= 0)
        return linear;
    const double whole = std::floor(linear);
    return whole + (whole - linear);
}

OleDate OleDate::FromParts(int year, int month, int day, int hour, int minute, int second)
{
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (year < 100 || year > 9999 || !date.isValid() || !time.isValid())
        return OleDate(0.0, Invalid);
    const double whole = static_cast<double>(Epoch().daysTo(date));
    const double fraction = (hour * 3600 + minute * 60 + second) / kSecondsPerDay;
    // Before the epoch the time of day is subtracted, so 29 December 1899, 06:00 is -1 - 0.25.
    const OleDate result(whole >= 0 ? whole + fraction : whole - fraction);
    // The value must give back exactly what it was made from.
    const QDateTime back = result.ToDateTime();
    if (!back.isValid() || back.date() != date || back.time() != time)
        return OleDate(0.0, Invalid);
    return result;
}

OleDate OleDate::FromDateTime(const QDateTime& local)
{
    if (!local.isValid())
        return OleDate(0.0, Invalid);
    const QDateTime t = local.toLocalTime();
    const QDate d = t.date();
    const QTime tm = t.time();
    // FromParts takes whole seconds, so milliseconds are cut off, not rounded.
    return FromParts(d.year(), d.month(), d.day(), tm.hour(), tm.minute(), tm.second());
}

QDateTime OleDate::ToDateTime() const
{
    if (status_ != Valid || !std::isfinite(days_) || days_ < kMinDays || days_ > kMaxDays + 1e-6)
        return QDateTime();
    double whole = days_ >= 0 ? std::floor(days_) : std::ceil(days_);
    const double fraction = std::fabs(days_ - whole);
    qint64 seconds = std::llround(fraction * kSecondsPerDay);
    if (seconds >= 86400) {
        // Rounding reached the next midnight: the day after, in the direction of time.
        seconds -= 86400;
        // For -1.999999 the fraction rounds to 86400 seconds and whole goes from -1 to 0, midnight
        // of 30 December.
        whole = Delinearise(Linearise(whole) + 1.0);
        whole = whole >= 0 ? std::floor(whole) : std::ceil(whole);
    }
    const QDate date = Epoch().addDays(static_cast<qint64>(whole));
    const QTime time = QTime(0, 0).addSecs(static_cast<int>(seconds));
    return QDateTime(date, time);
}

bool operator==(const OleDate& a, const OleDate& b)
{
    if (a.status_ == OleDate::Null && b.status_ == OleDate::Null)
        return true;
    return a.status_ == OleDate::Valid && b.status_ == OleDate::Valid && a.days_ == b.days_;
}

bool operator>(const OleDate& a, const OleDate& b)
{
    return a.status_ == OleDate::Valid && b.status_ == OleDate::Valid
        && OleDate::Linearise(a.days_) > OleDate::Linearise(b.days_);
}

OleDate operator+(const OleDate& date, const OleDateSpan& span)
{
    if (date.status_ == OleDate::Null)
        return date;
    if (date.status_ != OleDate::Valid || !std::isfinite(span.days))
        return OleDate(0.0, OleDate::Invalid);
    // -1.25 plus half a day: -0.75 becomes -0.25, then -1.75, 29 December at 18:00. Adding to the
    // raw value would give -0.75, a day later.
    const double sum = OleDate::Delinearise(OleDate::Linearise(date.days_) + span.days);
    if (sum < kMinDays || sum > kMaxDays)
        return OleDate(0.0, OleDate::Invalid);
    return OleDate(sum);
}

} // namespace tarnwick
