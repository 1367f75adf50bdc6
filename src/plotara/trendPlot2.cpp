/*
 * Draws up to MAXLINE trend curves from the shared graph data and lets the user read, hover and
 * export them. Each table row owns the curve at the same index, and its values are rescaled to
 * 0..100 of the row's lower and upper limits. The y axis therefore stays fixed at 0..100, while
 * six text items show the selected row's own values instead. A data-ready call redraws every curve
 * under a _drawing guard, fits the x range and ticks, clamps the red cursor line into view and
 * emits the values under it. The widget-free trend functions hold the arithmetic and the CSV
 * snapshot.
 */
#include "trendPlot2.h"

#include <platform/clock.h>
#include <platform/csvfile.h>
#include <platform/darkstyle.h>
#include <platform/dialogs.h>
#include <platform/numtext.h>
#include <platform/timetext.h>
#include <platform/unexpected_error.h>
#include <plotara/axisEdgeFix.h>
#include <plotara/exec_shim.h>
#include <plotara/hoverPanel.h>
#include <plotara/seriesFetch.h>

#include <QAction>
#include <QDateTime>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace plotara {

namespace {

// The edge-label rule of the axes is in force before any GraphWidget exists.
const bool axis_rule_applied = [] {
    axisEdgeFix::_apply();
    return true;
}();

constexpr const char* kTimeFormat = "%Y-%m-%d %H:%M:%S";

// No bounds check: callers pass a row in 0..MAXLINE-1, as valid_row tests.
const TableDatum& row_at(int row) { return table_data_global.tableData[static_cast<std::size_t>(row)]; }

bool valid_row(int row) { return row >= 0 && row < MAXLINE; }

// Builds the label's style sheet: transparent background and border with the given text colour,
// each line indented by 33 spaces.
QString label_sheet(const char* color) {
    const QString indent(33, QLatin1Char(' '));
    return QStringLiteral("\n") + indent + QStringLiteral("background: transparent;\n") + indent +
           QStringLiteral("color: %1;\n").arg(QLatin1String(color)) + indent +
           QStringLiteral("border: transparent;\n") + indent;
}

}  // namespace

// ---------------------------------------------------------------- computations

