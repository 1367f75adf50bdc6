#pragma once
// Local wall-clock date-times and their calendar arithmetic, by the host's
// time-zone rules (the C library's local time, TZ included).
//
// A WallTime is a local calendar date and time of day to the microsecond,
// with no zone attached, plus which occurrence of a repeated wall-clock time
// it is (the hour that a backward change runs through twice). Converting to
// an instant:
//  - a wall time that occurs once is that instant;
//  - one that occurs twice is its earlier occurrence, unless `later` is set;
//  - one that a forward change skips is read with the UTC offset in force
//    before the change (02:30 on a spring-forward day at 02:00 -> 03:30).
// A WallTime made from an instant carries the occurrence of that instant, so
// it converts back to the same instant. Calendar arithmetic gives a plain
// wall time (`later` cleared).

#include <cstdint>

namespace plotara {

struct WallTime {
    int year = 1970;      // 1..9999
    int month = 1;        // 1..12
    int day = 1;          // 1..31
    int hour = 0;         // 0..23
    int minute = 0;       // 0..59
    int second = 0;       // 0..59
    int microsecond = 0;  // 0..999999
    bool later = false;   // the second occurrence of a repeated wall time

    friend bool operator==(const WallTime&, const WallTime&) = default;
};

// The local wall time of the instant `epoch` (seconds with fraction), the
// fraction rounded to the nearest microsecond (a tie to even). Throws
// std::out_of_range for NaN, infinities, an instant outside the years 1 to
// 9999 or one the C library cannot convert.
WallTime wall_time_of(double epoch);

// The instant of a wall time in epoch seconds, the microseconds as fraction
// (see the file comment for repeated and skipped times). Throws
// std::out_of_range for a date outside the years 1 to 9999.
double epoch_of(const WallTime& wall);

// `wall` moved by whole days (same time of day) or whole hours on the
// calendar, ignoring daylight-saving changes. Throws std::out_of_range when
// the result leaves the years 1 to 9999.
WallTime add_days(const WallTime& wall, std::int64_t days);
WallTime add_hours(const WallTime& wall, std::int64_t hours);

}  // namespace plotara
