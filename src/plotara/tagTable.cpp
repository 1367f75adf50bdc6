/*
 * Shows the plot's MAXLINE signal rows as a table backed by table_data_global.tableData, and turns
 * edits there into signals for the plot. update_table copies the records into cells and cell
 * widgets. Limit edits, check boxes, colour buttons, line-style and width combos and the context
 * menu write back into the same records, then emit lineStyleChangedSignal, yHiLOChangedSignal,
 * tagChangedSignal or clearPlotSignal. The tagtable helpers hold the arithmetic: value precision,
 * parsing of the limit pair, AutoScale band fitting, finding neighbour rows and splitting column
 * widths. LineStyleComboBox draws pen-style thumbnails in the row's colour. The two flexible
 * column widths are recomputed after each show or resize.
 */
#include "tagTable.h"

#include <platform/dialogs.h>
#include <platform/numread.h>
#include <platform/numtext.h>
#include <platform/unexpected_error.h>
#include <plotara/exec_shim.h>
#include <plotara/tagPicker.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>

namespace plotara {

namespace tagtable {

// A wider limit span gets fewer decimals. Example: limits 250 and 50 give span 200, which is over
// 100 but not over 1000, so 3 decimals. A span of exactly 1000 also gives 3.
int span_decimals(double upper, double lower) {
    const double span = std::fabs(upper - lower);
    if (span > 1000) return 2;
    if (span > 100) return 3;
    if (span > 10) return 4;
    if (span > 1) return 5;
    return 6;
}

// Cursor and current values are shown with the precision chosen from the row's own limit span.
QString shown_value_text(double value, double upper, double lower) {
    return QString::fromStdString(value_text(value, span_decimals(upper, lower), "-"));
}

// Both texts are judged as a pair. If either text is empty, the default LimitEdit comes back
// untouched. A text that read_number cannot read gives ParseError carrying that text, with upper
// checked first. Otherwise only an upper strictly above lower is Accepted; equal or inverted
// limits, such as "5" and "5", are Rejected.
LimitEdit judge_limit_edit(const QString& upper_text, const QString& lower_text) {
    LimitEdit edit;
    if (upper_text.isEmpty() || lower_text.isEmpty()) return edit;
    const std::optional<double> upper = read_number(upper_text);
    if (!upper) {
        edit.outcome = LimitEdit::ParseError;
        edit.bad_text = upper_text;
        return edit;
    }
    const std::optional<double> lower = read_number(lower_text);
    if (!lower) {
        edit.outcome = LimitEdit::ParseError;
        edit.bad_text = lower_text;
        return edit;
    }
    edit.upper = *upper;
    edit.lower = *lower;
    edit.outcome = *upper > *lower ? LimitEdit::Accepted : LimitEdit::Rejected;
    return edit;
}

// The line written to stdout for an unreadable limit text, with the text quoted as typed.
std::string value_error_line(const QString& text) {
    return "ValueError: could not convert string to float: '" + text.toStdString() + "'";
}

// Places the data in one of denominator equal slots of the window. With min m and span s, lower =
// m − (denominator − numerator_end)·s and upper = m + numerator_start·s, then 5% of that range is
// added on each side. Example: m=10, max 20, band 1/2 gives lower 0 and upper 20; padding of 1
// makes the limits -1 and 21, with the data in the top half.
std::optional<Limits> fit_band(StridedSpan<const float> values, int denominator, int numerator_start,
                               int numerator_end) {
    // Fewer than 5 samples (NaNs included in the count), or only NaNs, give no limits, and the
    // caller leaves the row alone.
    if (values.size() < 5) return std::nullopt;
    bool any = false;
    double min_val = 0.0;
    double max_val = 0.0;
    for (const float f : values) {
        if (std::isnan(f)) continue;
        const double v = f;
        if (!any) {
            min_val = max_val = v;
            any = true;
        } else {
            min_val = std::min(min_val, v);
            max_val = std::max(max_val, v);
        }
    }
    if (!any) return std::nullopt;
    double span = max_val - min_val;
    // A flat signal would give a zero range. Example: all values 5 under Full Window give m=4 and
    // s=2, so lower 4 and upper 6; padding of 0.1 makes 3.9 and 6.1, with the line centred.
    if (span == 0.0) {
        min_val -= 1.0;
        span = 2.0;
    }
    double lower = min_val - (denominator - numerator_end) * span;
    double upper = min_val + numerator_start * span;
    const double padding = 0.05 * (upper - lower);
    lower -= padding;
    upper += padding;
    return Limits{upper, lower};
}

// The nearest row above that holds a tag (DBID ≥ 0), or -1 when there is none or the start row is
// out of range.
int prev_tag_row(const std::array<TableDatum, MAXLINE>& rows, int row) {
    if (row < 0 || row >= MAXLINE) return -1;
    for (int r = row - 1; r >= 0; --r)
        if (rows[static_cast<std::size_t>(r)].DBID >= 0) return r;
    return -1;
}

// Same search as prev_tag_row, but downward.
int next_tag_row(const std::array<TableDatum, MAXLINE>& rows, int row) {
    if (row < 0 || row >= MAXLINE) return -1;
    for (int r = row + 1; r < MAXLINE; ++r)
        if (rows[static_cast<std::size_t>(r)].DBID >= 0) return r;
    return -1;
}

// Splits what the fixed columns leave evenly between the two flexible columns, giving the odd
// pixel to the second. Example: viewport 1000 and fixed 699 leave 301, split as 150 and 151. There
// is no split when 100 pixels or fewer remain, or when the user has resized the flexible columns
// and they already take more than is left.
std::optional<std::pair<int, int>> flex_split(int viewport_width, int fixed_total, int current_flex,
                                              bool user_resized) {
    const int remaining = viewport_width - fixed_total;
    if (remaining <= 100 || (user_resized && current_flex > remaining)) return std::nullopt;
    const int half = remaining / 2;
    return std::make_pair(half, remaining - half);
}

// AutoScale bands, with denominators 1 to 4; separator_after closes each group in the menu. By
// fit_band's formula the slot number counts from the top, so 1/3 puts the data in the top third
// and 3/3 in the bottom third.
const std::array<Band, 10> BANDS = {{
    {"Full Window", 1, 1, 1, true},
    {"1/2 Window", 2, 1, 1, false},
    {"2/2 Window", 2, 2, 2, true},
    {"1/3 Window", 3, 1, 1, false},
    {"2/3 Window", 3, 2, 2, false},
    {"3/3 Window", 3, 3, 3, true},
    {"1/4 Window", 4, 1, 1, false},
    {"2/4 Window", 4, 2, 2, false},
    {"3/4 Window", 4, 3, 3, false},
    {"4/4 Window", 4, 4, 4, false},
}};

// Menu label for copying a neighbour row's limits, lower first, each passed to fixed_text with
// precision 3.
QString copy_entry_text(double lower, double upper) {
    return QStringLiteral("Set Y range from ") + QString::fromStdString(fixed_text(lower, 3)) +
           QStringLiteral(" to ") + QString::fromStdString(fixed_text(upper, 3));
}

// The index in LINE_STYLES, which is also the combo's item index, or -1 for a style that is not
// listed.
int line_style_index(Qt::PenStyle style) {
    const auto it = std::find(LINE_STYLES.begin(), LINE_STYLES.end(), style);
    return it == LINE_STYLES.end() ? -1 : static_cast<int>(it - LINE_STYLES.begin());
}

// Top-left point that centres size inside rect. half_floor rounds down for negative differences
// too, so an image larger than rect sticks out one pixel more at the top or left. Example: a
// difference of -5 gives -3, not the -2 that plain integer division gives.
QPoint centred_origin(const QRect& rect, const QSize& size) {
    const auto half_floor = [](int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); };
    return {rect.x() + half_floor(rect.width() - size.width()), rect.y() + half_floor(rect.height() - size.height())};
}

// Button background from row_color_or_palette's colour for the row's stored colour text.
QString color_button_sheet(const QString& color_text, int row) {
    return QStringLiteral("background-color: ") + row_color_or_palette(color_text, row).name() + QStringLiteral(";");
}

}  // namespace tagtable