namespace trend {

// Returns the percentage of the limits' span: lower 0, upper 50 and v 10 give 20. Values outside
// get 101 or -1, just off the fixed 0..100 view. Equal limits never reach the division, since
// every v is then above, below or on them; upper is tested before lower.
double scale_value(double v, double lower, double upper) {
    if (std::isnan(v)) return kNaN;
    if (v > upper) return 101.0;
    if (v < lower) return -1.0;
    if (v == upper) return 100.0;
    if (v == lower) return 0.0;
    // Only reached with lower < v < upper, or with a NaN limit.
    const double factor = 100.0 / (upper - lower);
    return factor * (v - lower);
}

QVector<double> scale_column(const ColumnView& column, double lower, double upper) {
    QVector<double> out(static_cast<int>(column.size()));
    double* dst = out.data();
    for (const float v : column) *dst++ = scale_value(static_cast<double>(v), lower, upper);
    return out;
}

// An empty window still gets a 999-second axis ending one second before now. Seven ticks split the
// span into six parts, e.g. 0..600 gives a tick every 100 s. The last tick takes out.last exactly,
// so rounding cannot move it.
TimeTicks time_ticks(const TimeVec& times, std::int64_t now) {
    TimeTicks out;
    if (times.empty()) {
        out.first = static_cast<double>(now - 1000);
        out.last = static_cast<double>(now - 1);
    } else {
        out.first = static_cast<double>(times.front());
        out.last = static_cast<double>(times.back());
    }
    const double step = (out.last - out.first) / 6.0;
    for (int i = 0; i < 7; ++i) {
        const double pos = i == 6 ? out.last : out.first + i * step;
        out.ticks.append({pos, local_time_text(pos, "%H:%M:%S\n%Y-%m-%d")});
    }
    return out;
}

// Span 5 gives 1 decimal, 0.05 gives 3; a span of 10 or more shows whole numbers.
int value_label_decimals(double span) {
    if (span < 0.01) return 4;
    if (span < 0.1) return 3;
    if (span < 1) return 2;
    if (span < 10) return 1;
    return 0;
}

// Six texts for the six y labels at 0, 20, ..., 100 percent, the last taking upper exactly; the
// decimals follow the span's size whichever limit is larger.
std::array<QString, 6> value_label_texts(double lower, double upper) {
    const int decimals = value_label_decimals(std::fabs(upper - lower));
    const double step = (upper - lower) / 5.0;
    std::array<QString, 6> out;
    for (int i = 0; i < 6; ++i) {
        const double v = i == 5 ? upper : lower + i * step;
        out[static_cast<std::size_t>(i)] = QString::fromStdString(fixed_text(v, decimals));
    }
    return out;
}

// Gives the first sample at or after t, within the loaded span only: times 10, 20, 30 and t 15
// give index 1; t 35 or an empty window gives none. The times must be ascending for lower_bound.
std::optional<std::size_t> cursor_index(const TimeVec& times, double t) {
    if (times.empty() || !(static_cast<double>(times.front()) <= t && t <= static_cast<double>(times.back())))
        return std::nullopt;
    const auto it = std::lower_bound(times.begin(), times.end(), t,
                                     [](std::int64_t a, double b) { return static_cast<double>(a) < b; });
    return static_cast<std::size_t>(it - times.begin());
}

// The unit's name is matched in lower case; an unknown unit steps the wheel one second.
int time_step_for_unit(const QString& unit) {
    const SampleUnit* u = find_sample_unit(unit.toLower());
    return u != nullptr ? u->step_sec : 1;
}

// Drops the fraction and adds one: cursor 99.7 gives 100, -0.5 gives 1. NaN or infinity gives 1,
// and the clamp keeps the cast within int64.
std::int64_t zoom_cursor_time(double cursor) {
    // A line dragged to an absurd place must not make the cast undefined.
    if (!std::isfinite(cursor)) return 1;
    const double t = std::clamp(std::trunc(cursor), -9.2e18, 9.2e18);
    return static_cast<std::int64_t>(t) + 1;
}

// Keeps the label inside the widget. With width 800 and a 100-pixel label, px 30 gives 30 (left
// aligned), 780 gives 680 (right aligned) and 400 gives 350 (centred). The clamp keeps a huge px
// inside int.
int label_left_edge(double px, int widget_width, int label_width) {
    const double w = label_width;
    double left;
    if (px < w / 2.0)
        left = px;
    else if (px > widget_width - w / 2.0)
        left = px - w;
    else
        left = px - w / 2.0;
    return static_cast<int>(std::clamp(left, -1e9, 1e9));
}

// Gives the pixel distance from the mouse to the nearest of at most nine samples around the first
// x at or after mx; sx and sy are pixels per data unit. Outside the curve's x span, or when every
// nearby sample is NaN, the result is NaN, which callers skip.
double hover_distance(const QVector<double>& x, const QVector<double>& y, double mx, double my, double sx,
                      double sy) {
    const int n = std::min(x.size(), y.size());
    if (n <= 0 || mx < x.front() || mx > x[n - 1]) return kNaN;
    const int idx = static_cast<int>(std::lower_bound(x.begin(), x.begin() + n, mx) - x.begin());
    double best = kNaN;
    for (int i = std::max(0, idx - 4); i <= std::min(n - 1, idx + 4); ++i) {
        const double dx = (x[i] - mx) * sx;
        const double dy = (y[i] - my) * sy;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (!std::isnan(d) && (std::isnan(best) || d < best)) best = d;
    }
    return best;
}

QColor row_color(int row) { return row_color_or_palette(row_at(row).Color, row); }

// Columns follow the first row of each tag name; a later row with the same name replaces that
// column's data but keeps its place. NaNs are forward-filled before writing. With no sample times
// or no usable column the result is empty, and export_data stops there.
ScreenCsv take_screen_snapshot() {
    ScreenCsv out;
    const SharedTimes times = graph_data_global.time_array;
    std::vector<QString> names;
    std::map<QString, std::size_t> place;
    for (int row = 0; row < MAXLINE; ++row) {
        const TableDatum& r = row_at(row);
        if (r.DBID < 0) continue;
        const ColumnView data = graph_data_global.get_data(r.DBID);
        // A tag whose column is not loaded yet has nothing to pair with the
        // sample times; it is left out rather than emptying the file.
        if (data.empty() || data.size() != times->size()) continue;
        std::vector<float> column = data.to_vector();
        nan_forward_fill_1d_inplace(StridedSpan<float>(column.data(), column.size()), 0.0);
        const auto [it, added] = place.emplace(r.TagName, out.columns.size());
        if (added) {
            names.push_back(r.TagName);
            out.columns.push_back(std::move(column));
        } else {
            out.columns[it->second] = std::move(column);
        }
    }
    if (times->empty() || out.columns.empty()) {
        out.columns.clear();
        return out;
    }
    out.header.reserve(names.size() + 1);
    out.header.emplace_back("Timestamp");
    for (const QString& n : names) out.header.push_back(n.toStdString());
    out.times.reserve(times->size());
    for (const std::int64_t t : *times) out.times.push_back(local_time_text(t, kTimeFormat).toStdString());
    return out;
}

// Writes one record per sample: the time text, then each column's value at that index. Every
// column has as many values as there are times, as the snapshot checks.
void write_screen_csv(const QString& path, const ScreenCsv& csv) {
    CsvFileWriter writer(path);
    writer.write_record(csv.header);
    std::vector<std::string> fields(csv.columns.size() + 1);
    for (std::size_t i = 0; i < csv.times.size(); ++i) {
        fields[0] = csv.times[i];
        for (std::size_t c = 0; c < csv.columns.size(); ++c) fields[c + 1] = float32_text(csv.columns[c][i]);
        writer.write_record(fields);
    }
    writer.close();
}

}  // namespace trend

