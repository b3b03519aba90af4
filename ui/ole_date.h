#pragma once

#include <QDateTime>

#include <cstdint>

namespace tarnwick {

// A span of days between two OleDate values (fractional days: one hour is 1/24).
struct OleDateSpan {
    double days = 0.0;

    static OleDateSpan FromDhms(int days, int hours, int minutes, int seconds);
};

// An OLE automation date: days since midnight of 30 December 1899, the fraction being the
// time of day, with a status. Negative values count whole days backwards but the time of
// day forwards (-1.25 is 29 December 1899, 06:00), so they are made linear before any
// comparison or arithmetic.
class OleDate {
public:
    enum Status : int32_t { Valid = 0, Invalid = 1, Null = 2 };

    OleDate() = default; // 0.0, valid: midnight of 30 December 1899
    explicit OleDate(double days, Status status = Valid) : days_(days), status_(status) {}

    static OleDate MakeNull() { return OleDate(0.0, Null); }
    // From a local date and time. Invalid when the QDateTime is invalid or the value does
    // not convert back to the same year, month, day, hour, minute and second.
    static OleDate FromDateTime(const QDateTime& local);
    static OleDate FromParts(int year, int month, int day, int hour, int minute, int second);

    // Local date and time to the second; an invalid QDateTime unless the status is Valid.
    QDateTime ToDateTime() const;

    double value() const { return days_; }
    Status status() const { return status_; }
    bool isValid() const { return status_ == Valid; }

    // Negative values turned into a monotonic day count.
    static double Linearise(double days);
    static double Delinearise(double linear);

    // Equal: both valid with the same value, or both null. Different statuses never match.
    friend bool operator==(const OleDate& a, const OleDate& b);
    friend bool operator!=(const OleDate& a, const OleDate& b) { return !(a == b); }
    // Both valid and a's linear value greater than b's.
    friend bool operator>(const OleDate& a, const OleDate& b);
    // a > b, or a == b (so two null dates compare at-or-past).
    friend bool operator>=(const OleDate& a, const OleDate& b) { return a > b || a == b; }

    // A null date stays null; an invalid one, or a sum outside the representable range, is
    // invalid.
    friend OleDate operator+(const OleDate& date, const OleDateSpan& span);

private:
    double days_ = 0.0;
    Status status_ = Valid;
};

} // namespace tarnwick
