// GraphWidget headless: construction, redraws and their guard, ticks and
// value labels, cursor, wheel and press, hover, context menu and themes.
#include <platform/darkstyle.h>
#include <platform/dialogs.h>
#include <plotara/exec_shim.h>
#include <plotara/hoverPanel.h>
#include <plotara/trendPlot2.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace plotara;

// Lets QSignalSpy store the cursor values signal's argument and lets the tests read it back with
// value<QVector<double>>(); SetUp registers the type at run time.
Q_DECLARE_METATYPE(QVector<double>)

namespace {

// 2024-03-05 14:00:00 UTC
constexpr std::int64_t kT0 = 1709647200;

// Loads a window of `n` samples `step` seconds apart into the shared graph
// data; column c holds tag 100 + c with the value c * 1000 + i at sample i.
void load_window(std::size_t n, std::int64_t step = 1, std::size_t tags = 3, const QString& unit = "sec") {
    // With n = 300 and step 1 the times are kT0..kT0 + 299, and tag 101 in column 1 holds
    // 1000..1299.
    TimeVec t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = kT0 + static_cast<std::int64_t>(i) * step;
    FloatMatrix m(n, tags);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < tags; ++c) m.at(i, c) = static_cast<float>(c * 1000 + i);
    graph_data_global.address.clear();
    for (std::size_t c = 0; c < tags; ++c) graph_data_global.address[100 + static_cast<int>(c)] = static_cast<int>(c);
    graph_data_global.time_array = std::make_shared<const TimeVec>(std::move(t));
    graph_data_global.data_array = std::make_shared<const FloatMatrix>(std::move(m));
    // The unit sets the wheel step, for example "MIN" gives 60 s.
    graph_data_global.sample_unit = unit;
}

// Gives a table row a tag id, a name and its scale limits, 0..100 unless told otherwise.
void set_row(int row, int dbid, const QString& name, double lower = 0, double upper = 100) {
    TableDatum& r = table_data_global.tableData[static_cast<std::size_t>(row)];
    r.DBID = dbid;
    r.TagName = name;
    r.LowerLimit = lower;
    r.UpperLimit = upper;
}

class GraphWidgetTest : public ::testing::Test {
protected:
    // Each test gets a new widget at 1000 x 600 px, so view sizes and pixel positions start out
    // the same.
    void SetUp() override {
        qRegisterMetaType<QVector<double>>();
        w = std::make_unique<GraphWidget>();
        w->resize(1000, 600);
    }
    // The widget goes first, then the menu runner and the application style sheet are reset so a
    // dark theme or a stubbed menu does not reach the next test.
    void TearDown() override {
        w.reset();
        set_menu_runner({});
        clear_app_style();
    }
    // Turns a view point (time, scaled 0..100 value) into widget pixels, for aiming mouse events
    // and hover checks.
    QPoint pixel_of(double x, double y) const {
        return w->getViewBox()->mapViewToDevice(QPointF(x, y)).toPoint();
    }
    std::unique_ptr<GraphWidget> w;
};

