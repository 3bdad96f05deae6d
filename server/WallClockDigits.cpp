/*
 * Turns digit runs into numbers, and checked calendar and clock fields into a Julian day and the
 * milliseconds of the day, by integer arithmetic. A -1 from digitsAt() fails the range checks in
 * wallClockOf(), so its results can be passed on untested.
 */
#include "server/WallClockDigits.h"

namespace rulfex::server {

namespace {

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool isCalendarDay(int year, int month, int day)
{
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1)
        return false;
    return day <= monthDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
}

qint64 julianDayOf(int year, int month, int day)
{
    const int shift = (14 - month) / 12; // January and February count at the end of the year before
    const qint64 y = qint64(year) + 4800 - shift;
    // Counting months from March puts the leap day at the year's end. For 2000-01-01: shift 1, y
    // 6799, m 10, and the sum is 2451545.
    const int m = month + 12 * shift - 3;
    return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

} // namespace

int digitsAt(std::string_view text, size_t at, size_t count)
{
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<WallClockParts>
wallClockOf(int year, int month, int day, int hour, int minute, int second, int millis)
{
    if (!isCalendarDay(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59
        || second < 0 || second > 59 || millis < 0 || millis > 999)
        return std::nullopt;
    // 08:30 gives (8 * 60 + 30) * 60 * 1000 = 30600000; the largest value, 86399999, fits an int.
    return WallClockParts {julianDayOf(year, month, day),
                           ((hour * 60 + minute) * 60 + second) * 1000 + millis};
}

} // namespace rulfex::server