// ---------------------------------------------------------------- widget

GraphWidget::GraphWidget(QWidget* parent) : plotkit::PlotWidget(parent) {
    (void)axis_rule_applied;
    // The plot's own menu is replaced by the custom context menu built in setup_context_menu.
    plotkit::PlotItem* plot = getPlotItem();
    plot->setMenuEnabled(false);
    plot->removeControlMenu();
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &GraphWidget::show_context_menu);

    selected_row = -1;
    hovered_row = -1;
    hover_pixel_radius = 9;
    // Tracking on both the widget and its viewport delivers mouse moves without a pressed button,
    // which hover detection needs.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);

    // The labels sit at the six gridline heights the y axis keeps fixed; update_y_label fills them
    // with the selected row's values.
    for (int k = 0; k <= 100; k += 20) {
        auto* item = new plotkit::TextItem(QString(), QColor(Qt::black), QPointF(0, 0), plotkit::mkBrush(255, 255, 255, 0));
        item->setZValue(100);
        if (k == 0) item->setAnchor(QPointF(0, 1));
        item->setPos(0, k);
        y_axis_text_items.append(item);
        addItem(item);
    }

    getViewBox()->setMouseEnabled(false, false);
    plot->setContentsMargins(0, 20, 0, 0);
    plot->showGrid(true, true, 0.3);

    plotkit::AxisItem* bottom = plot->getAxis(QStringLiteral("bottom"));
    bottom->setTickFont(QFont());
    bottom->setAutoExpandTextSpace(true);
    bottom->setStopAxisAtTick(false, false);
    bottom->setFixedHeight(2 * QFontMetrics(bottom->tickFont()).height() + 8);

    set_x_ticks();

    // One curve per table row, created before any styling so that pdi_list[row] always matches
    // row.
    for (int row = 0; row < MAXLINE; ++row) pdi_list.append(plot->plot());
    for (int row = 0; row < MAXLINE; ++row) {
        const TableDatum& r = row_at(row);
        pdi_list[row]->setPen(plotkit::mkPen(trend::row_color(row), r.LineStyle, _line_width_for_row(row)));
        pdi_list[row]->setVisible(r.Show);
    }

    // The movable red cursor line starts five seconds before now; each move re-reads the values
    // under it through cursor_moved.
    v_line = new plotkit::InfiniteLine(0, 90, plotkit::mkPen(QColor(255, 0, 0), Qt::SolidLine, 2), true);
    v_line->setValue(static_cast<double>(now_seconds() - 5));
    addItem(v_line);
    connect(v_line, &plotkit::InfiniteLine::positionChanged, this, &GraphWidget::cursor_moved);

    scene()->setWheelHandler([this](plotkit::SceneWheelEvent* event) { custom_wheel_event(event); });

    label = new QLabel(QString(), this);
    label->setAlignment(Qt::AlignCenter);
    label->adjustSize();
    update_label();

    // The y axis keeps 0..100 ticks for the grid but hides their numbers, since every curve is in
    // percent of its own limits.
    plotkit::AxisItem* left = plot->getAxis(QStringLiteral("left"));
    plotkit::TickLevel major;
    for (int k = 0; k <= 100; k += 20) major.append({static_cast<double>(k), QString::number(k)});
    left->setTicks({major, plotkit::TickLevel()});
    getViewBox()->setYRange(0, 100, 0);
    plot->hideButtons();
    left->setShowValues(false);

    _drawing = false;
    _pending = false;
    time_step_sec = 1;

    // The cursor window starts hidden and receives every value and hover change by signal.
    cursor_window = new FloatingDataWindow(QStringLiteral("Cursor Value"), QStringLiteral("cursor"), this);
    cursor_window->move(60, 20);
    cursor_window->hide();
    connect(this, &GraphWidget::cursorValueChangedSignal, cursor_window,
            [this](const QVector<double>& values) { cursor_window->update_values(values); });
    connect(this, &GraphWidget::hoverRowChangedSignal, cursor_window, &FloatingDataWindow::set_highlight_row);

    // The menu must exist before set_light_mode, which sets the checks of its theme actions; the
    // label that mode styles is created above.
    setup_context_menu();
    set_light_mode();
}