TEST_F(GraphWidgetTest, ConstructionState) {
    const auto now = QDateTime::currentSecsSinceEpoch();
    // A new widget puts its cursor on a whole second, 5 to 7 s before now.
    EXPECT_EQ(w->v_line->value(), std::floor(w->v_line->value()));
    EXPECT_LE(w->v_line->value(), now - 5);
    EXPECT_GE(w->v_line->value(), now - 7);
    EXPECT_TRUE(w->cursor_window->isHidden());
    EXPECT_EQ(w->cursor_window->pos(), QPoint(60, 20));
    EXPECT_EQ(w->pdi_list.size(), MAXLINE);
    for (auto* c : w->pdi_list) EXPECT_TRUE(c->xData().isEmpty());
    ASSERT_EQ(w->y_axis_text_items.size(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(w->y_axis_text_items[i]->text().isEmpty());
        // The six value labels sit at 0, 20, ..., 100; the one at 0 is anchored by its bottom-left
        // corner and the rest by their top-left corners.
        EXPECT_EQ(w->y_axis_text_items[i]->pos().y(), 20.0 * i);
        EXPECT_EQ(w->y_axis_text_items[i]->anchor(), i == 0 ? QPointF(0, 1) : QPointF(0, 0));
    }
    const auto range = w->getViewBox()->viewRange();
    EXPECT_EQ(range.y, std::make_pair(0.0, 100.0));
    // A tolerance of 0 asks for exactly 999 s, the span of an empty window (now - 1000 to now -
    // 1).
    EXPECT_NEAR(range.x.second - range.x.first, 999, 0);
    EXPECT_FALSE(w->getPlotItem()->getAxis("left")->showValues());
    EXPECT_FALSE(w->getViewBox()->mouseEnabledX());
    EXPECT_FALSE(w->getViewBox()->mouseEnabledY());
    EXPECT_FALSE(w->label->text().isEmpty());
    EXPECT_TRUE(w->light_action->isChecked());
    EXPECT_FALSE(w->dark_action->isChecked());
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_EQ(w->background(), QColor("#eaeaea"));
}

// Pens are made from each row's Show, LineWidth and Color at construction; a colour text that does
// not parse gives that row's palette entry.
TEST(GraphWidgetPens, RowSettingsAtConstruction) {
    table_data_global.tableData[4].Show = false;
    table_data_global.tableData[5].LineWidth = 3;
    table_data_global.tableData[6].Color = "bogus";
    GraphWidget w;
    EXPECT_FALSE(w.pdi_list[4]->isVisible());
    EXPECT_TRUE(w.pdi_list[5]->isVisible());
    EXPECT_EQ(w.pdi_list[5]->pen().width(), 3);
    EXPECT_EQ(w.pdi_list[6]->pen().color(), QColor(LINE_COLORS[6]));
}

TEST_F(GraphWidgetTest, FullRedrawScalesCurvesAndPublishesCursor) {
    // Sample 50 gives 50 / 200 * 100 = 25, and sample 250 is above 200, so 101.
    set_row(0, 100, "A", 0, 200);   // values 0..299
    // Column 2 holds 2000..2299, so sample 0 gives 0 and sample 150 (2150) is above the limit,
    // 101.
    set_row(2, 102, "C", 2000, 2100);
    set_row(5, 555, "missing");
    load_window(300);
    QSignalSpy spy(w.get(), &GraphWidget::cursorValueChangedSignal);
    w->on_graph_data_ready();
    EXPECT_FALSE(w->_drawing);

    ASSERT_EQ(w->pdi_list[0]->xData().size(), 300);
    EXPECT_EQ(w->pdi_list[0]->xData().front(), kT0);
    EXPECT_DOUBLE_EQ(w->pdi_list[0]->yData()[50], 25);
    EXPECT_DOUBLE_EQ(w->pdi_list[0]->yData()[250], 101);
    EXPECT_DOUBLE_EQ(w->pdi_list[2]->yData()[0], 0);
    EXPECT_DOUBLE_EQ(w->pdi_list[2]->yData()[150], 101);
    // A row without a loaded tag, like row 5 with tag 555, gets no points.
    EXPECT_TRUE(w->pdi_list[1]->xData().isEmpty());
    EXPECT_TRUE(w->pdi_list[5]->xData().isEmpty());

    const auto range = w->getViewBox()->viewRange();
    // The view's time range is exactly the first and last samples, kT0 to kT0 + 299.
    EXPECT_EQ(range.x, std::make_pair(double(kT0), double(kT0 + 299)));
    const auto ticks = w->getPlotItem()->getAxis("bottom")->ticks();
    // The bottom axis gets two tick levels: seven major ticks ending on the last sample, and no
    // minor ticks.
    ASSERT_EQ(ticks.size(), 2);
    ASSERT_EQ(ticks[0].size(), 7);
    EXPECT_TRUE(ticks[1].isEmpty());
    EXPECT_EQ(ticks[0][6].value, kT0 + 299);

    // the cursor stood at "now", after the window: pulled to the last sample
    // (the move itself publishes, then the redraw publishes again)
    EXPECT_EQ(w->v_line->value(), kT0 + 299);
    ASSERT_EQ(spy.count(), 2);
    const auto values = spy.back()[0].value<QVector<double>>();
    ASSERT_EQ(values.size(), MAXLINE);
    // The published values are the raw samples at the cursor, tag 100's 299 and tag 102's 2299;
    // rows without a column publish NaN.
    EXPECT_EQ(values[0], 299);  // raw, not scaled
    EXPECT_EQ(values[2], 2299);
    EXPECT_TRUE(std::isnan(values[1]));
    EXPECT_TRUE(std::isnan(values[5]));
    // The label shows the cursor time; kT0 + 299 s is 14:04:59.
    EXPECT_EQ(w->label->text(), "2024-03-05 14:04:59");
    EXPECT_EQ(w->label->y(), 1);
}

// After one good redraw, an empty window changes no curve, no cursor, no view range and sends no
// signal, through either redraw method; the next non-empty window draws again.
TEST_F(GraphWidgetTest, EmptyWindowChangesNothing) {
    set_row(0, 100, "A");
    load_window(10);
    w->on_graph_data_ready();
    load_window(0);
    const double cursor = w->v_line->value();
    const auto range = w->getViewBox()->viewRange();
    QSignalSpy spy(w.get(), &GraphWidget::cursorValueChangedSignal);
    w->on_graph_data_ready();
    w->update_single_plot(0);
    EXPECT_FALSE(w->_drawing);
    EXPECT_EQ(w->pdi_list[0]->xData().size(), 10);
    EXPECT_EQ(w->v_line->value(), cursor);
    EXPECT_EQ(w->getViewBox()->viewRange().x, range.x);
    EXPECT_EQ(spy.count(), 0);
    load_window(5);
    w->on_graph_data_ready();
    EXPECT_EQ(w->pdi_list[0]->xData().size(), 5);
}

TEST_F(GraphWidgetTest, BurstDuringRedrawGivesOneMoreRedraw) {
    set_row(0, 100, "A");
    load_window(20);
    // every full redraw gives curve 0 its data once
    const auto redraws = [&] { return w->pdi_list[0]->dataRevision(); };
    // Curve 0's data revision before the first redraw counts the redraws from here.
    const auto before = redraws();
    bool drawing_seen = false;
    bool burst_sent = false;
    // The handler runs once, on the first cursor signal, which the redraw sends while _drawing is
    // set, and asks for three more redraws in a row from inside it.
    QObject::connect(w.get(), &GraphWidget::cursorValueChangedSignal, [&] {
        if (burst_sent) return;
        burst_sent = true;
        drawing_seen = w->_drawing;
        w->on_graph_data_ready();
        w->on_graph_data_ready();
        w->on_graph_data_ready();
    });
    w->on_graph_data_ready();
    EXPECT_TRUE(drawing_seen);
    // The three requests made during the redraw end up as one more redraw, and it only runs once
    // the event loop runs.
    EXPECT_EQ(redraws(), before + 1);  // the next one waits for the event loop
    EXPECT_FALSE(w->_pending);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(redraws(), before + 2);
    EXPECT_FALSE(w->_drawing);
    EXPECT_FALSE(w->_pending);
}

TEST_F(GraphWidgetTest, SingleSampleWindowShowsAroundIt) {
    set_row(0, 100, "A");
    load_window(1);
    QSignalSpy spy(w.get(), &GraphWidget::cursorValueChangedSignal);
    // A single sample makes the view's time range one point, kT0 to kT0.
    w->on_graph_data_ready();
    const auto range = w->getViewBox()->viewRange();
    EXPECT_EQ(range.x.first, kT0);
    EXPECT_EQ(range.x.second, kT0);
    // the sample is drawn inside the view, a second wide around it
    const QPointF px = w->getViewBox()->mapViewToDevice(QPointF(kT0, 50));
    EXPECT_TRUE(std::isfinite(px.x()));
    EXPECT_TRUE(w->getViewBox()->sceneBoundingRect().contains(px));
    EXPECT_EQ(w->v_line->value(), kT0);
    EXPECT_GE(spy.count(), 1);
    // The curve's only sample scales to 0 (value 0 in 0..100), far from the pointer at 50, so no
    // row is hovered.
    EXPECT_EQ(w->_find_hovered_row(px.toPoint()), -1);
    // Rendering works even though the widget was never shown.
    const QImage img = w->renderToImage();
    EXPECT_FALSE(img.isNull());
}

TEST_F(GraphWidgetTest, SingleRowRedrawAndPens) {
    set_row(1, 101, "B", 1000, 1100);
    load_window(100);
    w->on_graph_data_ready();
    // Sample 50 of tag 101 is 1050, halfway through 1000..1100.
    EXPECT_DOUBLE_EQ(w->pdi_list[1]->yData()[50], 50);
    table_data_global.tableData[1].UpperLimit = 1200;
    table_data_global.tableData[1].Show = false;
    // update_single_plot rescales just this row with the new limits, (1050 - 1000) / 200 * 100 =
    // 25, and takes on its Show flag.
    w->update_single_plot(1);
    EXPECT_DOUBLE_EQ(w->pdi_list[1]->yData()[50], 25);
    EXPECT_FALSE(w->pdi_list[1]->isVisible());
    table_data_global.tableData[1].Show = true;
    table_data_global.tableData[1].Color = "#00ff00";
    table_data_global.tableData[1].LineStyle = Qt::DashLine;
    // update_single_line_style shows the row again with its new colour and dash, and keeps its 100
    // points.
    w->update_single_line_style(1);
    EXPECT_TRUE(w->pdi_list[1]->isVisible());
    EXPECT_EQ(w->pdi_list[1]->yData().size(), 100);
    EXPECT_EQ(w->pdi_list[1]->pen().color(), QColor("#00ff00"));
    EXPECT_EQ(w->pdi_list[1]->pen().style(), Qt::DashLine);
    // out-of-range rows from a signal are ignored
    w->update_single_plot(MAXLINE);
    w->update_single_plot(-1);
    w->update_single_line_style(MAXLINE);
    w->on_selected_row_changed(MAXLINE + 3);
    EXPECT_EQ(w->selected_row, -1);
}

TEST_F(GraphWidgetTest, ValueLabelsFollowSelectedRow) {
    set_row(3, 100, "A", 0, 12.5);
    load_window(50);
    w->on_graph_data_ready();
    // Row 3's limits 0..12.5 give labels in steps of 2.5, rounded half to even.
    w->on_selected_row_changed(3);
    const char* expected[] = {"0", "2", "5", "8", "10", "12"};
    for (int i = 0; i < 6; ++i) {
        const auto* item = w->y_axis_text_items[i];
        EXPECT_EQ(item->text(), expected[i]);
        EXPECT_EQ(item->color(), QColor(LINE_COLORS[3]));
        // Each label sits at the view's left edge, kT0, at 0, 20, ..., 100, in the row's palette
        // colour, bold at 12 pt.
        EXPECT_EQ(item->pos(), QPointF(kT0, 20.0 * i));
        EXPECT_TRUE(item->font().bold());
        EXPECT_EQ(item->font().pointSize(), 12);
    }
    // A row without a loaded tag empties all six labels.
    w->on_selected_row_changed(4);  // no tag
    for (auto* item : w->y_axis_text_items) EXPECT_TRUE(item->text().isEmpty());
    w->on_selected_row_changed(3);
    // clear_plot also clears the selection, the labels and every curve.
    w->clear_plot();
    EXPECT_EQ(w->selected_row, -1);
    for (auto* item : w->y_axis_text_items) EXPECT_TRUE(item->text().isEmpty());
    for (auto* c : w->pdi_list) EXPECT_TRUE(c->xData().isEmpty());
}

TEST_F(GraphWidgetTest, CursorWheelAndPress) {
    set_row(0, 100, "A");
    load_window(300);
    w->on_graph_data_ready();
    w->v_line->setValue(kT0 + 100);
    // The centre of the view box, so these wheel events land on the plot.
    const QPointF inside = w->getViewBox()->sceneBoundingRect().center();

    // A delta of 240 is two steps of 120, two seconds with the one-second unit: kT0 + 100 becomes
    // kT0 + 102.
    plotkit::SceneWheelEvent up(inside, 240, Qt::Vertical);
    w->custom_wheel_event(&up);
    EXPECT_TRUE(up.isAccepted());
    EXPECT_EQ(w->v_line->value(), kT0 + 102);
    // -60 is half a step, so the cursor goes back half a second.
    plotkit::SceneWheelEvent back(inside, -60, Qt::Vertical);
    w->custom_wheel_event(&back);
    EXPECT_EQ(w->v_line->value(), kT0 + 101.5);
    // A thousand steps would pass the window; the cursor stops at its last sample, kT0 + 299.
    plotkit::SceneWheelEvent far(inside, 120 * 1000, Qt::Vertical);
    w->custom_wheel_event(&far);
    EXPECT_EQ(w->v_line->value(), kT0 + 299);  // stops on the range's edge
    // Outside the view box the event is left unaccepted, the cursor does not move and the view
    // range does not change.
    plotkit::SceneWheelEvent outside(QPointF(-50, -50), 240, Qt::Vertical);
    w->custom_wheel_event(&outside);
    EXPECT_FALSE(outside.isAccepted());
    EXPECT_EQ(w->v_line->value(), kT0 + 299);
    EXPECT_EQ(w->getViewBox()->viewRange().x, std::make_pair(double(kT0), double(kT0 + 299)));

    load_window(100, 60, 3, "MIN");
    w->on_graph_data_ready();
    EXPECT_EQ(w->time_step_sec, 60);
    w->v_line->setValue(kT0 + 600);
    plotkit::SceneWheelEvent minute(inside, 240, Qt::Vertical);
    // With the minute unit two steps move 120 s: kT0 + 600 becomes kT0 + 720.
    w->custom_wheel_event(&minute);
    EXPECT_EQ(w->v_line->value(), kT0 + 720);

    // a left press moves the cursor to the time under it; others do not
    const QPoint at = pixel_of(kT0 + 3000, 50);
    // The expected time comes from the pixel the press lands on, not from kT0 + 3000, since the
    // pixel is rounded to whole device coordinates.
    const double expected = w->getViewBox()->mapSceneToView(QPointF(at)).x();
    QMouseEvent right(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &right);
    EXPECT_EQ(w->v_line->value(), kT0 + 720);
    QMouseEvent left(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &left);
    EXPECT_DOUBLE_EQ(w->v_line->value(), expected);
}

TEST_F(GraphWidgetTest, CursorOutsideWindowPublishesNothing) {
    set_row(0, 100, "A");
    load_window(10, 60, 3, "min");
    w->on_graph_data_ready();
    QSignalSpy spy(w.get(), &GraphWidget::cursorValueChangedSignal);
    const QString text = w->label->text();
    // Times just before the first sample and just after the last (kT0 + 540, sample 9 of 60 s
    // steps) publish nothing and leave the label as it was.
    w->v_line->setValue(kT0 - 0.001);
    w->v_line->setValue(kT0 + 540.001);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(w->label->text(), text);
    // kT0 + 30 lies between samples 0 and 1; sample 1's value 1 is published, while the label
    // shows the cursor's own time, 14:00:30, not the sample's.
    w->v_line->setValue(kT0 + 30);  // between samples: the later one
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].value<QVector<double>>()[0], 1);
    EXPECT_EQ(w->label->text(), "2024-03-05 14:00:30");
}

