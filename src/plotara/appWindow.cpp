/*
 * Starts the application and builds its main window. main sets the high-DPI attributes, scales the
 * default font, asks for the TSDB connection and shows AppWindow. PlotaraApplication::notify hands
 * any exception that escapes an event handler to report_unexpected_error. ViewerTabWidget stacks
 * the graph, tag table and time bar, and wires their signals to the DispDataTimer feed it owns. It
 * saves screenshots as PNG files whose text chunks hold the table rows joined by "|", and loads
 * them back through the screenshot parsers. AppWindow adds the Exportor tab and a status bar that
 * follows the feed; state is shared through table_data_global and graph_data_global.
 */
#include "appWindow.h"

#include <plotara/exec_shim.h>
#include <plotara/exportPanel.h>
#include <plotara/linkDialog.h>
#include <plotara/tagTable.h>
#include <plotara/timeBar.h>
#include <plotara/trendPlot2.h>
#include <platform/dialogs.h>
#include <platform/clock.h>
#include <platform/libdir.h>
#include <platform/log.h>
#include <platform/numread.h>
#include <platform/numtext.h>
#include <platform/timetext.h>
#include <platform/unexpected_error.h>
#include <platform/version.h>

#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMetaEnum>
#include <QMimeData>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

namespace plotara {

namespace {

// Done once as the library loads, after its siblings: the logger reads the
// settings file of the working directory, and the version for the title is
// kept.
const bool logging_configured = [] {
    setup_logging("config.ini");
    return true;
}();
const QString kVersion = QString::fromStdString(version_string());

// Year first, with zero-padded numeric fields; it is used for the save_time metadata and both
// status-bar labels.
constexpr const char* kTimeFormat = "%Y-%m-%d %H:%M:%S";

}  // namespace

// ===========================================================================
// Start-up

void scale_default_font(QApplication& app, double dpi) {
    // Scales relative to 96 DPI: at 144 DPI the factor is 1.5, so a 9-point font becomes 13.5
    // points.
    const double factor = dpi / 96.0;
    QFont font = app.font();
    const double size = font.pointSize() * factor;
    // A font sized in pixels has no point size (-1): Qt would refuse the
    // product, and the font keeps its size.
    if (size > 0) font.setPointSizeF(size);
    app.setFont(font);
}

void adjust_font_for_dpi(QApplication& app) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the font is left as it is.
    if (!screen) return;
    scale_default_font(app, screen->logicalDotsPerInch());
}

bool init_tsdb_connection_via_dialog(QWidget* parent) {
    TsdbConnectDialog dialog(parent);
    // Only an accepted dialog counts; main then quits with status 0 without building a window.
    return exec_dialog(&dialog) == QDialog::Accepted;
}

void qt_exception_hook(const QString& exctype, const QString& value, const QString& tb) {
    QString text;
    // If building the text throws (for example when out of memory), a fixed line is used instead,
    // so the report still goes out.
    try {
        text = tb + exctype + QStringLiteral(": ") + value + QLatin1Char('\n');
    } catch (...) {
        text = QStringLiteral("Unhandled exception\n");
    }
    // Logs "Unhandled exception" and shows the "Unexpected Error" box; a box
    // that cannot be shown is dropped there.
    report_unexpected_error(text);
}

namespace {

QString event_type_name(const QEvent* event) {
    const QMetaEnum types = QMetaEnum::fromType<QEvent::Type>();
    const char* name = types.valueToKey(event->type());
    // Event types without a key in the meta-enum, such as user-registered types, fall back to
    // their number.
    return name ? QString::fromLatin1(name) : QString::number(int(event->type()));
}

// Where the failure happened, as far as the event loop knows it.
QString delivery_trace(QObject* receiver, QEvent* event) {
    QString trace = QStringLiteral("Traceback (innermost last):\n");
    // The delivery line is added only when both pointers are non-null, for example "  while
    // delivering a MouseButtonPress event to QPushButton \"ok\""; the quoted object name appears
    // only when one is set.
    if (receiver && event) {
        trace += QStringLiteral("  while delivering a %1 event to %2")
                     .arg(event_type_name(event), QString::fromLatin1(receiver->metaObject()->className()));
        if (!receiver->objectName().isEmpty()) trace += QStringLiteral(" \"%1\"").arg(receiver->objectName());
        trace += QLatin1Char('\n');
    }
    return trace;
}

void report_exception(std::exception_ptr failure, const QString& trace) {
    try {
        // Rethrowing recovers the exception's type. A std::exception gives its demangled type and
        // what(); anything else is reported as "unknown exception" with an empty value.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        qt_exception_hook(exception_type_name(e), QString::fromUtf8(e.what()), trace);
    } catch (...) {
        qt_exception_hook(QStringLiteral("unknown exception"), QString(), trace);
    }
}

}  // namespace