GraphWidget::~GraphWidget() = default;

// ---------------------------------------------------------------- curves

const QVector<double>& GraphWidget::curve_times(const SharedTimes& times) {
    // The converted x array is shared by all curves. It is rebuilt only when a different time
    // array arrives, compared by identity.
    if (times != x_source_) {
        x_data_ = QVector<double>(static_cast<int>(times->size()));
        std::transform(times->begin(), times->end(), x_data_.begin(),
                       [](std::int64_t t) { return static_cast<double>(t); });
        x_source_ = times;
    }
    return x_data_;
}

void GraphWidget::set_curve_data(int row, const SharedTimes& times) {
    const TableDatum& r = row_at(row);
    const ColumnView column = graph_data_global.get_data(r.DBID);
    plotkit::PlotCurve* curve = pdi_list[row];
    // A row without a loaded column is emptied rather than left showing old data.
    if (!column.empty()) {
        curve->setData(curve_times(times), trend::scale_column(column, r.LowerLimit, r.UpperLimit));
        update_single_line_style(row);
    } else {
        curve->setData({}, {});
    }
}

void GraphWidget::on_graph_data_ready() {
    // A data-ready call arriving during a draw only sets _pending; any number of them collapse
    // into one redraw.
    if (_drawing) {
        _pending = true;
        return;
    }
    _drawing = true;
    update_plot();
}

void GraphWidget::update_plot() {
    // Released on every way out, a failing step included.
    struct Release {
        GraphWidget* w;
        ~Release() {
            w->_drawing = false;
            if (w->_pending) {
                w->_pending = false;
                QTimer::singleShot(0, w, &GraphWidget::on_graph_data_ready);
            }
        }
    } release{this};

    const SharedTimes times = graph_data_global.time_array;
    // With nothing loaded the old curves stay, and the guard is still released.
    if (times->empty()) return;
    for (int row = 0; row < MAXLINE; ++row) set_curve_data(row, times);
    // Order matters: the x range is set before the cursor line is clamped into it, and before
    // update_y_label reads its left edge.
    set_x_ticks();
    update_cursor_value();
    cursor_moved();
    update_scroll_step_from_unit();
    update_y_label();
}