TEST_F(GraphWidgetTest, HoverPicksNearestVisibleRow) {
    set_row(0, 100, "A");
    // Rows 0 and 1 share tag 100, so their curves lie on the same points.
    set_row(1, 100, "A again");  // identical data
    // B's values 1000..1099 on 1000..1200 rise half as fast as A's, so at sample 60 B is at 30 and
    // A at 60.
    set_row(2, 101, "B", 1000, 1200);  // half the height of A
    load_window(100);
    w->show();
    w->on_graph_data_ready();
    QSignalSpy spy(w.get(), &GraphWidget::hoverRowChangedSignal);

    const QPoint on_a = pixel_of(kT0 + 40, 40);
    // Rows 0 and 1 are equally near, and the tie goes to row 1.
    EXPECT_EQ(w->_find_hovered_row(on_a), 1);  // a tie goes to the higher row
    QMouseEvent move(QEvent::MouseMove, on_a, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &move);
    EXPECT_EQ(w->hovered_row, 1);
    // The hovered row's pen is drawn twice as wide, 4 against the usual 2.
    EXPECT_EQ(w->pdi_list[1]->pen().width(), 4);
    EXPECT_EQ(w->pdi_list[0]->pen().width(), 2);
    QApplication::sendEvent(w.get(), &move);
    // A second move to the same place keeps the same row and sends no second signal.
    EXPECT_EQ(spy.count(), 1);

    table_data_global.tableData[1].Show = false;
    w->update_single_line_style(1);
    // Hiding row 1 leaves row 0 as the nearest shown curve.
    EXPECT_EQ(w->_find_hovered_row(on_a), 0);  // hidden rows are never hovered

    const QPoint on_b = pixel_of(kT0 + 60, 30);
    QMouseEvent move_b(QEvent::MouseMove, on_b, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &move_b);
    EXPECT_EQ(w->hovered_row, 2);
    // Moving to B takes the wide pen off row 1.
    EXPECT_EQ(w->pdi_list[1]->pen().width(), 2);

    // far from every sample: nothing
    EXPECT_EQ(w->_find_hovered_row(pixel_of(kT0 + 50, 95)), -1);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w.get(), &leave);
    EXPECT_EQ(w->hovered_row, -1);
    // Three hover signals in all: rows 1 and 2, then -1 from the leave event.
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy[2][0].toInt(), -1);
    EXPECT_EQ(w->pdi_list[2]->pen().width(), 2);

    // clear_plot takes a hover off with one signal, none without a hover
    w->set_hovered_row(2);
    spy.clear();
    w->clear_plot();
    w->clear_plot();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), -1);
}