PlotaraApplication::PlotaraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool PlotaraApplication::notify(QObject* receiver, QEvent* event) {
    try {
        // An exception thrown by any handler during delivery is reported here instead of crossing
        // the event loop, and the event then counts as not handled.
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_exception(std::current_exception(), delivery_trace(receiver, event));
    }
    return false;
}

int main(int argc, char** argv) {
    // Qt needs these attributes set before the application object is constructed, so they come
    // first.
    QGuiApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QGuiApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    PlotaraApplication app(argc, argv);
    // Declared outside the try block so the window lives on through exec_app.
    std::unique_ptr<AppWindow> window;
    try {
        adjust_font_for_dpi(app);
        if (!init_tsdb_connection_via_dialog()) return 0;
        window = std::make_unique<AppWindow>();
        window->show();
    } catch (...) {
        // Any failure before the event loop starts is reported with a fixed trace, and the program
        // exits with status 1.
        report_exception(std::current_exception(), QStringLiteral("Traceback (innermost last):\n  during start-up\n"));
        return 1;
    }
    return exec_app(&app);
}

// ===========================================================================
// Screenshot metadata

namespace screenshot {

// The message reads "kind: message", for example "ValueError: not an integer: 'x'"; printed()
// returns exactly that text.
LoadError::LoadError(const QString& kind, const QString& message)
    : std::runtime_error((kind + QStringLiteral(": ") + message).toStdString()) {}

QString LoadError::printed() const { return QString::fromStdString(what()); }

QString int_field(std::int64_t value) { return QString::number(value); }

QString double_field(double value) { return QString::fromStdString(shortest_text(value)); }

// The style is stored as its integer value, which the digit branch of parse_pen_style reads back.
QString pen_style_field(Qt::PenStyle style) { return int_field(static_cast<int>(style)); }

namespace {

template <typename Field>
QString row_key(const TableData& data, Field field) {
    // One field per row, in tableData order, joined by "|": rows with DBID 4, 7 and -1 give
    // "4|7|-1".
    QStringList parts;
    for (const TableDatum& row : data.tableData) parts << field(row);
    return parts.join(QLatin1Char('|'));
}

}  // namespace

// Fourteen entries, written as text chunks in this order. load_rows reads back only DBID, TagName,
// Description, the two limits, Color, LineStyle and LineWidth; the time fields, Cursor and Current
// are written for the record only. save_time is formatted local text, while end_time stays an
// integer.
std::vector<png::TextEntry> metadata(const TableData& data, std::int64_t save_time) {
    const TimeInfo& ti = data.timeInfo;
    return {
        {"save_time", local_time_text(save_time, kTimeFormat)},
        {"end_time", int_field(ti.endtime)},
        {"duration_sec", int_field(ti.duration_sec)},
        {"fresh_rate", int_field(ti.fresh_rate)},
        {"DBID", row_key(data, [](const TableDatum& r) { return int_field(r.DBID); })},
        {"TagName", row_key(data, [](const TableDatum& r) { return r.TagName; })},
        {"Description", row_key(data, [](const TableDatum& r) { return r.Description; })},
        {"Cursor", row_key(data, [](const TableDatum& r) { return double_field(r.Cursor); })},
        {"Current", row_key(data, [](const TableDatum& r) { return double_field(r.Current); })},
        {"UpperLimit", row_key(data, [](const TableDatum& r) { return limit_text(r.UpperLimit, r.UpperLimitWhole); })},
        {"LowerLimit", row_key(data, [](const TableDatum& r) { return limit_text(r.LowerLimit, r.LowerLimitWhole); })},
        {"Color", row_key(data, [](const TableDatum& r) { return r.Color; })},
        {"LineStyle", row_key(data, [](const TableDatum& r) { return pen_style_field(r.LineStyle); })},
        {"LineWidth", row_key(data, [](const TableDatum& r) { return int_field(r.LineWidth); })},
    };
}

QString default_file_name(std::int64_t endtime) {
    // When the local time cannot be converted, local_time_text gives "", and the name becomes
    // "fig_.png".
    return QStringLiteral("fig_") + local_time_text(endtime, "%Y_%m_%d_%H_%M_%S") + QStringLiteral(".png");
}

namespace {

const QString kValueError = QStringLiteral("ValueError");

}  // namespace

int parse_int(const QString& text) {
    // Surrounding whitespace is trimmed first, and one leading sign is allowed. An empty text or a
    // lone sign leaves no digits and fails.
    const QString stripped = text.trimmed();
    QStringView digits(stripped);
    const bool negative = digits.startsWith(QLatin1Char('-'));
    if (negative || digits.startsWith(QLatin1Char('+'))) digits = digits.mid(1);
    bool all_digits = !digits.isEmpty();
    long long value = 0;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            all_digits = false;
            break;
        }
        // Accumulation stops once the value passes INT_MAX, so a long digit string cannot overflow
        // the long long. The value stays above INT_MAX, and the range check rejects it.
        if (value <= INT_MAX) value = value * 10 + (c.unicode() - '0');
    }
    if (!all_digits)
        throw LoadError(kValueError, QStringLiteral("not an integer: '%1'").arg(text));
    // Negating after parsing still admits INT_MIN: "-2147483648" gives 2147483648, which negates
    // to INT_MIN and passes, while "-2147483649" fails the range check.
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX)
        throw LoadError(kValueError, QStringLiteral("integer out of range: '%1'").arg(text));
    return static_cast<int>(value);
}