// ---------------------------------------------------------------------------
// LineStyleComboBox

namespace {

// The thumbnail size; the line is drawn from x 10 to 90 at y 10, leaving a margin on each side.
constexpr QSize kThumbnailSize(100, 20);

}  // namespace

LineStyleComboBox::LineStyleComboBox(QWidget* parent, const QColor& pen_color)
    : QComboBox(parent), pen_color(pen_color) {
    // The drop-down list shows each thumbnail whole, not shrunk to the
    // 16-pixel default icon. The closed combo paints on its own.
    setIconSize(kThumbnailSize);
    // Items are built with the colour given here; set_pen_color rebuilds them later.
    populate_items();
}

// One text-less item per LINE_STYLES entry, in that order, carrying only its thumbnail, so an
// item's index equals its style's index.
void LineStyleComboBox::populate_items() {
    for (const Qt::PenStyle style : LINE_STYLES) {
        const QPixmap pixmap = create_line_style_pixmap(style);
        addItem(QString());
        setItemData(count() - 1, pixmap, Qt::DecorationRole);
    }
}

// A 2-pixel line in pen_color over transparency, so the combo's background shows around it.
QPixmap LineStyleComboBox::create_line_style_pixmap(Qt::PenStyle line_style) const {
    QPixmap pixmap(kThumbnailSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QPen pen;
    pen.setColor(pen_color);
    pen.setWidth(2);
    pen.setStyle(line_style);
    painter.setPen(pen);
    painter.drawLine(10, 10, 90, 10);
    painter.end();
    return pixmap;
}

// Rebuilds every thumbnail in the new colour. clear() and the refill change the current index, so
// signals are blocked to keep listeners such as on_line_style_change from firing. The previous
// index is then restored.
void LineStyleComboBox::set_pen_color(const QColor& color) {
    pen_color = color;
    {
        const QSignalBlocker blocker(this);
        const int current = currentIndex();
        clear();
        populate_items();
        setCurrentIndex(current);
    }
    update();
}

// Replaces all of the combo's painting with the current thumbnail, centred, and no frame or arrow.
// When the current index holds no pixmap, for example index -1, nothing is drawn.
void LineStyleComboBox::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect r = rect();
    const QVariant data = itemData(currentIndex(), Qt::DecorationRole);
    if (data.canConvert<QPixmap>() && data.userType() == QMetaType::QPixmap) {
        const QPixmap pixmap = data.value<QPixmap>();
        painter.drawPixmap(tagtable::centred_origin(r, pixmap.size()), pixmap);
    }
    painter.end();
}

