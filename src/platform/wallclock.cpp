#include "wallclock.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace plotara {

namespace {

constexpr std::int64_t kDay = 86400;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// The wall clock read as if it were UTC: seconds from 1970-01-01 00:00.
std::int64_t naive_seconds(const WallTime& w) {
    if (w.year < 1 || w.year > 9999) throw std::out_of_range("date-time outside the years 1 to 9999");
    return days_from_civil(w.year, w.month, w.day) * kDay + w.hour * 3600 + w.minute * 60 + w.second;
}

WallTime wall_of_naive(std::int64_t naive, int microsecond) {
    std::int64_t days = naive / kDay;
    std::int64_t rest = naive % kDay;
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    std::int64_t year = 0;
    WallTime w;
    civil_from_days(days, year, w.month, w.day);
    if (year < 1 || year > 9999) throw std::out_of_range("date-time outside the years 1 to 9999");
    w.year = static_cast<int>(year);
    w.hour = static_cast<int>(rest / 3600);
    w.minute = static_cast<int>(rest % 3600 / 60);
    w.second = static_cast<int>(rest % 60);
    w.microsecond = microsecond;
    return w;
}

// The local wall clock at the instant `u`, read as if it were UTC.
std::int64_t local_naive(std::int64_t u) {
    const auto t = static_cast<std::time_t>(u);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) throw std::out_of_range("no local time for this instant");
    return days_from_civil(static_cast<std::int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday) * kDay +
           tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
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