double parse_double(const QString& text) {
    const std::optional<double> value = read_number(text);
    // Whatever read_number cannot read becomes a ValueError LoadError.
    if (!value) throw LoadError(kValueError, QStringLiteral("not a number: '%1'").arg(text));
    return *value;
}

Qt::PenStyle parse_pen_style(const QString& text) {
    // The array index equals the Qt::PenStyle value, 0 to 6.
    static const std::array<const char*, 7> names = {"NoPen",       "SolidLine",      "DashLine",       "DotLine",
                                                     "DashDotLine", "DashDotDotLine", "CustomDashLine"};
    // Unlike parse_int, this does not trim the text: " 1" is neither all digits nor prefixed, so
    // it fails.
    bool digits = !text.isEmpty();
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) digits = false;
    if (digits) {
        // A number that names no pen style fails rather than storing an
        // undefined style.
        int value = 0;
        for (QChar c : text) {
            value = value * 10 + (c.unicode() - '0');
            // The check runs after each digit, so the value never overflows. "12" fails at 12
            // before any further digit is read, and "06" gives 6.
            if (value >= int(names.size()))
                throw LoadError(kValueError, QStringLiteral("%1 is not a valid PenStyle").arg(text));
        }
        return static_cast<Qt::PenStyle>(value);
    }
    const QString prefix = QStringLiteral("PenStyle.");
    if (text.startsWith(prefix)) {
        // Only the part up to the next dot counts as the name: "PenStyle.DashLine.x" gives
        // "DashLine".
        const QString name = text.mid(prefix.size()).section(QLatin1Char('.'), 0, 0);
        for (std::size_t i = 0; i < names.size(); ++i)
            if (name == QLatin1String(names[i])) return static_cast<Qt::PenStyle>(i);
        throw LoadError(kValueError, QStringLiteral("no PenStyle named '%1'").arg(name));
    }
    throw LoadError(kValueError, QStringLiteral("无法解析 PenStyle: ") + text);
}

int parse_line_width(const QString& text) {
    // A width the combo does not offer would reach the plot's pens as it
    // stands (the hover highlight adds 2 to it).
    const int width = parse_int(text);
    // The bounds kMinLineWidth and kMaxLineWidth are both inclusive.
    if (width < kMinLineWidth || width > kMaxLineWidth)
        throw LoadError(kValueError, QStringLiteral("%1 is not a valid line width (%2 to %3)")
                                         .arg(width)
                                         .arg(kMinLineWidth)
                                         .arg(kMaxLineWidth));
    return width;
}