// ---------------------------------------------------------------------------
// dataTagTable

namespace {

// The column order. col() maps each key to its position here, and both header lists must follow
// the same order.
constexpr std::array<const char*, 11> kColumnKeys = {"DBID",       "TagName",    "Description", "Cursor",
                                                     "Current",    "LowerLimit", "UpperLimit",  "Show",
                                                     "Color",      "LineStyle",  "LineWidth"};

// Checked before record() indexes the global array, which has MAXLINE entries.
bool valid_row(int row) { return row >= 0 && row < MAXLINE; }

// Returns the global record itself, so writes here are what the plot side reads.
TableDatum& record(int row) { return table_data_global.tableData[static_cast<std::size_t>(row)]; }

// Empties a record: no tag, no values, the reset limits 100 and 0. Show,
// Color, LineStyle and LineWidth stay.
void clear_record(TableDatum& d) {
    d.DBID = -1;
    d.TagName.clear();
    d.Description.clear();
    d.Cursor = kNaN;
    d.Current = kNaN;
    reset_limits(d);
}

// True while any row still holds a tag; decides whether clearPlotSignal follows a change.
bool any_tag_row() {
    return std::any_of(table_data_global.tableData.begin(), table_data_global.tableData.end(),
                       [](const TableDatum& d) { return d.DBID >= 0; });
}

}  // namespace

