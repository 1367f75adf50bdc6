/*
 * Checks the edge rule's pure decisions and that the rule is installed in plotkit once the library
 * is linked. tick_drawn keeps ticks on or within 1e-9 of the range ends, label_left gives a
 * label's new left edge or nothing when the label is left out, and place_label applies that to a
 * rectangle. A further case calls _apply again to show that a repeat call logs nothing and keeps
 * the flag set. The last case builds a real PlotWidget and checks that a time axis draws both edge
 * labels whole and flush with its ends.
 */
#include <plotara/axisEdgeFix.h>
#include "logcapture.h"
#include <plotkit/plotkit.h>

#include <gtest/gtest.h>

#include <optional>

using namespace plotara::axisEdgeFix;

namespace {

struct TickCase {
    const char* what;
    double p, pMin, pMax;
    bool drawn;
};

// The tolerance lies between 1e-9 and 2e-9: a tick that far outside a bound is still drawn at the
// first distance but not at the second.
TEST(AxisEdgeRule, TickSelection) {
    const TickCase cases[] = {
        {"exactly on pMin", 10.0, 10.0, 500.0, true},
        {"exactly on pMax", 500.0, 10.0, 500.0, true},
        {"inside", 250.0, 10.0, 500.0, true},
        {"1e-9 before pMin", 10.0 - 1e-9, 10.0, 500.0, true},
        {"1e-9 after pMax", 500.0 + 1e-9, 10.0, 500.0, true},
        {"2e-9 before pMin", 10.0 - 2e-9, 10.0, 500.0, false},
        {"2e-9 after pMax", 500.0 + 2e-9, 10.0, 500.0, false},
        {"far outside", 600.0, 10.0, 500.0, false},
        {"range of one point", 42.0, 42.0, 42.0, true},
    };
    for (const auto& c : cases) EXPECT_EQ(tick_drawn(c.p, c.pMin, c.pMax), c.drawn) << c.what;
}

struct LabelCase {
    const char* what;
    double left, width, axisLeft, axisRight;
    // nullopt means the label is left out.
    std::optional<double> placed;
};

TEST(AxisEdgeRule, LabelPlacement) {
    // Worked example: a 50 wide label at 575 ends at 625, past 600, so its left edge becomes 600 -
    // 50 = 550; an 800 wide label at 0 sticks out on the right only, so its right edge goes to 600
    // and its left to -200.
    const LabelCase cases[] = {
        {"inside: not moved", 100, 50, 0, 600, 100},
        {"sticks out left: flush left", -25, 50, 0, 600, 0},
        {"sticks out right: flush right", 575, 50, 0, 600, 550},
        {"right edge exactly on the end: not moved", 550, 50, 0, 600, 550},
        {"wider than the axis, out past both ends: flush left", -100, 800, 0, 600, 0},
        {"wider than the axis, out past the right end only: flush right", 0, 800, 0, 600, -200},
        {"wider than the axis, out past the left end only: flush left", -300, 800, 0, 600, 0},
        {"wholly left of the axis: moved in", -200, 50, 0, 600, 0},
        {"wholly right of the axis: moved in", 700, 50, 0, 600, 550},
        {"width 0 on the left end: left out", 0, 0, 0, 600, std::nullopt},
        {"width 0 on the right end: left out", 600, 0, 0, 600, std::nullopt},
        {"width 0 beyond the end: left out", 650, 0, 0, 600, std::nullopt},
        {"width 0 inside: drawn", 300, 0, 0, 600, 300},
        {"axis without width: left out", 10, 30, 20, 20, std::nullopt},
        {"width 0 on an axis without width: left out", 20, 0, 20, 20, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(label_left(c.left, c.width, c.axisLeft, c.axisRight), c.placed) << c.what;

    // on rectangles only the horizontal placement changes, whatever the height
    const auto placed = place_label(QRectF(-10, 400, 40, 900), QRectF(0, 300, 600, 30));
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(*placed, QRectF(0, 400, 40, 900));
}

TEST(AxisEdgeRule, InForceOnceLoadedAndAppliedOnlyOnce) {
    EXPECT_TRUE(_PATCHED);
    // Compares function pointers: the rule in force uses this library's own tick_drawn.
    EXPECT_EQ(plotkit::tickPlacementRule().tickDrawn, &tick_drawn);
    plotara::test::LogCapture capture;
    // A second apply must neither log nor clear the flag.
    _apply();
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_TRUE(_PATCHED);
}

// The time axis as the trend plot sets it up: seven ticks from the first to
// the last sample time, over exactly that range.
TEST(AxisEdgeRule, TimeAxisShowsBothEdgeLabelsWhole) {
    plotkit::PlotWidget w;
    w.resize(900, 400);
    auto* pi = w.getPlotItem();
    pi->setContentsMargins(0, 20, 0, 0);
    auto* bottom = pi->getAxis("bottom");
    const QFontMetrics fm(bottom->tickFont());
    // Room for two text lines, as each label holds a time and a date.
    bottom->setFixedHeight(2 * fm.height() + 8);
    const double first = 1700000000, last = 1700000300;
    pi->setXRange(first, last);
    QVector<plotkit::Tick> ticks;
    for (int i = 0; i < 7; ++i)
        ticks.push_back({i < 6 ? first + i * (last - first) / 6 : last, QStringLiteral("12:00:00\n2023-11-14")});
    bottom->setTicks({ticks, {}});
    // value axis: grid ticks at 0..100 with hidden values
    auto* left = pi->getAxis("left");
    QVector<plotkit::Tick> yt;
    for (int v = 0; v <= 100; v += 20) yt.push_back({double(v), QString::number(v)});
    left->setTicks({yt, {}});
    // Values are hidden, but the tick positions still lay out for the grid lines.
    left->setShowValues(false);
    w.getViewBox()->setYRange(0, 100);

    const QRectF axis = bottom->sceneBoundingRect();
    const auto drawn = bottom->layoutTicks();
    ASSERT_EQ(drawn.size(), 7);
    for (const auto& d : drawn) EXPECT_TRUE(d.labelShown);
    // Exact equality: the edge labels sit flush on the axis ends rather than being clipped or
    // dropped.
    EXPECT_EQ(drawn.front().labelRect.left(), axis.left());
    EXPECT_EQ(drawn.back().labelRect.right(), axis.right());
    // Inner labels stay centred on their own tick.
    for (int i = 1; i < 6; ++i) EXPECT_DOUBLE_EQ(drawn[i].labelRect.center().x(), drawn[i].pos);

    const auto ydrawn = left->layoutTicks();
    ASSERT_EQ(ydrawn.size(), 6);  // grid lines at 0 and 100 stay
    // Value 0 maps to the bottom of the view box and 100 to its top, so the edge ticks land
    // exactly on its bounds.
    EXPECT_EQ(ydrawn.front().pos, w.getViewBox()->sceneBoundingRect().bottom());
    EXPECT_EQ(ydrawn.back().pos, w.getViewBox()->sceneBoundingRect().top());
    for (const auto& d : ydrawn) EXPECT_FALSE(d.labelShown);
}

}  // namespace
