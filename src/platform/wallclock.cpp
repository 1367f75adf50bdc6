#include "wallclock.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace plotara {

namespace {

constexpr std::int64_t kDay = 86400;

// The wall clock read as if it were UTC: seconds from 1970-01-01 00:00.
// The calendar fields of a broken-down time read as UTC (timegm).
std::int64_t naive_of_tm(std::tm tm) {
    return static_cast<std::int64_t>(::timegm(&tm));
}

std::int64_t naive_seconds(const WallTime& w) {
    if (w.year < 1 || w.year > 9999) throw std::out_of_range("date-time outside the years 1 to 9999");
    std::tm tm{};
    tm.tm_year = w.year - 1900;
    tm.tm_mon = w.month - 1;
    tm.tm_mday = w.day;
    tm.tm_hour = w.hour;
    tm.tm_min = w.minute;
    tm.tm_sec = w.second;
    return naive_of_tm(tm);
}

WallTime wall_of_naive(std::int64_t naive, int microsecond) {
    const auto t = static_cast<std::time_t>(naive);
    std::tm tm{};
    if (::gmtime_r(&t, &tm) == nullptr || tm.tm_year < 1 - 1900 || tm.tm_year > 9999 - 1900)
        throw std::out_of_range("date-time outside the years 1 to 9999");
    return WallTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, microsecond,
                    false};
}

// The local wall clock at the instant `u`, read as if it were UTC.
std::int64_t local_naive(std::int64_t u) {
    const auto t = static_cast<std::time_t>(u);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) throw std::out_of_range("no local time for this instant");
    return naive_of_tm(tm);
}

// The instant whose local wall clock reads `t` (naive seconds). Two
// candidates come from the offsets a day before and after; with one
// solution it is taken, with two the earlier unless `later`, with none (a
// skipped time) the one read with the offset before the change.
std::int64_t solve_local(std::int64_t t, bool later) {
    const std::int64_t before = t - kDay;
    const std::int64_t after = t + kDay;
    const std::int64_t off_before = local_naive(before) - before;
    const std::int64_t off_after = local_naive(after) - after;
    const std::int64_t u1 = t - off_before;  // read with the earlier offset
    const std::int64_t u2 = t - off_after;   // read with the later offset
    const bool ok1 = local_naive(u1) == t;
    const bool ok2 = local_naive(u2) == t;
    if (ok1 && ok2) return later ? std::max(u1, u2) : std::min(u1, u2);
    if (ok1) return u1;
    if (ok2) return u2;
    // Not on the clock at all: a forward change skipped it.
    return u1;
}

}  // namespace

WallTime wall_time_of(double epoch) {
    if (!std::isfinite(epoch) || std::fabs(epoch) > 1e12) throw std::out_of_range("instant without a local date-time");
    double whole = 0.0;
    const double frac = std::modf(epoch, &whole);
    auto seconds = static_cast<std::int64_t>(whole);
    auto micro = static_cast<std::int64_t>(std::nearbyint(frac * 1e6));  // default rounding: ties to even
    if (micro >= 1000000) {
        micro -= 1000000;
        ++seconds;
    } else if (micro < 0) {
        micro += 1000000;
        --seconds;
    }
    WallTime w = wall_of_naive(local_naive(seconds), static_cast<int>(micro));
    w.later = solve_local(naive_seconds(w), false) != seconds;
    return w;
}

double epoch_of(const WallTime& wall) {
    const std::int64_t u = solve_local(naive_seconds(wall), wall.later);
    return static_cast<double>(u) + wall.microsecond / 1e6;
}

WallTime add_days(const WallTime& wall, std::int64_t days) {
    if (days > 366 * 10000 || days < -366 * 10000) throw std::out_of_range("date-time outside the years 1 to 9999");
    return add_hours(wall, days * 24);
}

WallTime add_hours(const WallTime& wall, std::int64_t hours) {
    if (hours > 24 * 366 * 10000 || hours < -24 * 366 * 10000)
        throw std::out_of_range("date-time outside the years 1 to 9999");
    return wall_of_naive(naive_seconds(wall) + hours * 3600, wall.microsecond);
}

}  // namespace plotara