// Text items exist only in the seven text columns. Show, Color, LineStyle and LineWidth hold cell
// widgets instead, so item() returns null there, and update_table and the handlers rely on that
// split.
dataTagTable::dataTagTable(QWidget* parent, const QString& language) : QTableWidget(parent), language(language) {
    for (int i = 0; i < static_cast<int>(kColumnKeys.size()); ++i)
        column_mapping.insert(QString::fromLatin1(kColumnKeys[static_cast<std::size_t>(i)]), i);
    column_headers.insert(QStringLiteral("en"),
                          {QStringLiteral("DBID"), QStringLiteral("Tag Name"), QStringLiteral("Description"),
                           QStringLiteral("Cursor Value"), QStringLiteral("Current Value"),
                           QStringLiteral("Low Limit"), QStringLiteral("High Limit"), QStringLiteral("Show"),
                           QStringLiteral("Color"), QStringLiteral("Line Style"), QStringLiteral("Line Width")});
    column_headers.insert(QStringLiteral("zh"),
                          {QStringLiteral("DBID"), QStringLiteral("位号"), QStringLiteral("描述"),
                           QStringLiteral("游标值"), QStringLiteral("当前值"), QStringLiteral("显示下限"),
                           QStringLiteral("显示上限"), QStringLiteral("显示"), QStringLiteral("颜色"),
                           QStringLiteral("线型"), QStringLiteral("线宽")});

    // Only the two limit columns stay editable by double-click. The other text columns are made
    // read-only below, and a double-click on them opens the context menu instead.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::DoubleClicked);
    setFocusPolicy(Qt::NoFocus);
    setRowCount(MAXLINE);
    setColumnCount(column_mapping.size());

    load_headers();
    _init_column_modes();

    for (int row = 0; row < rowCount(); ++row)
        for (const char* key : {"DBID", "TagName", "Description", "Cursor", "Current", "UpperLimit", "LowerLimit"})
            setItem(row, col(key), new QTableWidgetItem());

    // Each widget's lambda captures a fixed row index and writes through it into the global
    // record. Reordering therefore swaps records, as swap_rows does, and never moves widgets.
    for (int row = 0; row < rowCount(); ++row) {
        auto* box = new QCheckBox();
        connect(box, &QCheckBox::stateChanged, this, [this, row](int state) { on_checkbox_state_changed(state, row); });
        auto* container = new QWidget();
        auto* layout = new QHBoxLayout(container);
        layout->addWidget(box);
        layout->setAlignment(Qt::AlignCenter);
        layout->setContentsMargins(0, 0, 0, 0);
        setCellWidget(row, col("Show"), container);
    }
    for (int row = 0; row < rowCount(); ++row) {
        auto* button = new QPushButton(QString());
        connect(button, &QPushButton::clicked, this, [this, row]() { open_color_dialog(row); });
        setCellWidget(row, col("Color"), button);
    }
    for (int row = 0; row < rowCount(); ++row) {
        // The starting pen colour comes from the record as it is at construction; update_table
        // refreshes it.
        auto* combo = new LineStyleComboBox(nullptr, row_color_or_palette(record(row).Color, row));
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                [this, row](int) { on_line_style_change(row); });
        setCellWidget(row, col("LineStyle"), combo);
    }
    for (int row = 0; row < rowCount(); ++row) {
        auto* combo = new QComboBox();
        combo->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                         QStringLiteral("5")});
        combo->setStyleSheet(QStringLiteral(
            "QComboBox { text-align: center; } QComboBox QAbstractItemView::item { text-align: center; }"));
        connect(combo, &QComboBox::currentTextChanged, this,
                [this, row](const QString&) { on_linewidth_combobox_changed(row); });
        auto* container = new QWidget();
        auto* layout = new QHBoxLayout(container);
        layout->addWidget(combo);
        layout->setContentsMargins(0, 0, 0, 0);
        setCellWidget(row, col("LineWidth"), container);
    }

    // Centring runs after the items exist, and the alignment stays with them through later setText
    // calls.
    center_all_items();
    update_table();
    for (const char* key : {"DBID", "TagName", "Description", "Cursor", "Current"}) set_column_readonly(col(key));

    // cellChanged is connected only after the initial fill.
    connect(this, &QTableWidget::cellDoubleClicked, this, &dataTagTable::on_cell_double_click);
    connect(this, &QTableWidget::cellChanged, this, &dataTagTable::on_cell_changed);
    connect(this, &QTableWidget::itemSelectionChanged, this, &dataTagTable::on_selection_changed);
}

// An unknown key gives -1.
int dataTagTable::col(const char* key) const { return column_mapping.value(QString::fromLatin1(key), -1); }

// The blocker silences only the table's own signals, so writing the limit texts does not reach
// on_cell_changed. The cell widgets are separate objects, so setChecked and setCurrentIndex can
// still run their handlers, which write the same value back and emit.
void dataTagTable::update_table() {
    // Scoped, so a refresh that throws half-way leaves the signals live.
    const QSignalBlocker blocker(this);
    for (int row = 0; row < rowCount() && valid_row(row); ++row) {
        const TableDatum& d = record(row);
        item(row, col("DBID"))->setText(d.DBID >= 0 ? QString::number(d.DBID) : QString());
        item(row, col("TagName"))->setText(d.TagName);
        item(row, col("Description"))->setText(d.Description);
        item(row, col("Cursor"))
            ->setText(std::isnan(d.Cursor) ? QString() : QString::fromStdString(shortest_text(d.Cursor)));
        // A missing current value shows "-", while a missing cursor value shows blank.
        item(row, col("Current"))
            ->setText(std::isnan(d.Current) ? QStringLiteral("-") : QString::fromStdString(shortest_text(d.Current)));
        item(row, col("UpperLimit"))->setText(limit_text(d.UpperLimit, d.UpperLimitWhole));
        item(row, col("LowerLimit"))->setText(limit_text(d.LowerLimit, d.LowerLimitWhole));

        if (auto* box = cellWidget(row, col("Show"))->findChild<QCheckBox*>()) box->setChecked(d.Show);
        if (auto* button = qobject_cast<QPushButton*>(cellWidget(row, col("Color"))))
            button->setStyleSheet(tagtable::color_button_sheet(d.Color, row));
        if (auto* combo = qobject_cast<LineStyleComboBox*>(cellWidget(row, col("LineStyle")))) {
            combo->set_pen_color(row_color_or_palette(d.Color, row));
            // A style none of the five (NoPen from a file) leaves the combo as it is.
            const int index = tagtable::line_style_index(d.LineStyle);
            if (index >= 0) combo->setCurrentIndex(index);
        }
        if (auto* combo = cellWidget(row, col("LineWidth"))->findChild<QComboBox*>())
            combo->setCurrentText(QString::number(d.LineWidth));
    }
}