// Redraws one row's curve without touching the x range or ticks, which stay from the last full
// update.
void GraphWidget::update_single_plot(int row) {
    if (!valid_row(row)) return;
    const SharedTimes times = graph_data_global.time_array;
    if (times->empty()) return;
    set_curve_data(row, times);
    update_cursor_value();
    cursor_moved();
    update_y_label();
}

// A hovered line gets two pixels more, at least 2: width 1 draws 3, width 0 draws 2.
int GraphWidget::_line_width_for_row(int row) const {
    const int w = row_at(row).LineWidth;
    return hovered_row == row ? std::max(w + 2, 2) : w;
}

void GraphWidget::update_single_line_style(int row) {
    if (!valid_row(row)) return;
    const TableDatum& r = row_at(row);
    pdi_list[row]->setPen(plotkit::mkPen(trend::row_color(row), r.LineStyle, _line_width_for_row(row)));
    pdi_list[row]->setVisible(r.Show);
}

// Clearing hover goes through set_hovered_row, so the previously hovered line gets its normal
// width back and listeners hear -1.
void GraphWidget::clear_plot() {
    selected_row = -1;
    set_hovered_row(-1);
    for (plotkit::PlotCurve* curve : pdi_list) curve->setData({}, {});
    update_cursor_value();
    update_y_label();
}

// ---------------------------------------------------------------- ticks and labels

void GraphWidget::set_x_ticks() {
    const trend::TimeTicks ticks = trend::time_ticks(*graph_data_global.time_array, now_seconds());
    // A window of one sample gives equal ends; the view then shows one second
    // around it.
    getPlotItem()->setXRange(ticks.first, ticks.last, 0);
    getPlotItem()->getAxis(QStringLiteral("bottom"))->setTicks({ticks.ticks, plotkit::TickLevel()});
}

void GraphWidget::on_selected_row_changed(int row) {
    selected_row = valid_row(row) ? row : -1;
    update_y_label();
}

void GraphWidget::update_y_label() {
    // The labels are blank unless the selection is a valid row with a tag.
    if (!valid_row(selected_row) || row_at(selected_row).DBID < 0) {
        for (plotkit::TextItem* item : y_axis_text_items) item->setText(QString());
        return;
    }
    const auto [x0, x1] = getViewBox()->viewRange().x;
    // With equal ends (a window of one sample) the view shows a second around
    // that instant; the labels go to the edge that is shown.
    const double left = x1 > x0 ? x0 : getViewBox()->mapToView(QPointF(0, 0)).x();
    const TableDatum& r = row_at(selected_row);
    const std::array<QString, 6> texts = trend::value_label_texts(r.LowerLimit, r.UpperLimit);
    const QColor color = trend::row_color(selected_row);
    QFont font(QStringLiteral("Arial"), 12);
    font.setBold(true);
    for (int i = 0; i < y_axis_text_items.size(); ++i) {
        plotkit::TextItem* item = y_axis_text_items[i];
        item->setText(texts[static_cast<std::size_t>(i)]);
        item->setColor(color);
        item->setFont(font);
        item->setPos(left, item->pos().y());
    }
}

// ---------------------------------------------------------------- cursor

void GraphWidget::cursor_moved() {
    // Outside the loaded span nothing is emitted and the label stays where it was. Rows whose
    // column is shorter than the index report NaN.
    const double t = v_line->value();
    const SharedTimes times = graph_data_global.time_array;
    const std::optional<std::size_t> index = trend::cursor_index(*times, t);
    if (!index) return;
    QVector<double> values(MAXLINE, kNaN);
    for (int row = 0; row < MAXLINE; ++row) {
        const ColumnView column = graph_data_global.get_data(row_at(row).DBID);
        if (*index < column.size()) values[row] = static_cast<double>(column[*index]);
    }
    emit cursorValueChangedSignal(values);
    update_label();
}

// Pulls the cursor line back inside the visible x range, e.g. after a new window has moved past
// it.
void GraphWidget::update_cursor_value() {
    const auto [x1, x2] = getViewBox()->viewRange().x;
    double p = v_line->value();
    if (p < x1)
        p = x1;
    else if (p > x2)
        p = x2;
    v_line->setValue(p);
}

