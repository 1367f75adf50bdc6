// The time ruler's rules checked by numbers, under Europe/Berlin so the
// daylight-saving changes of 2024 (31 March 02:00 -> 03:00, 27 October
// 03:00 -> 02:00) can be crossed: interpolation, tick instants, both
// mappings, the press value and the painting geometry.
#include <plotara/timeRuler.h>

#include <gtest/gtest.h>

#include "utc_time.h"

#include <cmath>

using namespace plotara;
using namespace plotara::ruler;

namespace {

constexpr double kHour = 3600;
constexpr double kDay = 86400;


WallTime wall(int y, int mo, int d, int h, int mi, int s = 0, int us = 0, bool later = false) {
    WallTime w;
    w.year = y;
    w.month = mo;
    w.day = d;
    w.hour = h;
    w.minute = mi;
    w.second = s;
    w.microsecond = us;
    w.later = later;
    return w;
}

}  // namespace

TEST(RulerScale, RowsAndLabels) {
    const int pos[] = {60, 120, 200, 350, 500, 650, 800, 880, 940};
    const char* labels[] = {"-1y", "-1m", "-1d", "-1h", "0", "+1h", "+1d", "+1m", "+1y"};
    for (std::size_t i = 0; i < SCALE.size(); ++i) {
        EXPECT_EQ(SCALE[i].slide_pos, pos[i]);
        EXPECT_STREQ(SCALE[i].label, labels[i]);
        // mirrored about the centre row
        EXPECT_EQ(SCALE[i].days, -SCALE[8 - i].days);
        EXPECT_EQ(SCALE[i].hours, -SCALE[8 - i].hours);
    }
    EXPECT_EQ(SCALE[0].days, -365);
    EXPECT_EQ(SCALE[1].days, -30);
    EXPECT_EQ(SCALE[2].days, -1);
    EXPECT_EQ(SCALE[3].hours, -1);
}

TEST(RulerInterpolation, ClampsHitsKeysAndComputesTheSlopeFirst) {
    const Keys keys{0, 3, 10, 20, 30, 40, 50, 60, 70};
    const Keys values{0, 1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        double u, expected;
    };
    const Case cases[] = {
        {-1e9, 0}, {-0.001, 0}, {0, 0}, {3, 1},  {10, 2}, {70, 8}, {70.001, 8}, {1e12, 8},
        {15, 2.5}, {65, 7.5},   {6.5, 1.5},
        // (1 / 3) * 2.1 is 0.7; 1 * 2.1 / 3 would be 0.7000000000000001
        {2.1, 0.7},
    };
    for (const auto& c : cases) EXPECT_EQ(interpolate(c.u, keys, values), c.expected) << c.u;
    EXPECT_TRUE(std::isnan(interpolate(std::nan(""), keys, values)));

    // Equal keys (two ticks on one instant): the later row counts at the key,
    // and the neighbours interpolate without dividing by zero.
    const Keys dup{0, 10, 20, 30, 30, 40, 50, 60, 70};
    EXPECT_EQ(interpolate(30, dup, values), 4);
    EXPECT_EQ(interpolate(25, dup, values), 2.5);
    EXPECT_EQ(interpolate(35, dup, values), 4.5);
}

