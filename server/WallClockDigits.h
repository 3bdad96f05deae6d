#pragma once

// Timestamps read by hand from their digits, for the engines' texts that a read packs: a QDate and
// a QTime for each stored value cost more than the rest of its reading.

#include "server/ServerExport.h"

#include <QtGlobal>

#include <optional>
#include <string_view>

namespace rulfex::server {

// The digits text[at, at + count) as a number; -1 when one of them is not a digit.
RULFEX_SERVER_EXPORT int digitsAt(std::string_view text, size_t at, size_t count);

// A wall clock as the numbers a packet keeps: the Julian day (as QDate::toJulianDay() gives it)
// and the milliseconds since the day's start.
struct WallClockParts
{
    qint64 julianDay = 0;
    int msecsOfDay = 0;
};

// The wall clock of a day of the Gregorian calendar from year 1 on and a time of day; nothing
// when any of them is out of range (a 30th of February, hour 24, a negative field).
RULFEX_SERVER_EXPORT std::optional<WallClockParts>
wallClockOf(int year, int month, int day, int hour, int minute, int second, int millis);

} // namespace rulfex::server