// Sends the first selected item's row, or -1 when nothing is selected.
void dataTagTable::on_selection_changed() {
    const QList<QTableWidgetItem*> items = selectedItems();
    emit rowSelectedSignal(items.isEmpty() ? -1 : items.first()->row());
}

// The width is stored only when the combo text reads as an integer.
void dataTagTable::on_linewidth_combobox_changed(int row) {
    if (!valid_row(row)) return;
    QWidget* container = cellWidget(row, col("LineWidth"));
    auto* combo = container ? container->findChild<QComboBox*>() : nullptr;
    if (!combo) return;
    bool ok = false;
    const int width = combo->currentText().toInt(&ok);
    if (!ok) return;
    record(row).LineWidth = width;
    emit lineStyleChangedSignal(row);
}

// Any state other than Checked or Unchecked changes nothing and emits nothing.
void dataTagTable::on_checkbox_state_changed(int state, int row) {
    if (!valid_row(row)) return;
    if (state == Qt::Checked)
        record(row).Show = true;
    else if (state == Qt::Unchecked)
        record(row).Show = false;
    else
        return;
    emit lineStyleChangedSignal(row);
}

// Expects exactly MAXLINE values, one per row; a list of any other length is ignored. Rows without
// a tag keep their old cursor text.
void dataTagTable::update_cursor_value(const QVector<double>& value_list) {
    if (value_list.size() != MAXLINE) return;
    for (int row = 0; row < rowCount() && valid_row(row); ++row) {
        const TableDatum& d = record(row);
        if (d.DBID < 0) continue;
        item(row, col("Cursor"))->setText(tagtable::shown_value_text(value_list[row], d.UpperLimit, d.LowerLimit));
    }
}

void dataTagTable::update_current_value() {
    for (int row = 0; row < rowCount() && valid_row(row); ++row) {
        const TableDatum& d = record(row);
        if (d.DBID < 0) continue;
        item(row, col("Current"))->setText(tagtable::shown_value_text(d.Current, d.UpperLimit, d.LowerLimit));
    }
}

// Runs on every change to a limit cell, whether typed or set in code outside a blocker, and judges
// both texts together. A parse error writes the ValueError line and leaves the record alone. Any
// outcome other than Accepted or ParseError is silent. An accepted pair is stored, both Whole
// flags are cleared, and yHiLOChangedSignal is emitted.
void dataTagTable::on_cell_changed(int row, int column) {
    if (column != col("UpperLimit") && column != col("LowerLimit")) return;
    if (!valid_row(row)) return;
    const tagtable::LimitEdit edit =
        tagtable::judge_limit_edit(item(row, col("UpperLimit"))->text(), item(row, col("LowerLimit"))->text());
    if (edit.outcome == tagtable::LimitEdit::ParseError) {
        const std::string line = tagtable::value_error_line(edit.bad_text) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return;
    }
    if (edit.outcome != tagtable::LimitEdit::Accepted) return;
    TableDatum& d = record(row);
    d.UpperLimit = edit.upper;
    d.UpperLimitWhole = false;
    d.LowerLimit = edit.lower;
    d.LowerLimitWhole = false;
    emit yHiLOChangedSignal(row);
}

// All columns have fixed width except TagName and Description, which the user can drag.
// _is_distributing ends up true, so resizes before the first distribution are not counted as user
// drags.
void dataTagTable::_init_column_modes() {
    _user_resized_flex = false;
    _is_distributing = false;
    QHeaderView* header = horizontalHeader();
    for (int c = 0; c < columnCount(); ++c) header->setSectionResizeMode(c, QHeaderView::Fixed);
    header->setSectionResizeMode(col("TagName"), QHeaderView::Interactive);
    header->setSectionResizeMode(col("Description"), QHeaderView::Interactive);
    connect(header, &QHeaderView::sectionResized, this, &dataTagTable::_on_flex_section_resized);
    _is_distributing = true;
}

// Only drags of the two flexible columns outside a distribution mark them as user-sized.
void dataTagTable::_on_flex_section_resized(int logicalIndex, int /*oldSize*/, int /*newSize*/) {
    if (_is_distributing) return;
    if (logicalIndex == col("TagName") || logicalIndex == col("Description")) _user_resized_flex = true;
}

// Widens each fixed column in FIXED_COLUMNS that is narrower than its minimum; wider columns are
// kept.
void dataTagTable::_apply_minimum_widths() {
    for (const auto& [key, minimum] : FIXED_COLUMNS) {
        const int c = col(key);
        if (columnWidth(c) < minimum) setColumnWidth(c, minimum);
    }
}