TEST_F(GraphWidgetTest, HoverRadiusBoundIsIncluded) {
    // A view box 400 px high over 0..100: 4 px per unit, so whole pixels map
    // to quarters and the distances below are exact.
    w->resize(1000, 600);
    // The first resize settles the layout; the second adds the difference between 400 and the view
    // box height, so the view box ends up exactly 400 px high.
    w->resize(1000, 600 + static_cast<int>(400 - w->getViewBox()->height()));
    ASSERT_EQ(w->getViewBox()->height(), 400.0);
    const QPoint pos(500, 300);
    const QPointF m = w->getViewBox()->mapSceneToView(QPointF(pos));
    plotkit::PlotCurve* curve = w->pdi_list[6];
    // 2.25 units at 4 px per unit is 9 px; the curve gets its single point directly, with no graph
    // data loaded.
    curve->setData({m.x()}, {m.y() + 2.25});  // 9 px above the pointer
    ASSERT_EQ(trend::hover_distance(curve->xData(), curve->yData(), m.x(), m.y(), 1, 4), 9.0);
    // Exactly 9 px still hovers, so the radius is inclusive.
    EXPECT_EQ(w->_find_hovered_row(pos), 6);
    // 2.2525 * 4 = 9.01 px, just past the radius.
    curve->setData({m.x()}, {m.y() + 2.2525});  // 9.01 px
    EXPECT_EQ(w->_find_hovered_row(pos), -1);
    // a view box without height hovers nothing
    curve->setData({m.x()}, {m.y()});
    // With the widget 10 px high the view box has no height left, and even a point on the pointer
    // is not hovered.
    w->resize(1000, 10);
    EXPECT_EQ(w->_find_hovered_row(QPoint(500, 5)), -1);
}