TEST(RulerTicks, WallClockOffsetsAcrossDaylightSavingChanges) {
    struct Case {
        const char* what;
        WallTime end;
        double end_instant;
        // Expected T(i) minus the end's own instant.
        std::array<double, 9> offsets;
    };
    const Case cases[] = {
        {"summer, no change nearby", wall(2024, 6, 15, 12, 0), utc(2024, 6, 15, 10, 0),
         {-365 * kDay, -30 * kDay, -kDay, -kHour, 0, kHour, kDay, 30 * kDay, 365 * kDay}},
        {"noon after the forward change: -1d is 23 h back", wall(2024, 3, 31, 12, 0), utc(2024, 3, 31, 10, 0),
         {-365 * kDay, -30 * kDay + kHour, -23 * kHour, -kHour, 0, kHour, kDay, 30 * kDay, 365 * kDay}},
        {"03:30 after the forward change: -1h falls in the gap, read before it", wall(2024, 3, 31, 3, 30),
         utc(2024, 3, 31, 1, 30),
         {-365 * kDay, -30 * kDay + kHour, -23 * kHour, 0, 0, kHour, kDay, 30 * kDay, 365 * kDay}},
        {"noon after the backward change: -1d is 25 h back", wall(2024, 10, 27, 12, 0), utc(2024, 10, 27, 11, 0),
         {-365 * kDay - kHour, -30 * kDay - kHour, -25 * kHour, -kHour, 0, kHour, kDay, 30 * kDay, 365 * kDay}},
        {"02:30 first pass: +1h is 2 h on", wall(2024, 10, 27, 2, 30), utc(2024, 10, 27, 0, 30),
         {-365 * kDay, -30 * kDay, -kDay, -kHour, 0, 2 * kHour, kDay + kHour, 30 * kDay + kHour,
          365 * kDay + kHour}},
        {"02:30 second pass: even the 0 tick is the first pass", wall(2024, 10, 27, 2, 30, 0, 0, true),
         utc(2024, 10, 27, 1, 30),
         {-365 * kDay - kHour, -30 * kDay - kHour, -kDay - kHour, -2 * kHour, -kHour, kHour, kDay, 30 * kDay,
          365 * kDay}},
        {"03:30 after the backward change: -1h is 2 h back", wall(2024, 10, 27, 3, 30), utc(2024, 10, 27, 2, 30),
         {-365 * kDay - kHour, -30 * kDay - kHour, -kDay - kHour, -2 * kHour, 0, kHour, kDay, 30 * kDay,
          365 * kDay}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(epoch_of(c.end), c.end_instant);
        const Keys t = tick_instants(c.end);
        for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(t[i] - c.end_instant, c.offsets[i]) << "row " << i;
        for (std::size_t i = 1; i < 9; ++i) EXPECT_LE(t[i - 1], t[i]);
    }
}

TEST(RulerMapping, PositionToTime) {
    const WallTime end = wall(2024, 6, 15, 12, 0, 0, 250000);
    struct Case {
        double p;
        WallTime expected;
    };
    const Case cases[] = {
        {0, wall(2023, 6, 16, 12, 0, 0, 250000)},   {60, wall(2023, 6, 16, 12, 0, 0, 250000)},
        {120, wall(2024, 5, 16, 12, 0, 0, 250000)}, {350, wall(2024, 6, 15, 11, 0, 0, 250000)},
        {425, wall(2024, 6, 15, 11, 30, 0, 250000)}, {500, end},
        {501, wall(2024, 6, 15, 12, 0, 24, 250000)},
        // +1h plus 130/150 of the 23 hours to +1d
        {780, wall(2024, 6, 16, 8, 56, 0, 250000)},
        {940, wall(2025, 6, 15, 12, 0, 0, 250000)}, {1000, wall(2025, 6, 15, 12, 0, 0, 250000)},
    };
    for (const auto& c : cases) EXPECT_EQ(slider_to_time(c.p, end), c.expected) << c.p;

    // In the second pass of the repeated hour the centre maps to the first
    // pass, one hour earlier.
    EXPECT_EQ(slider_to_time(500, wall(2024, 10, 27, 2, 30, 0, 0, true)), wall(2024, 10, 27, 2, 30));
    // A position that lands in the second pass comes back marked as such.
    const WallTime second = slider_to_time(575, wall(2024, 10, 27, 2, 30));
    EXPECT_EQ(second, wall(2024, 10, 27, 2, 30, 0, 0, true));
    EXPECT_EQ(epoch_of(second), utc(2024, 10, 27, 1, 30));
    // Between the gap's -1h tick and the centre every position is the end.
    EXPECT_EQ(slider_to_time(425, wall(2024, 3, 31, 3, 30)), wall(2024, 3, 31, 3, 30));
}

TEST(RulerMapping, TimeToPosition) {
    const WallTime end = wall(2024, 6, 15, 12, 0);
    const double e = utc(2024, 6, 15, 10, 0);
    struct Case {
        double now, expected;
    };
    const Case cases[] = {
        {e, 500},
        {e + 1800, 575},
        {e - 1800, 425},
        {e + kDay, 800},
        {e + kHour + 23 * kHour * 130 / 150, 780},
        {e - 2 * 365 * kDay, 60},
        {e - 365 * kDay, 60},
        {e + 365 * kDay, 940},
        {e + 2 * 365 * kDay, 940},
    };
    for (const auto& c : cases) EXPECT_NEAR(time_to_slider(c.now, end), c.expected, 1e-9) << c.now - e;

    // Now on the end's instant just after the forward change, where the -1h
    // and 0 ticks coincide: the centre.
    EXPECT_EQ(time_to_slider(utc(2024, 3, 31, 1, 30), wall(2024, 3, 31, 3, 30)), 500);
    // In the repeated hour the scale runs from the first pass: the second
    // pass of 02:30 lies halfway from 0 to +1h (two hours apart).
    EXPECT_EQ(time_to_slider(utc(2024, 10, 27, 1, 30), wall(2024, 10, 27, 2, 30)), 575);
}

TEST(RulerMapping, DatesBeyondTheCalendarThrow) {
    EXPECT_THROW(tick_instants(wall(9999, 6, 1, 0, 0)), std::out_of_range);
    EXPECT_THROW(tick_instants(wall(1, 6, 1, 0, 0)), std::out_of_range);
}

TEST(RulerPress, ValueOfAPixel) {
    struct Case {
        int px, width, minimum, maximum, expected;
    };
    const Case cases[] = {
        {100, 400, 0, 1000, 250}, {399, 400, 0, 1000, 997}, {0, 400, 0, 1000, 0},    {200, 400, 0, 1000, 500},
        {179, 180, 0, 1000, 994}, {1, 3, 0, 1000, 333},     {2, 3, 0, 1000, 666},    {1, 3, 100, 200, 133},
        {-3, 400, 0, 1000, -7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(press_value(c.px, c.width, c.minimum, c.maximum), c.expected) << c.px << " of " << c.width;
}

TEST(RulerPaintGeometry, IntegerArithmeticInItsOrder) {
    struct Height {
        int h, top;
    };
    for (const auto& c : {Height{60, 20}, Height{40, 10}, Height{41, 10}, Height{61, 20}})
        EXPECT_EQ(groove_top(c.h), c.top) << c.h;

    struct Split {
        int width;
        double split;
        int expected;
    };
    const Split splits[] = {
        {300, 500, 150}, {180, 350, 63}, {300, 512.3, 153}, {300, 60, 18}, {300, 940, 282}, {1000, 575.9, 575},
    };
    for (const auto& c : splits) EXPECT_EQ(split_width(c.width, c.split), c.expected) << c.width << " " << c.split;

    // Division first: 350 / 1000 * 180 lies just below 63.
    EXPECT_EQ(position_x(350, 1000, 180), 62);
    const int ticks300[] = {18, 36, 60, 105, 150, 195, 240, 264, 282};
    for (std::size_t i = 0; i < SCALE.size(); ++i) EXPECT_EQ(position_x(SCALE[i].slide_pos, 1000, 300), ticks300[i]);
    EXPECT_EQ(position_x(0, 1000, 300), 0);
    EXPECT_EQ(position_x(1000, 1000, 300), 300);
}

TEST(RulerWholeSeconds, DropTheFractionTowardZero) {
    EXPECT_EQ(whole_seconds(wall(2024, 6, 15, 12, 0, 5, 999999)), static_cast<std::int64_t>(utc(2024, 6, 15, 10, 0, 5)));
    EXPECT_EQ(whole_seconds(wall(1969, 12, 31, 23, 59, 59, 500000)), -3600);  // -3600.5: Berlin is UTC+1
}