// Sets the flag first so that its own setColumnWidth calls are not taken as user resizes. After an
// applied split the user flag is cleared, so the next resize distributes again.
void dataTagTable::_distribute_remaining_space() {
    _is_distributing = true;
    _apply_minimum_widths();
    int fixed_total = 0;
    for (const auto& entry : FIXED_COLUMNS) fixed_total += columnWidth(col(entry.first));
    const int current_flex = columnWidth(col("TagName")) + columnWidth(col("Description"));
    const auto split = tagtable::flex_split(viewport()->width(), fixed_total, current_flex, _user_resized_flex);
    if (split) {
        setColumnWidth(col("TagName"), split->first);
        setColumnWidth(col("Description"), split->second);
        _user_resized_flex = false;
    }
    _is_distributing = false;
}

void dataTagTable::showEvent(QShowEvent* event) {
    QTableWidget::showEvent(event);
    // A zero-delay timer runs the distribution once control is back in the event loop, after this
    // event has been handled and the viewport has its size.
    QTimer::singleShot(0, this, &dataTagTable::_distribute_remaining_space);
}

void dataTagTable::resizeEvent(QResizeEvent* event) {
    QTableWidget::resizeEvent(event);
    QTimer::singleShot(0, this, &dataTagTable::_distribute_remaining_space);
}

// A language without a header list falls back to the English labels.
void dataTagTable::load_headers() {
    const QStringList labels = column_headers.contains(language) ? column_headers.value(language)
                                                                 : column_headers.value(QStringLiteral("en"));
    setHorizontalHeaderLabels(labels);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setStyleSheet(QStringLiteral("QHeaderView::section { font-weight: bold; }"));
}

void dataTagTable::center_all_items() {
    for (int row = 0; row < rowCount(); ++row)
        for (int c = 0; c < columnCount(); ++c)
            if (QTableWidgetItem* it = item(row, c)) it->setTextAlignment(Qt::AlignCenter);
}

// Clears only the editable flag and keeps the other item flags.
void dataTagTable::set_column_readonly(int column) {
    for (int row = 0; row < rowCount(); ++row)
        if (QTableWidgetItem* it = item(row, column)) it->setFlags(it->flags() & ~Qt::ItemIsEditable);
}

// Only the read-only text columns open the menu here; on the limit columns the double-click starts
// editing instead.
void dataTagTable::on_cell_double_click(int row, int column) {
    for (const char* key : {"TagName", "DBID", "Description", "Cursor", "Current"})
        if (column == col(key)) {
            show_context_menu(row, column);
            return;
        }
}

// Only cells with an item get a menu, so right-clicks on the widget columns do nothing. The row is
// selected first, so rowSelectedSignal names the menu's row.
void dataTagTable::contextMenuEvent(QContextMenuEvent* event) {
    QTableWidgetItem* it = itemAt(event->pos());
    if (!it) return;
    const int row = it->row();
    const int column = it->column();
    selectRow(row);
    show_context_menu(row, column);
}

// Builds the row menu: edit via the picker, AutoScale (neighbour limits and bands), move, delete
// and copy. Every action captures row and column by value.
void dataTagTable::show_context_menu(int row, int column) {
    QTableWidgetItem* cell = item(row, column);
    if (!valid_row(row) || !cell) return;

    // Released when this call ends; nothing uses it once its command has run.
    const std::unique_ptr<QMenu> menu = std::make_unique<QMenu>(this);
    QAction* edit_action = new QAction(QStringLiteral("Add/Edit table"), menu.get());
    QMenu* auto_scale_menu = new QMenu(QStringLiteral("AutoScale"), menu.get());

    // Copy entries are offered for the nearest tagged rows above and below, each labelled with
    // that row's limits. A side without one adds nothing, and the separator appears only when at
    // least one entry was added.
    const int prev_row = get_prev_valid_row(row);
    const int next_row = get_next_valid_row(row);
    for (const int source : {prev_row, next_row}) {
        if (source < 0) continue;
        const TableDatum& s = record(source);
        QAction* copy = auto_scale_menu->addAction(tagtable::copy_entry_text(s.LowerLimit, s.UpperLimit));
        connect(copy, &QAction::triggered, this, [this, row, source]() { set_limits_from_row(row, source); });
    }
    if (prev_row >= 0 || next_row >= 0) auto_scale_menu->addSeparator();
    for (const tagtable::Band& band : tagtable::BANDS) {
        QAction* entry = auto_scale_menu->addAction(QString::fromLatin1(band.label));
        connect(entry, &QAction::triggered, this, [this, row, band]() {
            auto_scale_limits_range(row, band.denominator, band.numerator_start, band.numerator_end);
        });
        if (band.separator_after) auto_scale_menu->addSeparator();
    }

    QAction* delete_action = new QAction(QStringLiteral("Delete row"), menu.get());
    QAction* copy_action = new QAction(QStringLiteral("Copy cell to clipboard"), menu.get());
    QAction* up_action = new QAction(QStringLiteral("Move Up"), menu.get());
    QAction* down_action = new QAction(QStringLiteral("Move Down"), menu.get());
    connect(edit_action, &QAction::triggered, this, [this, row]() { edit_name(row); });
    connect(delete_action, &QAction::triggered, this, [this, row]() { delete_row(row); });
    connect(copy_action, &QAction::triggered, this, [this, row, column]() { copy_item(row, column); });
    connect(up_action, &QAction::triggered, this, [this, row]() { move_row_up(row); });
    connect(down_action, &QAction::triggered, this, [this, row]() { move_row_down(row); });

    menu->addAction(edit_action);
    menu->addMenu(auto_scale_menu);
    menu->addSeparator();
    menu->addAction(up_action);
    menu->addAction(down_action);
    menu->addSeparator();
    menu->addAction(delete_action);
    menu->addSeparator();
    menu->addAction(copy_action);

    // The menu opens at the cell's bottom-right corner.
    const QPoint position = viewport()->mapToGlobal(visualItemRect(cell).bottomRight());
    exec_menu(menu.get(), position);
}

