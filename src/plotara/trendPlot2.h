#pragma once
// The trend plot of the Viewer tab: one curve per tag row on a fixed 0..100
// scale over the loaded time window, time ticks, the value scale of the
// selected row, the cursor line with its values and time label, hover
// highlighting, the context menu, light and dark themes and the screen CSV.

#include <platform/arrays.h>
#include <plotara/sharedState.h>
#include <plotkit/plotkit.h>

#include <QColor>
#include <QPoint>
#include <QString>
#include <QVector>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QEvent;
class QLabel;
class QMenu;
class QMouseEvent;

namespace plotara {

class FloatingDataWindow;

// The plot's computations, free of widgets, so they can be checked by numbers.
namespace trend {

// A value on the 0..100 scale of the limits [lower, upper]: NaN stays NaN,
// above upper gives 101, below lower -1, the limits themselves 100 and 0,
// values between them 100 / (upper - lower) * (v - lower). Equal, reversed or
// NaN limits never divide by zero.
double scale_value(double v, double lower, double upper);
QVector<double> scale_column(const ColumnView& column, double lower, double upper);

// Seven evenly spaced time ticks over the loaded window (the 1000 seconds
// before `now` when the window is empty), labelled "%H:%M:%S\n%Y-%m-%d" in
// local time; `first` and `last` are the x range to show.
struct TimeTicks {
    double first = 0.0;
    double last = 0.0;
    QVector<plotkit::Tick> ticks;
};
TimeTicks time_ticks(const TimeVec& times, std::int64_t now);

// Decimals of the value scale labels for a span of the limits.
int value_label_decimals(double span);
// The six value scale texts from lower (bottom) to upper (top).
std::array<QString, 6> value_label_texts(double lower, double upper);

// The sample the cursor time t reads: the first time >= t, or none when t lies
// outside [first, last] of the window (both ends inside).
std::optional<std::size_t> cursor_index(const TimeVec& times, double t);

// Seconds per wheel notch for a sample unit ("sec", "min", "hour", "day" in
// any letter case; anything else 1).
int time_step_for_unit(const QString& unit);

// Cursor time sent by the zoom entries: truncated toward zero, plus 1.
std::int64_t zoom_cursor_time(double cursor);

// Left edge of the cursor time label of width w on a widget of width W for a
// line at pixel px: right of the line near the left edge, left of it near the
// right edge, centred elsewhere.
int label_left_edge(double px, int widget_width, int label_width);

// Pixel distance from the pointer (mx, my) to the nearest of the samples
// within four indexes of the pointer time, at sx and sy pixels per unit. NaN
// when the curve cannot be measured there (no samples, pointer time outside
// the samples, only NaN nearby).
double hover_distance(const QVector<double>& x, const QVector<double>& y, double mx, double my, double sx,
                      double sy);

// The pen colour of a row: its `Color` text, or the row's palette colour when
// that text names no valid colour.
QColor row_color(int row);

// The screen CSV of the loaded window, taken before the file dialog opens.
struct ScreenCsv {
    std::vector<std::string> header;               // "Timestamp" and one name per column
    std::vector<std::vector<float>> columns;       // gap-filled values, one per sample
    std::vector<std::string> times;                // "%Y-%m-%d %H:%M:%S" local
};
// Rows holding a tag with a loaded column, in row order; a repeated name keeps
// its first place and takes the later row's values. Rows whose tag has no
// loaded column are left out.
ScreenCsv take_screen_snapshot();
// Writes the snapshot; failures throw CsvWriteError.
void write_screen_csv(const QString& path, const ScreenCsv& csv);

}  // namespace trend

class GraphWidget : public plotkit::PlotWidget {
    Q_OBJECT
public:
    explicit GraphWidget(QWidget* parent = nullptr);
    ~GraphWidget() override;

    int selected_row = -1;
    int hovered_row = -1;
    int hover_pixel_radius = 9;
    QVector<plotkit::TextItem*> y_axis_text_items;
    QVector<plotkit::PlotCurve*> pdi_list;
    plotkit::InfiniteLine* v_line = nullptr;
    QLabel* label = nullptr;
    bool _drawing = false;
    bool _pending = false;
    int time_step_sec = 1;
    FloatingDataWindow* cursor_window = nullptr;

    QMenu* context_menu = nullptr;
    QAction* zoom_in_action = nullptr;
    QAction* zoom_out_action = nullptr;
    QAction* export_current_action = nullptr;
    QAction* add_to_exportor_action = nullptr;
    QAction* export_screenshot_action = nullptr;
    QAction* load_setting_action = nullptr;
    QAction* light_action = nullptr;
    QAction* dark_action = nullptr;

signals:
    void cursorValueChangedSignal(const QVector<double>& values);
    void zoom_in_signal(int direction, qint64 cursor_time);
    void save_screenshot_signal();
    void load_setting_signal();
    void add_to_exportor_signal();
    void hoverRowChangedSignal(int row);

public slots:
    void on_graph_data_ready();
    void clear_plot();

public:
    void setup_context_menu();

public slots:
    void show_context_menu(const QPoint& pos);

public:
    void set_light_mode(bool checked = false);
    void set_dark_mode(bool checked = false);

public slots:
    void on_selected_row_changed(int row);

public:
    void update_label();
    void set_x_ticks();
    void set_hovered_row(int row);
    int _find_hovered_row(const QPoint& pos) const;
    void custom_wheel_event(plotkit::SceneWheelEvent* event);
    void update_cursor_value();
    void update_scroll_step_from_unit();
    void update_plot();

public slots:
    void update_single_plot(int row);

public:
    int _line_width_for_row(int row) const;

public slots:
    void update_single_line_style(int row);
    void cursor_moved();

public:
    void export_data();
    void update_y_label();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The loaded times as the curves' x data, converted once per window.
    const QVector<double>& curve_times(const SharedTimes& times);
    void set_curve_data(int row, const SharedTimes& times);
    // The plot's share of a theme: background, cursor label and axis colours,
    // and the check marks of the theme entries.
    void apply_theme_colors(const char* background, const char* foreground, bool dark);

    SharedTimes x_source_;
    QVector<double> x_data_;
};

}  // namespace plotara
