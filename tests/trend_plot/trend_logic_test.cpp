// The trend plot's computations checked by numbers: scaling, time ticks,
// value scale texts, cursor lookup, wheel steps, zoom time, label placement,
// hover distance and row colours.
#include <plotara/trendPlot2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace plotara;
using namespace plotara::trend;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

}  // namespace

// scale_value maps lower to 0 and upper to 100 on a straight line, then turns anything below lower
// into -1 and anything above upper into 101; for example 50 in 0..200 gives 50 / 200 * 100 = 25,
// while 250 gives 101.
TEST(Scaling, ByRowLimits) {
    struct Case {
        double v, lower, upper, scaled;
    };
    const Case cases[] = {
        {10, 10, 20, 0},      {20, 10, 20, 100},  {15, 10, 20, 50},  {9.99, 10, 20, -1},
        {20.01, 10, 20, 101}, {inf, 10, 20, 101}, {-inf, 10, 20, -1}, {50, 0, 200, 25},
        {200, 0, 200, 100},   {250, 0, 200, 101}, {-3, 0, 200, -1},  {0, 0, 200, 0},
        // equal limits: no division, the limit itself is the top
        {5, 5, 5, 100},       {6, 5, 5, 101},     {4, 5, 5, -1},
        // reversed limits: above upper is above, everything else below
        {30, 20, 10, 101},    {15, 20, 10, 101},  {10, 20, 10, -1},   {5, 20, 10, -1},
    };
    // Each case must match exactly; the message names the value and the limits of a failing case.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(scale_value(c.v, c.lower, c.upper), c.scaled) << c.v << " in " << c.lower << ".." << c.upper;
    // A NaN value or a NaN limit gives NaN rather than a clamped -1 or 101.
    EXPECT_TRUE(std::isnan(scale_value(std::nan(""), 10, 20)));
    EXPECT_TRUE(std::isnan(scale_value(15, std::nan(""), 20)));

    // float32 columns are widened exactly before the comparison
    FloatMatrix m(3, 2, std::vector<float>{0.1f, 1, 0.2f, 2, kNaN32, 3});
    // The matrix is filled row by row, so column 1 holds 1, 2, 3 and column 0 holds 0.1f, 0.2f,
    // NaN; over 0..4 column 1 gives 1 / 4 * 100 = 25 and 3 / 4 * 100 = 75.
    auto shared = std::make_shared<const FloatMatrix>(std::move(m));
    const QVector<double> y = scale_column(ColumnView(shared, 1), 0, 4);
    ASSERT_EQ(y.size(), 3);
    EXPECT_DOUBLE_EQ(y[0], 25);
    EXPECT_DOUBLE_EQ(y[2], 75);
    const QVector<double> y0 = scale_column(ColumnView(shared, 0), 0, 1);
    // The expected value is 100 times the double nearest to 0.1f, which is a little above 10, so a
    // column that went through decimal text or stayed in float would not match exactly.
    EXPECT_DOUBLE_EQ(y0[0], 100.0 * static_cast<double>(0.1f));
    EXPECT_TRUE(std::isnan(y0[2]));
}

TEST(TimeTicks, SevenTicksOverTheWindow) {
    // 2024-03-05 14:00:00 UTC
    const std::int64_t t0 = 1709647200;
    // first and last come from the window's first and last times; the now of 0 plays no part while
    // the window holds samples.
    const TimeTicks t = time_ticks(TimeVec{t0, t0 + 100, t0 + 300}, 0);
    EXPECT_EQ(t.first, t0);
    EXPECT_EQ(t.last, t0 + 300);
    ASSERT_EQ(t.ticks.size(), 7);
    // The 300 s span split into six steps gives a tick every 50 s, from t0 to t0 + 300.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(t.ticks[i].value, t0 + 50.0 * i);
    // Each tick text is the time of day, a line break, then the date.
    EXPECT_EQ(t.ticks[0].text, "14:00:00\n2024-03-05");
    EXPECT_EQ(t.ticks[6].text, "14:05:00\n2024-03-05");
}

TEST(TimeTicks, EmptyWindowShowsThousandSecondsBeforeNow) {
    const std::int64_t now = 1709647200;
    // With no samples the span runs from now - 1000 to now - 1, i.e. 999 s, so the step is 999 / 6
    // = 166.5 s.
    const TimeTicks t = time_ticks(TimeVec{}, now);
    EXPECT_EQ(t.first, now - 1000);
    EXPECT_EQ(t.last, now - 1);
    EXPECT_DOUBLE_EQ(t.ticks[1].value - t.ticks[0].value, 166.5);
    // 13:43:20 + 166.5 s = 13:46:06.5 shows without its fraction
    EXPECT_EQ(t.ticks[1].text, "13:46:06\n2024-03-05");
    // The last tick lands exactly on last, with no rounding left over from the steps.
    EXPECT_EQ(t.ticks[6].value, now - 1);
}