int dataTagTable::get_prev_valid_row(int current_row) const {
    return tagtable::prev_tag_row(table_data_global.tableData, current_row);
}

int dataTagTable::get_next_valid_row(int current_row) const {
    return tagtable::next_tag_row(table_data_global.tableData, current_row);
}

// Stores the given pair, then shows both limits at 4 decimals. Signals are not blocked here, so
// each setText passes through on_cell_changed. Once the shown pair is accepted, that handler
// stores the 4-decimal values with both Whole flags cleared.
void dataTagTable::store_and_show_limits(int row, double upper, double lower, bool upper_whole, bool lower_whole) {
    const auto store = [&]() {
        TableDatum& d = record(row);
        d.UpperLimit = upper;
        d.UpperLimitWhole = upper_whole;
        d.LowerLimit = lower;
        d.LowerLimitWhole = lower_whole;
    };
    store();
    QTableWidgetItem* upper_cell = item(row, col("UpperLimit"));
    QTableWidgetItem* lower_cell = item(row, col("LowerLimit"));
    upper_cell->setText(QString::fromStdString(fixed_text(upper, 4)));
    lower_cell->setText(QString::fromStdString(fixed_text(lower, 4)));
    // Two texts equal at 4 decimals are refused by the cell-edit handling,
    // which may have stored the new upper with the old lower before: the row
    // then gets this operation's own pair.
    if (tagtable::judge_limit_edit(upper_cell->text(), lower_cell->text()).outcome != tagtable::LimitEdit::Accepted)
        store();
}

// Copies the neighbour's limits together with its Whole flags.
void dataTagTable::set_limits_from_row(int target_row, int source_row) {
    if (!valid_row(target_row) || !valid_row(source_row)) return;
    const TableDatum& s = record(source_row);
    store_and_show_limits(target_row, s.UpperLimit, s.LowerLimit, s.UpperLimitWhole, s.LowerLimitWhole);
    emit yHiLOChangedSignal(target_row);
}

// Fits against the whole data column for the row's DBID. When fit_band gives nothing, the limits
// stay and no signal is sent.
void dataTagTable::auto_scale_limits_range(int row, int denominator, int numerator_start, int numerator_end) {
    if (!valid_row(row)) return;
    const ColumnView column = graph_data_global.get_data(record(row).DBID);
    const std::optional<tagtable::Limits> limits =
        tagtable::fit_band(column.span(), denominator, numerator_start, numerator_end);
    if (!limits) return;
    store_and_show_limits(row, limits->upper, limits->lower, false, false);
    emit yHiLOChangedSignal(row);
}

// The row above is swapped in, and the selection follows the moved row.
void dataTagTable::move_row_up(int row) {
    if (row <= 0 || row >= rowCount()) return;
    swap_rows(row, row - 1);
    selectRow(row - 1);
}

void dataTagTable::move_row_down(int row) {
    if (row < 0 || row >= rowCount() - 1) return;
    swap_rows(row, row + 1);
    selectRow(row + 1);
}

// Swaps whole records, so tag, values, limits, Show, colour and style travel together.
// update_table then redraws every row from the records.
void dataTagTable::swap_rows(int row1, int row2) {
    if (!valid_row(row1) || !valid_row(row2)) return;
    std::swap(record(row1), record(row2));
    update_table();
    emit tagChangedSignal();
}

