#pragma once
// The application: its entry `main` with the start-up helpers, the main
// window (Viewer and Exportor tabs, status bar, close guard) and the Viewer
// tab, which composes the data feed, trend plot, tag table and time bar and
// wires them together, and the screenshot files of the Viewer tab.
//
// Invariants:
// - No window exists before the connection dialog was accepted; a rejected
//   dialog ends the process with exit code 0 and no feed connection.
// - An exception never crosses the Qt event loop: whatever escapes a slot,
//   an event handler or a timer reaches qt_exception_hook through
//   PlotaraApplication::notify, and the loop goes on.
// - The Viewer tab makes its connections only after the feed, plot, table
//   and time bar exist, in one fixed order (the plot redraws before the table
//   refreshes, and both before the main window's status texts change).
// - A screenshot load changes the shared rows only when every key of the file
//   converted; a failed load leaves rows, table and feed as they were.
// - A screenshot save replaces an existing file only once the new one is
//   completely written.

#include <plotara/feedTimer.h>
#include <platform/pngtext.h>
#include <plotara/sharedState.h>

#include <QApplication>
#include <QMainWindow>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMimeData;
class QTabWidget;

namespace plotara {

class ExportPanelWidget;
class GraphWidget;
class TimeBar;
class dataTagTable;

// ---------------------------------------------------------------------------
// Start-up

// The program: high-DPI attributes, the application, the handler of uncaught
// errors, the font scaled to the screen, the connection dialog, the main
// window and the event loop. Returns the process's exit code: 0 when the
// dialog is not accepted, the event loop's code otherwise, 1 when start-up
// failed (after the failure was reported through qt_exception_hook).
int main(int argc, char** argv);

// Scales the application's default font by the primary screen's logical dpi
// over 96, not rounded (9 pt at 144 dpi gives 13.5 pt).
void adjust_font_for_dpi(QApplication& app);
// The same for a given dpi. A font sized in pixels keeps its size.
void scale_default_font(QApplication& app, double dpi);

// Runs the connection dialog modally (exec_dialog); true when accepted.
// Constructing the dialog throws when "config.ini" is missing.
bool init_tsdb_connection_via_dialog(QWidget* parent = nullptr);

// The handler of uncaught errors: logs "Unhandled exception" at error level
// and shows the "Unexpected Error" box with `tb` followed by the line
// "<exctype>: <value>". A failure to show the box is dropped; returns after
// the box was closed.
void qt_exception_hook(const QString& exctype, const QString& value, const QString& tb);

// The application object of `main`: every event is delivered inside a guard
// that hands an escaping exception to qt_exception_hook, so the event loop
// carries on with the next event.
class PlotaraApplication : public QApplication {
    Q_OBJECT
public:
    PlotaraApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// ---------------------------------------------------------------------------
// Screenshot metadata: the text forms of the file and their conversions back.

namespace screenshot {

using Rows = std::array<TableDatum, MAXLINE>;

// A load that cannot be completed. what() is the failure's printed form,
// "<kind>: <message>".
class LoadError : public std::runtime_error {
public:
    LoadError(const QString& kind, const QString& message);
    QString printed() const;
};

inline constexpr const char* kFileFilter = "PNG files (*.png);;All files (*.*)";

// Integer field: decimal, "-" for negatives, no plus, no leading zeros.
QString int_field(std::int64_t value);
// Double field: the shortest round-trip text ("100.0", "1e-05", "nan", "-0.0").
// Display limits are written with limit_text (plain digits after a row reset).
QString double_field(double value);
// Pen-style field: the numeric value of the style ("1" for a solid line).
QString pen_style_field(Qt::PenStyle style);

// The 14 (key, text) pairs of a screenshot in file order, from the shared
// rows and time settings; `save_time` is epoch seconds of the save.
std::vector<png::TextEntry> metadata(const TableData& data, std::int64_t save_time);

// "fig_" + endtime as local "%Y_%m_%d_%H_%M_%S" + ".png".
QString default_file_name(std::int64_t endtime);

// Conversions of a loaded field; each throws LoadError.
// Integer: ASCII digits with an optional sign, blanks around allowed, within
// the range of int.
int parse_int(const QString& text);
// Double: a number text as read_number reads it ("100" gives 100.0, "nan").
double parse_double(const QString& text);
// Pen style: digits naming a Qt pen style (0 to 6), or "PenStyle.<Name>"
// with an optional ".<anything>" after the name; anything else fails with
// "无法解析 PenStyle: " + text.
Qt::PenStyle parse_pen_style(const QString& text);
// Line width: an integer (as parse_int) among the widths the tag table's
// width combo offers, 1 to 5; any other width fails.
inline constexpr int kMinLineWidth = 1;
inline constexpr int kMaxLineWidth = 5;
int parse_line_width(const QString& text);

// The rows a screenshot's text chunks turn `current` into: DBID, TagName,
// Description, then Cursor and Current set to NaN in every row, then the
// limits, Color, LineStyle and LineWidth; a key with fewer than 16 fields
// leaves the further rows' field as it was; Show is kept. Throws LoadError
// for a missing key, a field that does not convert, a line width outside
// 1 to 5, or a 17th field.
Rows load_rows(const std::map<QString, QString>& texts, const Rows& current);

// The box text of a failed load: "Fail to load file: \n e = " + printed form.
QString failure_text(const QString& printed);

// The local path of a drop's first URL when, lower-cased, it ends with
// ".png"; empty otherwise (no URLs, not a local file, another suffix).
QString dropped_png_path(const QMimeData* mime);

}  // namespace screenshot

// ---------------------------------------------------------------------------
// The Viewer tab

class ViewerTabWidget : public QWidget {
    Q_OBJECT
public:
    // Creates the feed first (it opens its own database connection; a
    // failure to open one is no failure here), then the plot, table and time
    // bar, then the connections. `seams` reach the feed (tests).
    explicit ViewerTabWidget(QWidget* parent = nullptr, FeedSeams seams = {});
    ~ViewerTabWidget() override;