namespace {

const QString& text_of(const std::map<QString, QString>& texts, const char* key) {
    const auto it = texts.find(QLatin1String(key));
    // A missing key prints as "KeyError: 'DBID'". The returned reference points into the map, so
    // it is valid only while the map lives.
    if (it == texts.end()) throw LoadError(QStringLiteral("KeyError"), QStringLiteral("'%1'").arg(key));
    return it->second;
}

// Splits the key's text at every "|" and hands field k to `store` for row k.
template <typename Store>
void apply_key(const std::map<QString, QString>& texts, const char* key, Rows& rows, Store store) {
    // Splitting an empty text yields one empty field, which still goes to row 0. Fewer fields than
    // rows leaves the later rows unchanged, and field k at MAXLINE throws IndexError after rows 0
    // to MAXLINE-1 were already stored.
    const QStringList fields = text_of(texts, key).split(QLatin1Char('|'));
    for (int k = 0; k < fields.size(); ++k) {
        if (k >= MAXLINE)
            throw LoadError(QStringLiteral("IndexError"),
                            QStringLiteral("%1 holds %2 fields, more than the %3 rows").arg(key).arg(fields.size()).arg(MAXLINE));
        store(rows[static_cast<std::size_t>(k)], fields[k]);
    }
}

}  // namespace

Rows load_rows(const std::map<QString, QString>& texts, const Rows& current) {
    // The work is done on a copy, so any throw leaves the caller's rows untouched. Keys are
    // applied in the order below, and the first failing key or field stops the load.
    Rows rows = current;
    apply_key(texts, "DBID", rows, [](TableDatum& r, const QString& f) { r.DBID = parse_int(f); });
    apply_key(texts, "TagName", rows, [](TableDatum& r, const QString& f) { r.TagName = f; });
    apply_key(texts, "Description", rows, [](TableDatum& r, const QString& f) { r.Description = f; });
    // Cursor and Current are not read back, so every row, including rows the file does not cover,
    // is reset to NaN.
    for (TableDatum& r : rows) {
        r.Cursor = kNaN;
        r.Current = kNaN;
    }
    apply_key(texts, "UpperLimit", rows, [](TableDatum& r, const QString& f) {
        r.UpperLimit = parse_double(f);
        // A limit read from the file always has its Whole flag cleared.
        r.UpperLimitWhole = false;
    });
    apply_key(texts, "LowerLimit", rows, [](TableDatum& r, const QString& f) {
        r.LowerLimit = parse_double(f);
        r.LowerLimitWhole = false;
    });
    apply_key(texts, "Color", rows, [](TableDatum& r, const QString& f) { r.Color = f; });
    apply_key(texts, "LineStyle", rows, [](TableDatum& r, const QString& f) { r.LineStyle = parse_pen_style(f); });
    apply_key(texts, "LineWidth", rows, [](TableDatum& r, const QString& f) { r.LineWidth = parse_line_width(f); });
    return rows;
}

QString failure_text(const QString& printed) { return QStringLiteral("Fail to load file: \n e = ") + printed; }

QString dropped_png_path(const QMimeData* mime) {
    if (!mime) return {};
    // Only the first URL counts. A non-local URL gives an empty local path, which fails the suffix
    // test.
    const QList<QUrl> urls = mime->urls();
    if (urls.isEmpty()) return {};
    const QString path = urls.front().toLocalFile();
    // The suffix test ignores case, so "A.PNG" is accepted.
    return path.toLower().endsWith(QLatin1String(".png")) ? path : QString();
}

}  // namespace screenshot

// ===========================================================================
// Viewer tab