// Copies the shown text, not the stored number.
void dataTagTable::copy_item(int row, int column) {
    if (QTableWidgetItem* it = item(row, column)) QApplication::clipboard()->setText(it->text());
}

// Opens the picker preloaded with the current tag names and with this row selected, so a pick goes
// into this row. SelectionDialog's constructor throws when a connection setting is missing. That
// error and any other std::exception end in report_unexpected_error, with the table left
// unchanged.
void dataTagTable::edit_name(int row) {
    if (row < 0 || row >= rowCount()) return;
    try {
        QStringList existing_tags;
        for (int r = 0; r < rowCount(); ++r) existing_tags << item(r, col("TagName"))->text().trimmed();

        // One picker per use, gone when this call ends.
        SelectionDialog dialog;
        dialog.populate_selected_signals(existing_tags);
        dialog.selected_table->selectRow(row);
        // Cancel or close leaves every row as it was.
        if (exec_dialog(&dialog) != QDialog::Accepted) return;

        const auto& selected = dialog.selected_signals;
        // Only the first min(picker rows, rowCount) rows are rewritten; rows beyond the picker's
        // 16 keep their tags.
        const int n = std::min(static_cast<int>(selected.size()), rowCount());
        for (int i = 0; i < n && valid_row(i); ++i) {
            TableDatum& d = record(i);
            // A resolved entry replaces the tag's identity but keeps the row's limits, style, Show
            // and values, and the limit texts are reshown from the record. An empty entry blanks
            // the texts, and clear_record resets the record's tag, values and limits.
            if (const auto& entry = selected[static_cast<std::size_t>(i)]) {
                item(i, col("DBID"))->setText(QString::number(entry->tag_id));
                item(i, col("TagName"))->setText(entry->tag_name);
                item(i, col("Description"))->setText(entry->description);
                item(i, col("UpperLimit"))->setText(limit_text(d.UpperLimit, d.UpperLimitWhole));
                item(i, col("LowerLimit"))->setText(limit_text(d.LowerLimit, d.LowerLimitWhole));
                d.DBID = entry->tag_id;
                d.TagName = entry->tag_name;
                d.Description = entry->description;
            } else {
                for (const char* key :
                     {"DBID", "TagName", "Description", "Cursor", "Current", "UpperLimit", "LowerLimit"})
                    item(i, col(key))->setText(QString());
                clear_record(d);
            }
        }
        // tagChangedSignal follows every accepted dialog; clearPlotSignal follows only when no row
        // has a tag left.
        emit tagChangedSignal();
        if (!any_tag_row()) emit clearPlotSignal();
    } catch (const std::exception& error) {
        report_unexpected_error(error);
    }
}

// Unlike the picker's clearing, deleting also switches Show back on. clearPlotSignal follows only
// when no tagged row is left.
void dataTagTable::delete_row(int row) {
    if (!valid_row(row)) return;
    TableDatum& d = record(row);
    clear_record(d);
    d.Show = true;
    const bool any_tag = any_tag_row();
    update_table();
    emit tagChangedSignal();
    if (!any_tag) emit clearPlotSignal();
}

// Starts from white. Cancelling returns an invalid colour and changes nothing. Otherwise the
// button, the record and the thumbnails all take the colour's #rrggbb name.
void dataTagTable::open_color_dialog(int row) {
    if (!valid_row(row)) return;
    const QColor color = dialogs::getColor(Qt::white, nullptr);
    if (!color.isValid()) return;
    const QString name = color.name();
    if (auto* button = qobject_cast<QPushButton*>(cellWidget(row, col("Color"))))
        button->setStyleSheet(QStringLiteral("background-color: ") + name + QStringLiteral(";"));
    record(row).Color = name;
    if (auto* combo = qobject_cast<LineStyleComboBox*>(cellWidget(row, col("LineStyle"))))
        combo->set_pen_color(QColor(name));
    emit lineStyleChangedSignal(row);
}

// An index outside LINE_STYLES, such as -1 while the combo is empty, leaves the record alone.
void dataTagTable::on_line_style_change(int row) {
    if (!valid_row(row)) return;
    auto* combo = qobject_cast<LineStyleComboBox*>(cellWidget(row, col("LineStyle")));
    if (!combo) return;
    const int index = combo->currentIndex();
    if (index < 0 || index >= static_cast<int>(LINE_STYLES.size())) return;
    record(row).LineStyle = LINE_STYLES[static_cast<std::size_t>(index)];
    emit lineStyleChangedSignal(row);
}

}  // namespace plotara