void GraphWidget::update_label() {
    const double x = v_line->value();
    const double px = getViewBox()->mapViewToDevice(QPointF(x, 0)).x();
    if (std::isfinite(px)) label->move(trend::label_left_edge(px, width(), label->width()), 1);
    // The time text is set only for a non-negative x; the label still follows the line's pixel
    // whenever that is finite.
    if (x >= 0) {
        label->setText(local_time_text(x, kTimeFormat));
        label->adjustSize();
    }
}

void GraphWidget::custom_wheel_event(plotkit::SceneWheelEvent* event) {
    // Outside the plot the event is ignored, so it goes on to other handlers.
    if (!getPlotItem()->sceneBoundingRect().contains(event->scenePos())) {
        event->ignore();
        return;
    }
    // Qt reports 120 per wheel notch: delta 240 with a 5-second step moves the line +10 s, then
    // the view's edges clamp it.
    const double notches = event->delta() / 120.0;
    double p = v_line->value() + notches * time_step_sec;
    const auto [x1, x2] = getViewBox()->viewRange().x;
    if (p < x1)
        p = x1;
    else if (p > x2)
        p = x2;
    v_line->setValue(p);
    event->accept();
}

void GraphWidget::update_scroll_step_from_unit() {
    time_step_sec = trend::time_step_for_unit(graph_data_global.sample_unit);
}

void GraphWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        v_line->setValue(getViewBox()->mapSceneToView(mapToScene(event->pos())).x());
    plotkit::PlotWidget::mousePressEvent(event);
}

// ---------------------------------------------------------------- hover

int GraphWidget::_find_hovered_row(const QPoint& pos) const {
    if (pdi_list.isEmpty()) return -1;
    const plotkit::ViewBox* vb = getViewBox();
    const plotkit::ViewRange range = vb->viewRange();
    const auto [x0, x1] = range.x;
    const auto [y0, y1] = range.y;
    const double W = vb->width();
    const double H = vb->height();
    // An unsized or degenerate view gives no pixel scale, so nothing is hovered.
    if (!(W > 0) || !(H > 0) || !(x1 > x0) || !(y1 > y0)) return -1;
    const QPointF m = vb->mapSceneToView(mapToScene(pos));
    const double sx = W / (x1 - x0);
    const double sy = H / (y1 - y0);
    int best_row = -1;
    double best = hover_pixel_radius;
    for (int row = 0; row < pdi_list.size(); ++row) {
        const plotkit::PlotCurve* curve = pdi_list[row];
        if (!curve->isVisible()) continue;
        const double d = trend::hover_distance(curve->xData(), curve->yData(), m.x(), m.y(), sx, sy);
        // With <= a later row wins a tie, and best shrinks as rows are checked, so the nearest
        // visible curve within hover_pixel_radius (9 px) is chosen.
        if (!std::isnan(d) && d <= best) {
            best = d;
            best_row = row;
        }
    }
    return best_row;
}

void GraphWidget::set_hovered_row(int row) {
    // An unchanged row emits nothing; otherwise the old and new lines are both restyled before
    // listeners hear the change.
    if (row == hovered_row) return;
    const int previous = hovered_row;
    hovered_row = row;
    if (previous >= 0 && previous < pdi_list.size()) update_single_line_style(previous);
    if (row >= 0 && row < pdi_list.size()) update_single_line_style(row);
    emit hoverRowChangedSignal(row);
}

void GraphWidget::mouseMoveEvent(QMouseEvent* event) {
    set_hovered_row(_find_hovered_row(event->pos()));
    plotkit::PlotWidget::mouseMoveEvent(event);
}

void GraphWidget::leaveEvent(QEvent* event) {
    set_hovered_row(-1);
    plotkit::PlotWidget::leaveEvent(event);
}

// ---------------------------------------------------------------- menu and themes