    void initUI();

    // Saving: the 14 keys from the shared state now, then the file.
    void take_screenshot(const QString& filepath);
    // Grabs the tab and writes it with one text chunk per pair, atomically.
    // Throws png::PngError.
    void save_screenshot_with_metadata(const QString& filepath, const std::vector<png::TextEntry>& metadata);
    // Loads the rows from the file, refreshes the table and announces the tag
    // change; a failure shows the "Fail to load file" box and changes nothing.
    void load_screenshot(const QString& file_path);

    std::unique_ptr<DispDataTimer> disp_data_timer;
    GraphWidget* graph_widget = nullptr;
    dataTagTable* table_widget = nullptr;
    TimeBar* timeBar = nullptr;

public slots:
    void open_save_dialog();
    void load_file();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// ---------------------------------------------------------------------------
// The main window

class AppWindow : public QMainWindow {
    Q_OBJECT
public:
    // Builds the whole window (the Viewer tab with the feed, the Exportor tab,
    // the status bar) and connects the status texts; does not show it.
    explicit AppWindow(FeedSeams seams = {});

    void initUI(FeedSeams seams = {});
    void create_status_bar();

    QTabWidget* tab_widget = nullptr;
    ViewerTabWidget* viewerTab_widget = nullptr;
    ExportPanelWidget* exportor_widget = nullptr;
    QLabel* status_left_label = nullptr;
    QLabel* status_right_label = nullptr;

public slots:
    // The left text once the feed's first connection attempt has ended:
    // whether it gave a connection.
    void update_status_bar_connection();
    void update_status_bar_left();
    void update_status_bar_right();
    // Hands the shown rows' tags and the plotted span to the export panel
    // and makes the "Exportor" tab current.
    void _on_add_to_exportor();

protected:
    // Refused with the "Data Exporting" warning while an export runs;
    // otherwise stops the feed and closes.
    void closeEvent(QCloseEvent* event) override;
};

// The span handed to the export panel: the loaded window when it holds
// samples, else the nominal one ending at `endtime`; while endtime is -1 (the
// view follows the current time) the nominal window ends at `now`.
std::pair<std::int64_t, std::int64_t> export_span(const TimeVec& loaded, std::int64_t endtime, int duration_sec,
                                                  std::int64_t now);
// The tags of the rows that hold one and are shown, in row order.
std::vector<int> shown_tag_ids(const screenshot::Rows& rows);

}  // namespace plotara