TEST(TimeTicks, SingleSampleGivesSevenEqualTicks) {
    // A single sample gives first equal to last and a zero step, so all seven ticks share its time
    // and text.
    const TimeTicks t = time_ticks(TimeVec{1709647200}, 0);
    EXPECT_EQ(t.first, t.last);
    for (const auto& tick : t.ticks) {
        EXPECT_EQ(tick.value, 1709647200.0);
        EXPECT_EQ(tick.text, "14:00:00\n2024-03-05");
    }
}

// Six labels run from lower to upper in steps of a fifth of the span; the decimals come from the
// span, and 12.5 / 5 = 2.5 shows the half-to-even rounding: 2.5 shows as 2, 7.5 as 8 and 12.5 as
// 12.
TEST(ValueLabels, DecimalsBySpanAndHalfToEven) {
    struct Case {
        double lower, upper;
        std::array<const char*, 6> texts;
    };
    // Spans of 10 and up give no decimals, 1 up to 10 one, 0.1 up to 1 two, 0.01 up to 0.1 three,
    // and below 0.01, including the zero span of 3..3, four; reversed limits count down.
    const Case cases[] = {
        {0, 100, {"0", "20", "40", "60", "80", "100"}},
        {0, 1, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
        {0, 0.05, {"0.000", "0.010", "0.020", "0.030", "0.040", "0.050"}},
        {0, 10, {"0", "2", "4", "6", "8", "10"}},
        {0, 0.01, {"0.000", "0.002", "0.004", "0.006", "0.008", "0.010"}},
        {0, 0.005, {"0.0000", "0.0010", "0.0020", "0.0030", "0.0040", "0.0050"}},
        {0, 0.5, {"0.00", "0.10", "0.20", "0.30", "0.40", "0.50"}},
        {0, 12.5, {"0", "2", "5", "8", "10", "12"}},
        {-5, 5, {"-5", "-3", "-1", "1", "3", "5"}},
        {3, 3, {"3.0000", "3.0000", "3.0000", "3.0000", "3.0000", "3.0000"}},
        {100, 0, {"100", "80", "60", "40", "20", "0"}},
        {-0.4, 0, {"-0.40", "-0.32", "-0.24", "-0.16", "-0.08", "0.00"}},
    };
    for (const auto& c : cases) {
        const auto texts = value_label_texts(c.lower, c.upper);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(texts[i], c.texts[i]) << c.lower << ".." << c.upper << " label " << i;
    }
    // NaN gives no decimals; the other calls pin the edges just under 0.01, 0.1, 1 and 10.
    EXPECT_EQ(value_label_decimals(std::nan("")), 0);
    EXPECT_EQ(value_label_decimals(0.00999), 4);
    EXPECT_EQ(value_label_decimals(0.0999), 3);
    EXPECT_EQ(value_label_decimals(0.999), 2);
    EXPECT_EQ(value_label_decimals(9.99), 1);
}

// cursor_index gives the first sample at or after the time, so 600.5 picks 660; a time before the
// first sample, after the last one, on an empty window or NaN gives an empty result.
TEST(Cursor, LookupWindowEndsAndBetweenSamples) {
    const TimeVec minutes{600, 660, 720};
    EXPECT_EQ(cursor_index(minutes, 600), 0u);
    EXPECT_EQ(cursor_index(minutes, 720), 2u);
    EXPECT_EQ(cursor_index(minutes, 600.5), 1u);
    EXPECT_EQ(cursor_index(minutes, 660), 1u);
    EXPECT_FALSE(cursor_index(minutes, 599.999));
    EXPECT_FALSE(cursor_index(minutes, 720.001));
    EXPECT_FALSE(cursor_index(TimeVec{}, 600));
    EXPECT_EQ(cursor_index(TimeVec{5}, 5), 0u);
    EXPECT_FALSE(cursor_index(TimeVec{5}, 5.001));
    EXPECT_FALSE(cursor_index(minutes, std::nan("")));
}

TEST(Cursor, WheelStepZoomTimeAndLabelEdge) {
    // Only sec, min, hour and day count, matched case-insensitively; any other text, empty
    // included, steps one second.
    EXPECT_EQ(time_step_for_unit("sec"), 1);
    EXPECT_EQ(time_step_for_unit("MIN"), 60);
    EXPECT_EQ(time_step_for_unit("Hour"), 3600);
    EXPECT_EQ(time_step_for_unit("day"), 86400);
    EXPECT_EQ(time_step_for_unit("week"), 1);
    EXPECT_EQ(time_step_for_unit(""), 1);

    // zoom_cursor_time drops the fraction and adds one second, so 200.0 and 200.9 both give 201;
    // NaN counts as 0 and gives 1.
    EXPECT_EQ(zoom_cursor_time(1709647200.0), 1709647201);
    EXPECT_EQ(zoom_cursor_time(1709647200.9), 1709647201);
    EXPECT_EQ(zoom_cursor_time(4102444800.5), 4102444801);  // past 2^31: 64-bit
    EXPECT_EQ(zoom_cursor_time(std::nan("")), 1);

    // label_left_edge centres the label on the line at x - width / 2, unless that would leave the
    // plot: if it would start left of 0 it starts at the line, and if it would end past the right
    // edge it ends at the line.
    EXPECT_EQ(label_left_edge(10, 800, 120), 10);    // near the left edge: starts at the line
    EXPECT_EQ(label_left_edge(790, 800, 120), 670);  // near the right edge: ends at the line
    EXPECT_EQ(label_left_edge(400, 800, 120), 340);  // centred
    // 400.7 - 121 / 2 = 340.2, and the edge is cut to the whole pixel 340.
    EXPECT_EQ(label_left_edge(400.7, 800, 121), 340); // 340.2 truncated
    // 60 - 120 / 2 = 0 does not fall below zero, so the label stays centred.
    EXPECT_EQ(label_left_edge(60, 800, 120), 0);     // exactly half a label: centred
}

TEST(Hover, DistanceToNearbySamplesOnly) {
    const QVector<double> x{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    QVector<double> y(13, 50.0);
    // 1 px per unit on both axes: the pointer 9 px above sample 6
    EXPECT_DOUBLE_EQ(hover_distance(x, y, 6, 59, 1, 1), 9.0);
    EXPECT_DOUBLE_EQ(hover_distance(x, y, 6, 59.01, 1, 1), 9.01);
    // Only samples within four indexes count: sample 1 lies on the pointer,
    // but the pointer time is 10 and samples 6..12 are measured.
    QVector<double> spike(13, 0.0);
    spike[1] = 50;
    // The pointer time 10 selects samples 6 to 12 (10 ± 4, cut at the last index); all of them are
    // 0, so the distance is the 50 units between pointer and curve, not the near-zero distance to
    // sample 1.
    EXPECT_DOUBLE_EQ(hover_distance(x, spike, 10, 50, 0.001, 1), 50.0 - 0.0);
    // outside the samples' times: not measured, however close
    EXPECT_TRUE(std::isnan(hover_distance(x, y, -0.01, 50, 1, 1)));
    EXPECT_TRUE(std::isnan(hover_distance(x, y, 12.01, 50, 1, 1)));
    EXPECT_DOUBLE_EQ(hover_distance(x, y, 12, 50, 1, 1), 0.0);
    // NaN samples are skipped; only NaN nearby is not measured
    QVector<double> gaps(13, std::nan(""));
    EXPECT_TRUE(std::isnan(hover_distance(x, gaps, 6, 50, 1, 1)));
    gaps[9] = 50;
    // Sample 9 lies within four indexes of 6, three pixels to the right on the pointer's value, so
    // the distance is 3.
    EXPECT_DOUBLE_EQ(hover_distance(x, gaps, 6, 50, 1, 1), 3.0);
    EXPECT_TRUE(std::isnan(hover_distance({}, {}, 0, 0, 1, 1)));
}

TEST(RowColour, InvalidTextFallsBackToPalette) {
    // A colour text that parses is used as it stands.
    table_data_global.tableData[3].Color = "#123456";
    EXPECT_EQ(row_color(3), QColor("#123456"));
    table_data_global.tableData[3].Color = "not a colour";
    // Text that does not parse and empty text both fall back to the palette; rows 3 and 13 get the
    // same palette colour.
    EXPECT_EQ(row_color(3), QColor("#d62728"));
    table_data_global.tableData[13].Color = "";
    EXPECT_EQ(row_color(13), QColor("#d62728"));
}