ViewerTabWidget::ViewerTabWidget(QWidget* parent, FeedSeams seams) : QWidget(parent) {
    // The feed must exist before the connections below, and initUI must run first so the widget
    // pointers they use are set.
    disp_data_timer = std::make_unique<DispDataTimer>(std::move(seams));
    initUI();

    DispDataTimer* feed = disp_data_timer.get();
    connect(table_widget, &dataTagTable::yHiLOChangedSignal, graph_widget, &GraphWidget::update_single_plot);
    connect(table_widget, &dataTagTable::lineStyleChangedSignal, graph_widget, &GraphWidget::update_single_line_style);
    connect(table_widget, &dataTagTable::rowSelectedSignal, graph_widget, &GraphWidget::on_selected_row_changed);
    connect(feed, &DispDataTimer::graph_data_ready_signal, graph_widget, &GraphWidget::on_graph_data_ready);
    connect(timeBar, &TimeBar::time_ctrl_change_signal, feed, &DispDataTimer::set_runtime_mode);
    connect(timeBar, &TimeBar::set_history_mode_signal, feed, &DispDataTimer::set_history_mode);
    connect(timeBar, &TimeBar::read_history_data_signal, feed, &DispDataTimer::read_history_data);
    connect(graph_widget, &GraphWidget::cursorValueChangedSignal, table_widget, &dataTagTable::update_cursor_value);
    connect(feed, &DispDataTimer::current_data_ready_signal, table_widget, &dataTagTable::update_current_value);
    connect(graph_widget, &GraphWidget::zoom_in_signal, timeBar, &TimeBar::cursor_zoom_in);
    connect(table_widget, &dataTagTable::tagChangedSignal, feed, &DispDataTimer::edit_addr_tags);
    connect(graph_widget, &GraphWidget::save_screenshot_signal, this, &ViewerTabWidget::open_save_dialog);
    connect(table_widget, &dataTagTable::clearPlotSignal, graph_widget, &GraphWidget::clear_plot);
    connect(graph_widget, &GraphWidget::load_setting_signal, this, &ViewerTabWidget::load_file);

    // Without this, dragEnterEvent and dropEvent are never delivered.
    setAcceptDrops(true);
}

ViewerTabWidget::~ViewerTabWidget() = default;

void ViewerTabWidget::initUI() {
    // The layout and splitter take ownership of the widgets created without a parent. The graph
    // sits above the table in a vertical splitter, and the time bar sits in an untitled group box
    // below.
    auto* main_layout = new QVBoxLayout(this);
    main_layout->setContentsMargins(2, 2, 2, 2);
    auto* splitter = new QSplitter(Qt::Vertical);
    graph_widget = new GraphWidget;
    splitter->setContentsMargins(0, 0, 0, 0);
    splitter->addWidget(graph_widget);
    table_widget = new dataTagTable;
    splitter->addWidget(table_widget);
    main_layout->addWidget(splitter);

    auto* group_box_3 = new QGroupBox(QString());
    auto* layout_group_box_3 = new QVBoxLayout;
    layout_group_box_3->setContentsMargins(0, 0, 0, 0);
    timeBar = new TimeBar;
    layout_group_box_3->addWidget(timeBar);
    group_box_3->setLayout(layout_group_box_3);
    main_layout->addWidget(group_box_3);
}

void ViewerTabWidget::open_save_dialog() {
    const QString default_name = screenshot::default_file_name(table_data_global.timeInfo.endtime);
    const QString path = dialogs::getSaveFileName(this, QStringLiteral("Save File"), default_name,
                                                  QString::fromLatin1(screenshot::kFileFilter));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    take_screenshot(path);
}

void ViewerTabWidget::take_screenshot(const QString& filepath) {
    // The current time becomes save_time, while the default file name uses the table's endtime.
    save_screenshot_with_metadata(filepath, screenshot::metadata(table_data_global, now_seconds()));
}

void ViewerTabWidget::save_screenshot_with_metadata(const QString& filepath,
                                                    const std::vector<png::TextEntry>& metadata) {
    // grab renders the whole tab, graph, table and time bar together. Converting to RGBA8888 gives
    // the byte order RgbaView expects, and bytesPerLine serves as the stride.
    const QImage image = grab().toImage().convertToFormat(QImage::Format_RGBA8888);
    png::write_png_file(filepath, {image.width(), image.height(), image.bytesPerLine(), image.constBits()},
                        metadata);
}

void ViewerTabWidget::load_file() {
    const QString path = dialogs::getOpenFileName(this, QStringLiteral("Open File"), QString(),
                                                  QString::fromLatin1(screenshot::kFileFilter));
    if (path.isEmpty()) return;
    load_screenshot(path);
}