TEST_F(GraphWidgetTest, HoverWidthRule) {
    table_data_global.tableData[0].LineWidth = 0;
    w->hovered_row = 0;
    // For the hovered row a LineWidth of 0 gives 2 and a LineWidth of 2 gives 4; a row that is not
    // hovered keeps 2.
    EXPECT_EQ(w->_line_width_for_row(0), 2);
    table_data_global.tableData[0].LineWidth = 2;
    EXPECT_EQ(w->_line_width_for_row(0), 4);
    EXPECT_EQ(w->_line_width_for_row(1), 2);
}

TEST_F(GraphWidgetTest, MenuDispatch) {
    load_window(10);
    w->on_graph_data_ready();
    QSignalSpy zoom(w.get(), &GraphWidget::zoom_in_signal);
    QSignalSpy shot(w.get(), &GraphWidget::save_screenshot_signal);
    QSignalSpy load(w.get(), &GraphWidget::load_setting_signal);
    QSignalSpy exportor(w.get(), &GraphWidget::add_to_exportor_signal);
    QAction* choice = nullptr;
    QMenu* shown = nullptr;
    // A menu runner stands in for showing the menu; it gets the menu and its position and returns
    // the chosen action, or null for a dismissed menu.
    set_menu_runner([&](QMenu* menu, const QPoint&, QAction*) {
        shown = menu;
        if (choice && choice->isCheckable()) choice->trigger();
        return choice;
    });

    // a right click reaches the plot's own menu; dismissed, it does nothing
    QPoint shown_at;
    set_menu_runner([&](QMenu* menu, const QPoint& pos, QAction*) {
        shown = menu;
        shown_at = pos;
        return choice;
    });
    // A right click at widget point (10, 20) shows the widget's own context menu at that point in
    // global coordinates; with no choice nothing is emitted.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 20));
    QApplication::sendEvent(w.get(), &click);
    EXPECT_EQ(shown, w->context_menu);
    EXPECT_EQ(shown_at, w->mapToGlobal(QPoint(10, 20)));
    EXPECT_EQ(zoom.count() + shot.count() + load.count() + exportor.count(), 0);
    // Checkable choices are triggered here before being returned; others are only returned.
    set_menu_runner([&](QMenu* menu, const QPoint&, QAction*) {
        shown = menu;
        if (choice && choice->isCheckable()) choice->trigger();
        return choice;
    });

    // Zoom sends a direction (1 in, -1 out) and zoom_cursor_time of the cursor: kT0 + 5 and kT0 +
    // 5.5 both give kT0 + 6.
    w->v_line->setValue(kT0 + 5);
    choice = w->zoom_in_action;
    w->show_context_menu(QPoint(10, 10));
    w->v_line->setValue(kT0 + 5.5);
    choice = w->zoom_out_action;
    w->show_context_menu(QPoint(10, 10));
    ASSERT_EQ(zoom.count(), 2);
    EXPECT_EQ(zoom[0][0].toInt(), 1);
    EXPECT_EQ(zoom[0][1].toLongLong(), kT0 + 6);
    EXPECT_EQ(zoom[1][0].toInt(), -1);
    EXPECT_EQ(zoom[1][1].toLongLong(), kT0 + 6);

    // Each of these actions sends its own signal once.
    for (QAction* a : {w->add_to_exportor_action, w->export_screenshot_action, w->load_setting_action}) {
        choice = a;
        w->show_context_menu(QPoint(10, 10));
    }
    EXPECT_EQ(exportor.count(), 1);
    EXPECT_EQ(shot.count(), 1);
    EXPECT_EQ(load.count(), 1);

    // "Export Screen Data to CSV" runs the export (cancelled here)
    set_row(0, 100, "A");
    int save_dialogs = 0;
    dialogs::set_runner([&](const dialogs::Request& r) {
        EXPECT_EQ(r.kind, dialogs::Kind::SaveFile);
        ++save_dialogs;
        return dialogs::Reply{};
    });
    choice = w->export_current_action;
    w->show_context_menu(QPoint(10, 10));
    dialogs::set_runner({});
    EXPECT_EQ(save_dialogs, 1);

    QStringList texts;
    // Separators are listed as "-" so the menu's order and grouping are checked in one comparison.
    for (QAction* a : w->context_menu->actions()) texts << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(texts, QStringList({"Zoom In", "Zoom Out", "-", "Export Screen Data to CSV", "-",
                                  "Add Screen Visible Tags To Exportor", "-", "Save Setting and Screenshot",
                                  "Load Setting", "-", "Theme"}));
}

