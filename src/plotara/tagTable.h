#pragma once
// The tag table of the Viewer tab: the 16 shared tag rows in 11 columns with
// their display limits, visibility, colour, line style and width, the
// current and cursor values, the row menu (tag picker, auto-scale, limit
// copy, moves, deletion, cell copy) and the column width layout.
//
// Invariants:
//  - table row i always shows table_data_global.tableData[i]; the shared rows
//    are the state, the table keeps only its cells and two layout flags;
//  - every per-row control is bound to its position, not to a record;
//  - update_table() changes no shared row and emits none of the table's
//    signals; everything else runs with the table's signals live;
//  - slots taking a row ignore rows outside 0..MAXLINE-1;
//  - the Cursor column is never stored in the rows.

#include <platform/arrays.h>
#include <plotara/sharedState.h>

#include <QColor>
#include <QComboBox>
#include <QMap>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QVector>

#include <array>
#include <optional>
#include <string>
#include <utility>

class QContextMenuEvent;
class QPaintEvent;
class QResizeEvent;
class QShowEvent;

namespace plotara {

// The table's rules, free of widgets, so they can be checked by numbers.
namespace tagtable {

// Decimals of a value shown for the limits: by |upper - lower|, > 1000: 2,
// > 100: 3, > 10: 4, > 1: 5, else (NaN included) 6.
int span_decimals(double upper, double lower);

// A current or cursor value: "-" for NaN, else fixed-point with the span's
// decimals (ties to even, "-0.0000" keeps its sign, never an exponent).
QString shown_value_text(double value, double upper, double lower);

// What a limit edit does with the texts of the two limit cells.
struct LimitEdit {
    enum Outcome {
        Ignored,     // a text is empty
        ParseError,  // a text is no number: print value_error_line(bad_text)
        Rejected,    // not upper > lower (NaN included): nothing happens
        Accepted,    // store upper, then lower
    };
    Outcome outcome = Ignored;
    double upper = kNaN;
    double lower = kNaN;
    QString bad_text;  // the first text that failed to read
};
LimitEdit judge_limit_edit(const QString& upper_text, const QString& lower_text);

// The standard output line for a limit text that is no number.
std::string value_error_line(const QString& text);

// Limits that fit a column into band start..end of `denominator` bands from
// the top, padded by 5 % of the range on each side; nullopt for fewer than 5
// values (NaN counted) or no value but NaN. A constant v counts as v-1..v+1.
struct Limits {
    double upper = kNaN;
    double lower = kNaN;
};
std::optional<Limits> fit_band(StridedSpan<const float> values, int denominator, int numerator_start,
                               int numerator_end);

// The nearest row above / below `row` whose DBID is 0 or more; -1 when none,
// and for a row outside the table.
int prev_tag_row(const std::array<TableDatum, MAXLINE>& rows, int row);
int next_tag_row(const std::array<TableDatum, MAXLINE>& rows, int row);

// Widths (TagName, Description) that share the viewport's room left by the
// fixed columns, half each with the odd pixel to Description; nullopt while
// the room is 100 px or less, or the user's widths (user_resized) exceed it.
std::optional<std::pair<int, int>> flex_split(int viewport_width, int fixed_total, int current_flex,
                                              bool user_resized);

// One band entry of the row menu's "AutoScale" submenu.
struct Band {
    const char* label;
    int denominator;
    int numerator_start;
    int numerator_end;
    bool separator_after;
};
extern const std::array<Band, 10> BANDS;

// Text of a limit-copy entry: "Set Y range from <lower> to <upper>", 3 decimals.
QString copy_entry_text(double lower, double upper);

// Entry of the line-style combo for a pen style; -1 for none of LINE_STYLES.
int line_style_index(Qt::PenStyle style);

// Top-left corner that centres `size` in `rect`, halves rounded toward minus
// infinity.
QPoint centred_origin(const QRect& rect, const QSize& size);

// The colour button's style sheet for a row's colour text, built from the
// parsed colour (the row's palette colour when the text names none):
// "background-color: #rrggbb;".
QString color_button_sheet(const QString& color_text, int row);

}  // namespace tagtable

// The line-style cell: a combo of the five LINE_STYLES thumbnails drawn in
// the row's colour; closed, it paints only the current thumbnail, centred;
// its drop-down list shows the thumbnails at their full 100 x 20 size.
class LineStyleComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit LineStyleComboBox(QWidget* parent = nullptr, const QColor& pen_color = QColor(QStringLiteral("black")));