void ViewerTabWidget::load_screenshot(const QString& file_path) {
    QString failure;
    try {
        std::map<QString, QString> texts;
        try {
            texts = png::read_png_text_file(file_path);
        } catch (const png::PngError& e) {
            // A PNG read failure is recast as "FileError: ...", so every load failure reaches the
            // same box.
            throw screenshot::LoadError(QStringLiteral("FileError"), QString::fromUtf8(e.what()));
        }
        // The assignment happens only after load_rows has returned, so a parse failure leaves
        // table_data_global as it was.
        table_data_global.tableData = screenshot::load_rows(texts, table_data_global.tableData);
        table_widget->update_table();
    } catch (const screenshot::LoadError& e) {
        failure = e.printed();
    } catch (const std::exception& e) {
        // Other exceptions show their demangled type and message.
        failure = describe_exception(e);
    }
    if (!failure.isNull()) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Fail to load file"),
                        screenshot::failure_text(failure), QMessageBox::Ok);
        exec_dialog(&box);
        return;
    }
    // Reached only on success; through the connection made in the constructor, this makes the feed
    // pick up the loaded tags via edit_addr_tags.
    emit table_widget->tagChangedSignal();
}

void ViewerTabWidget::dragEnterEvent(QDragEnterEvent* event) {
    // Any drag that carries URLs is accepted here; the ".png" filter applies only on drop, so a
    // dropped file of another type is ignored silently.
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ViewerTabWidget::dropEvent(QDropEvent* event) {
    const QString path = screenshot::dropped_png_path(event->mimeData());
    if (!path.isEmpty()) load_screenshot(path);
}

// ===========================================================================
// Main window

std::pair<std::int64_t, std::int64_t> export_span(const TimeVec& loaded, std::int64_t endtime, int duration_sec,
                                                  std::int64_t now) {
    // Loaded graph times take precedence. Otherwise an endtime of -1 takes now: with now 1000 and
    // duration 600, the span is (400, 1000).
    if (!loaded.empty()) return {loaded.front(), loaded.back()};
    const std::int64_t end = endtime == -1 ? now : endtime;
    return {end - duration_sec, end};
}

std::vector<int> shown_tag_ids(const screenshot::Rows& rows) {
    std::vector<int> ids;
    // Rows with a negative DBID, and rows not shown, are skipped; the table order is kept.
    for (const TableDatum& row : rows)
        if (row.DBID >= 0 && row.Show) ids.push_back(row.DBID);
    return ids;
}

AppWindow::AppWindow(FeedSeams seams) : QMainWindow(nullptr) {
    // initUI must run first, since the connections below reach into the viewer tab.
    initUI(std::move(seams));
    DispDataTimer* feed = viewerTab_widget->disp_data_timer.get();
    connect(feed, &DispDataTimer::current_data_ready_signal, this, &AppWindow::update_status_bar_left);
    connect(viewerTab_widget->timeBar, &TimeBar::set_history_mode_signal, this, &AppWindow::update_status_bar_right);
    connect(feed, &DispDataTimer::graph_data_ready_signal, this, &AppWindow::update_status_bar_right);
}

void AppWindow::initUI(FeedSeams seams) {
    resize(1320, 850);
    const QVariantMap& cfg = TSDBConn::tsdb_cfg;
    // The port goes through toLongLong, so a missing value shows as 0.
    setWindowTitle(QStringLiteral("Plotara ") + kVersion + QStringLiteral(" (Connected to TSDB with ") +
                   cfg.value(QStringLiteral("host")).toString() + QLatin1Char(':') +
                   QString::number(cfg.value(QStringLiteral("port")).toLongLong()) + QLatin1Char('/') +
                   cfg.value(QStringLiteral("dbname")).toString() + QLatin1Char(')'));
    static const int anchor = 0;
    // The address of a function-local static is what library_dir receives; the icon path is
    // resolved against the directory it returns.
    setWindowIcon(QIcon(QDir(library_dir(&anchor)).filePath(QStringLiteral("./pics/plotara_red_icon.ico"))));

    auto* central = new QWidget;
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    tab_widget = new QTabWidget;
    layout->addWidget(tab_widget);

    // The viewer is tab 0 and the Exportor tab 1; _on_add_to_exportor switches to index 1 and
    // relies on this order.
    viewerTab_widget = new ViewerTabWidget(this, std::move(seams));
    tab_widget->addTab(viewerTab_widget, QStringLiteral("Viewer"));

    exportor_widget = new ExportPanelWidget(this);
    tab_widget->addTab(exportor_widget, QStringLiteral("Exportor"));
    connect(viewerTab_widget->graph_widget, &GraphWidget::add_to_exportor_signal, this,
            &AppWindow::_on_add_to_exportor);

    create_status_bar();
}

void AppWindow::create_status_bar() {
    auto* bar = new QStatusBar;
    setStatusBar(bar);
    status_left_label = new QLabel(QString());
    bar->addWidget(status_left_label);
    status_right_label = new QLabel(QString());
    bar->addPermanentWidget(status_right_label);
    // The feed opens its connection in the background: the text follows
    // when the attempt has ended.
    DispDataTimer* feed = viewerTab_widget->disp_data_timer.get();
    // While the feed is still opening, the text waits for connection_opened_signal; otherwise it
    // is set right away.
    if (feed->opening())
        connect(feed, &DispDataTimer::connection_opened_signal, this, &AppWindow::update_status_bar_connection);
    else
        update_status_bar_connection();
}

void AppWindow::update_status_bar_connection() {
    status_left_label->setText(viewerTab_widget->disp_data_timer->tsdb_conn
                                   ? QStringLiteral("  Connected to TSDB  ")
                                   : QStringLiteral("  Fail to connect to TSDB!  "));
}

void AppWindow::update_status_bar_left() {
    const double current = table_data_global.timeInfo.currenttime;
    // A NaN or zero current time leaves the label as it was, for example still showing the
    // connection text.
    if (std::isnan(current) || current == 0) return;
    status_left_label->setText(QStringLiteral("  Current Time: ") + local_time_text(current, kTimeFormat) +
                               QStringLiteral("  "));
}

void AppWindow::update_status_bar_right() {
    const TimeInfo& ti = table_data_global.timeInfo;
    const QString fresh = local_time_text(graph_data_global.fresh_time, kTimeFormat);
    // Only the running and history modes update the label; any other mode leaves it unchanged.
    if (ti.running_mode == RUNNING_MODE)
        status_right_label->setText(QStringLiteral("  Running Mode, Figure data freshed at ") + fresh +
                                    QStringLiteral(", Fresh rate: ") + QString::number(ti.fresh_rate) +
                                    QStringLiteral(" sec  "));
    else if (ti.running_mode == HISTORY_MODE)
        status_right_label->setText(QStringLiteral("  History Mode, Figure data freshed at ") + fresh +
                                    QStringLiteral(", Fresh rate: N/A  "));
}

void AppWindow::_on_add_to_exportor() {
    const TimeInfo& ti = table_data_global.timeInfo;
    // The span comes from the loaded graph times when there are any, and otherwise from endtime
    // and duration.
    const auto [start, end] = export_span(*graph_data_global.time_array, ti.endtime, ti.duration_sec, now_seconds());
    exportor_widget->load_screen_tags(shown_tag_ids(table_data_global.tableData), start, end);
    // Switches to the Exportor tab, which initUI added at index 1.
    tab_widget->setCurrentIndex(1);
}

void AppWindow::closeEvent(QCloseEvent* event) {
    // Closing is refused while the export thread runs; the warning asks the user to wait or cancel
    // first.
    if (exportor_widget && exportor_widget->worker_thread && exportor_widget->worker_thread->isRunning()) {
        dialogs::warning(this, QStringLiteral("Data Exporting"),
                         QStringLiteral("Plotara is exporting data, please wait or cancel before close."),
                         QMessageBox::Ok);
        event->ignore();
        return;
    }
    // The feed is cleaned up before the default close handling; the null checks cover a window
    // whose parts were never built.
    if (viewerTab_widget && viewerTab_widget->disp_data_timer) viewerTab_widget->disp_data_timer->cleanup();
    QMainWindow::closeEvent(event);
}

}  // namespace plotara