void GraphWidget::setup_context_menu() {
    context_menu = new QMenu(this);
    zoom_in_action = context_menu->addAction(QStringLiteral("Zoom In"));
    zoom_out_action = context_menu->addAction(QStringLiteral("Zoom Out"));
    context_menu->addSeparator();
    export_current_action = context_menu->addAction(QStringLiteral("Export Screen Data to CSV"));
    context_menu->addSeparator();
    add_to_exportor_action = context_menu->addAction(QStringLiteral("Add Screen Visible Tags To Exportor"));
    context_menu->addSeparator();
    export_screenshot_action = context_menu->addAction(QStringLiteral("Save Setting and Screenshot"));
    load_setting_action = context_menu->addAction(QStringLiteral("Load Setting"));
    context_menu->addSeparator();
    QMenu* theme = context_menu->addMenu(QStringLiteral("Theme"));
    light_action = theme->addAction(QStringLiteral("Light Mode"));
    light_action->setCheckable(true);
    dark_action = theme->addAction(QStringLiteral("Dark Mode"));
    dark_action->setCheckable(true);
    light_action->setChecked(true);
    connect(light_action, &QAction::triggered, this, [this](bool checked) { set_light_mode(checked); });
    connect(dark_action, &QAction::triggered, this, [this](bool checked) { set_dark_mode(checked); });
}

void GraphWidget::show_context_menu(const QPoint& pos) {
    QAction* chosen = exec_menu(context_menu, mapToGlobal(pos));
    if (!chosen) return;
    // Zoom in and zoom out send direction +1 and -1, together with the cursor time from
    // zoom_cursor_time.
    if (chosen == zoom_in_action)
        emit zoom_in_signal(1, trend::zoom_cursor_time(v_line->value()));
    else if (chosen == zoom_out_action)
        emit zoom_in_signal(-1, trend::zoom_cursor_time(v_line->value()));
    else if (chosen == export_current_action)
        export_data();
    else if (chosen == add_to_exportor_action)
        emit add_to_exportor_signal();
    else if (chosen == export_screenshot_action)
        emit save_screenshot_signal();
    else if (chosen == load_setting_action)
        emit load_setting_signal();
}

void GraphWidget::set_light_mode(bool /*checked*/) {
    clear_app_style();
    apply_theme_colors("#eaeaea", "black", false);
}

void GraphWidget::set_dark_mode(bool /*checked*/) {
    try {
        apply_dark_style();
    } catch (const std::exception& e) {
        // The triggered action has already toggled its check; this sets it to the opposite of
        // light's, so the checks keep matching the theme shown.
        dark_action->setChecked(!light_action->isChecked());
        report_unexpected_error(e);
        return;
    }
    apply_theme_colors("#19232d", "white", true);
}

void GraphWidget::apply_theme_colors(const char* background, const char* foreground, bool dark) {
    setBackground(QColor(QLatin1String(background)));
    label->setStyleSheet(label_sheet(foreground));
    for (const char* name : {"left", "bottom", "right", "top"}) {
        getPlotItem()->getAxis(QLatin1String(name))->setPen(plotkit::mkPen(foreground));
        getPlotItem()->getAxis(QLatin1String(name))->setTextPen(plotkit::mkPen(foreground));
    }
    // Setting both checks keeps exactly one theme marked, whichever action was triggered.
    light_action->setChecked(!dark);
    dark_action->setChecked(dark);
}

// ---------------------------------------------------------------- screen CSV

void GraphWidget::export_data() {
    const trend::ScreenCsv csv = trend::take_screen_snapshot();
    // With nothing to write it returns silently, before any dialog.
    if (csv.times.empty() || csv.columns.empty()) return;
    const QString name = QStringLiteral("screen_export_") + local_time_text(now_seconds(), "%Y_%m_%d_%H_%M_%S") +
                         QStringLiteral(".csv");
    const QString caption = QStringLiteral("Save Screen Data to CSV");
    const QString filter = QStringLiteral("CSV file (*.csv);;All files (*)");
    const QString path = dialogs::getSaveFileName(this, caption, name, filter);
    // An empty path writes nothing.
    if (path.isEmpty()) return;
    try {
        trend::write_screen_csv(path, csv);
    } catch (const std::exception& e) {
        report_unexpected_error(e);
    }
}

}  // namespace plotara