    void populate_items();
    // 100 x 20, transparent, one line (10,10)-(90,10) of width 2 in pen_color.
    QPixmap create_line_style_pixmap(Qt::PenStyle line_style) const;
    // Redraws the thumbnails in `color`; keeps the current entry, emits nothing.
    void set_pen_color(const QColor& color);

    QColor pen_color;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class dataTagTable : public QTableWidget {
    Q_OBJECT
public:
    // Minimum widths of the nine fixed columns, by column key.
    static constexpr std::array<std::pair<const char*, int>, 9> FIXED_COLUMNS = {{{"DBID", 60},
                                                                                   {"Cursor", 160},
                                                                                   {"Current", 160},
                                                                                   {"UpperLimit", 130},
                                                                                   {"LowerLimit", 130},
                                                                                   {"Show", 70},
                                                                                   {"Color", 100},
                                                                                   {"LineStyle", 130},
                                                                                   {"LineWidth", 130}}};

    // `language` "zh" gives the Chinese header, anything else the English one.
    explicit dataTagTable(QWidget* parent = nullptr, const QString& language = QStringLiteral("en"));

signals:
    void yHiLOChangedSignal(int row);
    void tagChangedSignal();
    void rowSelectedSignal(int row);
    void lineStyleChangedSignal(int row);
    void clearPlotSignal();

public:
    // Rewrites every cell and control from the shared rows, signals blocked.
    void update_table();

public slots:
    void on_selection_changed();
    void on_linewidth_combobox_changed(int row);
    void on_checkbox_state_changed(int state, int row);
    // One value per row (MAXLINE of them, else ignored); rows without a tag skipped.
    void update_cursor_value(const QVector<double>& value_list);
    void update_current_value();
    void on_cell_changed(int row, int column);

public:
    void _init_column_modes();

public slots:
    void _on_flex_section_resized(int logicalIndex, int oldSize, int newSize);

public:
    void _apply_minimum_widths();
    void _distribute_remaining_space();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

public:
    void load_headers();
    void center_all_items();
    void set_column_readonly(int column);

public slots:
    void on_cell_double_click(int row, int column);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

public:
    // Builds the row menu for the cell, runs it through exec_menu at the
    // cell's bottom-right corner and releases it afterwards.
    void show_context_menu(int row, int column);
    int get_prev_valid_row(int current_row) const;
    int get_next_valid_row(int current_row) const;

public slots:
    void set_limits_from_row(int target_row, int source_row);
    void auto_scale_limits_range(int row, int denominator, int numerator_start, int numerator_end);
    void move_row_up(int row);
    void move_row_down(int row);

public:
    void swap_rows(int row1, int row2);

public slots:
    void copy_item(int row, int column);
    // Runs the tag picker (a failure to build it goes to the unexpected-error
    // box) and writes its 16 selection rows into the rows of the same index.
    void edit_name(int row);
    void delete_row(int row);
    void open_color_dialog(int row);
    void on_line_style_change(int row);

public:
    QMap<QString, int> column_mapping;
    QMap<QString, QStringList> column_headers;
    QString language;
    bool _user_resized_flex = false;
    bool _is_distributing = false;

private:
    int col(const char* key) const;
    // The common end of a fit and a limit copy: stores the pair in the
    // record, writes both cells as 4-decimal texts (the cell-edit handling
    // runs for each changed text), and stores the pair once more when the
    // cells' final pair is one the handling refuses.
    void store_and_show_limits(int row, double upper, double lower, bool upper_whole, bool lower_whole);
};

}  // namespace plotara
