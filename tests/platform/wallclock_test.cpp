// Local wall-clock arithmetic in a zone with daylight saving
// (TZ=Europe/Berlin: 2024-03-31 02:00 -> 03:00, 2024-10-27 03:00 -> 02:00).
#include <platform/wallclock.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace plotara;

namespace {

constexpr std::int64_t kSpring = 1711846800;  // 2024-03-31 01:00 UTC, the forward change
constexpr std::int64_t kFall = 1729990800;    // 2024-10-27 01:00 UTC, the backward change

WallTime wt(int y, int mo, int d, int h, int mi = 0, int s = 0, int us = 0, bool later = false) {
    return WallTime{y, mo, d, h, mi, s, us, later};
}

TEST(WallClock, InstantToWallTime) {
    struct Case {
        double epoch;
        WallTime wall;
    };
    const Case cases[] = {
        {0.0, wt(1970, 1, 1, 1)},
        {kSpring - 1.0, wt(2024, 3, 31, 1, 59, 59)},
        {kSpring, wt(2024, 3, 31, 3)},
        {kFall - 1800.0, wt(2024, 10, 27, 2, 30)},                         // first pass
        {kFall + 1800.0, wt(2024, 10, 27, 2, 30, 0, 0, true)},             // second pass
        {kFall - 1.0, wt(2024, 10, 27, 2, 59, 59)},
        {kFall, wt(2024, 10, 27, 2, 0, 0, 0, true)},
        {kFall + 3600.0, wt(2024, 10, 27, 3)},
        {1700000000.25, wt(2023, 11, 14, 23, 13, 20, 250000)},
        {1700000000 + 1.0 / 128, wt(2023, 11, 14, 23, 13, 20, 7812)},      // 7812.5 us: tie to even
        {1700000000 + 3.0 / 128, wt(2023, 11, 14, 23, 13, 20, 23438)},     // 23437.5 us: tie to even
        {-1.0 / 128, wt(1970, 1, 1, 0, 59, 59, 992188)},
        {10.9999999, wt(1970, 1, 1, 1, 0, 11, 0)},                         // rounds into the next second
        {-62135596800.0, wt(1, 1, 1, 0, 53, 28)},                          // local mean time before 1893
        {253402297199.0, wt(9999, 12, 31, 23, 59, 59)},
    };
    for (const auto& c : cases) {
        const WallTime w = wall_time_of(c.epoch);
        EXPECT_EQ(w, c.wall) << std::fixed << c.epoch << " -> " << w.year << "-" << w.month << "-" << w.day << " "
                             << w.hour << ":" << w.minute << ":" << w.second << "." << w.microsecond
                             << (w.later ? " later" : "");
    }
}

TEST(WallClock, WallTimeToInstant) {
    struct Case {
        WallTime wall;
        double epoch;
    };
    const Case cases[] = {
        {wt(2024, 3, 31, 1, 59, 59), kSpring - 1.0},
        {wt(2024, 3, 31, 2, 0), kSpring},                    // skipped: the offset before the change
        {wt(2024, 3, 31, 2, 30), kSpring + 1800.0},
        {wt(2024, 3, 31, 3, 0), kSpring},
        {wt(2024, 10, 27, 2, 30), kFall - 1800.0},           // repeated: the earlier occurrence
        {wt(2024, 10, 27, 2, 30, 0, 0, true), kFall + 1800.0},
        {wt(2024, 10, 27, 2, 0), kFall - 3600.0},
        {wt(2024, 10, 27, 3, 0), kFall + 3600.0},
        {wt(2024, 10, 27, 3, 0, 0, 0, true), kFall + 3600.0},  // occurs once: the flag changes nothing
        {wt(2024, 1, 15, 12, 0, 0, 500000), 1705316400.5},
        {wt(1969, 12, 31, 23, 0, 0, 250000), -7200.0 + 0.25},
    };
    for (const auto& c : cases) EXPECT_EQ(epoch_of(c.wall), c.epoch) << std::fixed << c.epoch;
}

TEST(WallClock, RoundTripThroughBothChanges) {
    for (const std::int64_t change : {kSpring, kFall}) {
        for (std::int64_t t = change - 3 * 3600; t <= change + 3 * 3600; t += 450) {
            const double epoch = static_cast<double>(t) + 0.125;
            EXPECT_EQ(epoch_of(wall_time_of(epoch)), epoch) << t;
        }
    }
}

TEST(WallClock, CalendarArithmeticIgnoresTheChanges) {
    const WallTime noon = wt(2024, 3, 31, 12, 0, 0, 1);
    EXPECT_EQ(add_days(noon, -1), wt(2024, 3, 30, 12, 0, 0, 1));
    EXPECT_EQ(epoch_of(noon) - epoch_of(add_days(noon, -1)), 23 * 3600.0);
    EXPECT_EQ(epoch_of(add_days(wt(2024, 10, 26, 12), 1)) - epoch_of(wt(2024, 10, 26, 12)), 25 * 3600.0);
    EXPECT_EQ(add_hours(wt(2024, 12, 31, 23, 30), 1), wt(2025, 1, 1, 0, 30));
    EXPECT_EQ(add_days(wt(2024, 2, 29, 8), 365), wt(2025, 2, 28, 8));
    EXPECT_EQ(add_days(wt(2024, 3, 1, 8), -30), wt(2024, 1, 31, 8));
    EXPECT_EQ(add_hours(wt(2024, 3, 1, 0), -1), wt(2024, 2, 29, 23));

    // Around the forward change, -1 hour from 03:30 is the skipped 02:30,
    // which reads with the winter offset: the same instant as 03:30 itself.
    const WallTime after_spring = wall_time_of(kSpring + 1800.0);
    EXPECT_EQ(epoch_of(add_hours(after_spring, -1)), kSpring + 1800.0);
    // The second pass through 02:30: +0 hours is the plain wall time, which
    // reads as the first pass, one hour before the instant itself.
    const WallTime second_pass = wall_time_of(kFall + 1800.0);
    EXPECT_FALSE(add_hours(second_pass, 0).later);
    EXPECT_EQ(epoch_of(add_hours(second_pass, 0)), kFall - 1800.0);
    EXPECT_EQ(epoch_of(add_hours(second_pass, -1)), kFall - 5400.0);  // 01:30, two hours before
    EXPECT_EQ(epoch_of(add_hours(second_pass, 1)), kFall + 5400.0);   // 03:30, one hour after
}

TEST(WallClock, InstantsWithoutALocalDateTimeThrow) {
    for (const double epoch : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 253402300800.0, -62135700000.0, 1e18,
                               -1e18}) {
        EXPECT_THROW(wall_time_of(epoch), std::out_of_range) << epoch;
    }
    EXPECT_THROW(add_days(wt(9999, 12, 31, 0), 1), std::out_of_range);
    EXPECT_THROW(add_hours(wt(1, 1, 1, 0), -1), std::out_of_range);
    EXPECT_THROW(add_days(wt(2024, 1, 1, 0), std::int64_t{1} << 50), std::out_of_range);
    EXPECT_THROW(epoch_of(wt(0, 12, 31, 0)), std::out_of_range);
}

}  // namespace