TEST_F(GraphWidgetTest, ThemesThroughTheMenu) {
    QAction* choice = nullptr;
    // This runner triggers the chosen theme action, then returns it.
    set_menu_runner([&](QMenu*, const QPoint&, QAction*) {
        choice->trigger();
        return choice;
    });
    const QString light_sheet = w->label->styleSheet();
    EXPECT_EQ(light_sheet.size(), 193);
    EXPECT_TRUE(light_sheet.contains("color: black;"));
    // what the themes leave alone: curve pens and the value labels
    set_row(2, 100, "A");
    table_data_global.tableData[2].LineStyle = Qt::DashLine;
    load_window(10);
    w->on_graph_data_ready();
    w->on_selected_row_changed(2);
    const QPen curve_pen = w->pdi_list[2]->pen();
    const QColor label_color = w->y_axis_text_items[3]->color();
    const QString label_text = w->y_axis_text_items[3]->text();

    // Choosing dark twice gives the same state as choosing it once.
    for (int i = 0; i < 2; ++i) {
        choice = w->dark_action;
        w->show_context_menu(QPoint(5, 5));
        EXPECT_EQ(qApp->styleSheet(), dark_style_sheet());
        EXPECT_TRUE(w->dark_action->isChecked());
        EXPECT_FALSE(w->light_action->isChecked());
    }
    EXPECT_EQ(w->background(), QColor("#19232d"));
    EXPECT_TRUE(w->label->styleSheet().contains("color: white;"));
    for (const char* axis : {"left", "bottom", "right", "top"}) {
        EXPECT_EQ(w->getPlotItem()->getAxis(axis)->pen().color(), QColor("white"));
        EXPECT_EQ(w->getPlotItem()->getAxis(axis)->textPen().color(), QColor("white"));
    }
    // The cursor line stays red in the dark theme.
    EXPECT_EQ(w->v_line->pen().color(), QColor(255, 0, 0));
    // The theme does not touch curve pens or value labels, which keep their pen, colour and text.
    EXPECT_EQ(w->pdi_list[2]->pen(), curve_pen);
    EXPECT_EQ(w->y_axis_text_items[3]->color(), label_color);
    EXPECT_EQ(w->y_axis_text_items[3]->text(), label_text);

    // Light clears the application style sheet and brings back the light background, the label's
    // first style sheet and black axis text.
    choice = w->light_action;
    w->show_context_menu(QPoint(5, 5));
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_EQ(w->background(), QColor("#eaeaea"));
    EXPECT_EQ(w->label->styleSheet(), light_sheet);
    EXPECT_EQ(w->getPlotItem()->getAxis("bottom")->textPen().color(), QColor("black"));
    EXPECT_TRUE(w->light_action->isChecked());
    EXPECT_FALSE(w->dark_action->isChecked());
    // choice is still the light action, and choosing it again leaves light checked and dark
    // unchecked.
    w->show_context_menu(QPoint(5, 5));  // light again stays light
    EXPECT_TRUE(w->light_action->isChecked());
    EXPECT_FALSE(w->dark_action->isChecked());
}

}  // namespace
