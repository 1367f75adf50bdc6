// The tag table as a widget, headless and without a database: construction
// and refresh, value columns, limit edits, the per-row controls, auto-scale
// and limit copy, moves and deletion, the row menu, the tag picker round
// trip, the column widths and the line-style combo.
#include <plotara/exec_shim.h>
#include <plotara/sharedState.h>
#include <plotara/tagPicker.h>
#include <plotara/tagTable.h>
#include <plotara/trendPlot2.h>
#include <platform/darkstyle.h>
#include <platform/dialogs.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

// These printers sit in Qt's namespace so googletest finds them by argument-dependent lookup and
// prints QString and QStringList values readably in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(" ; ").toStdString() << ']'; }
QT_END_NAMESPACE

using namespace plotara;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Column indices in the table's order. Show, Color, Style and Width hold cell widgets and have no
// items.
enum Col { DBID, TagName, Description, Cursor, Current, Lower, Upper, Show, Color, Style, Width };

// Tests change the shared records directly and then call update_table or a table method to see the
// effect.
TableDatum& row_at(int r) { return table_data_global.tableData[static_cast<std::size_t>(r)]; }

// The description goes under "desc" only when given, which is why the picker shows "7: P-101 (Feed
// pump)" but a bare name for P-102.
korvid::TagInfo tag(int id, std::string name, std::string desc = {}) {
    korvid::TagInfo t;
    t.tag_id = id;
    t.tag_name = std::move(name);
    if (!desc.empty()) t.description["desc"] = desc;
    return t;
}

void put_tag(int r, int id, const QString& name, const QString& desc = {}) {
    row_at(r).DBID = id;
    row_at(r).TagName = name;
    row_at(r).Description = desc;
}

// Loads one column per tag: address[tag] = column.
void load_columns(const std::vector<std::pair<int, std::vector<float>>>& columns) {
    // The matrix gets as many rows as the longest column, and address maps each DBID to its column
    // index. The old data_array is replaced by a new shared matrix.
    std::size_t n = 0;
    for (const auto& c : columns) n = std::max(n, c.second.size());
    FloatMatrix m(n, columns.size());
    graph_data_global.address.clear();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        graph_data_global.address[columns[c].first] = static_cast<int>(c);
        for (std::size_t i = 0; i < columns[c].second.size(); ++i) m.at(i, c) = columns[c].second[i];
    }
    graph_data_global.data_array = std::make_shared<const FloatMatrix>(std::move(m));
}

// Every signal of the table in the order of emission, with its argument.
struct Recorder {
    // log keeps the table's own signals in emission order, cells keeps each cellChanged position
    // as "row,col", and selection_changes counts selection changes.
    explicit Recorder(dataTagTable& t) {
        QObject::connect(&t, &dataTagTable::yHiLOChangedSignal, [this](int r) { log << "yHiLO " + QString::number(r); });
        QObject::connect(&t, &dataTagTable::tagChangedSignal, [this] { log << "tagChanged"; });
        QObject::connect(&t, &dataTagTable::rowSelectedSignal, [this](int r) { log << "rowSelected " + QString::number(r); });
        QObject::connect(&t, &dataTagTable::lineStyleChangedSignal,
                         [this](int r) { log << "lineStyle " + QString::number(r); });
        QObject::connect(&t, &dataTagTable::clearPlotSignal, [this] { log << "clearPlot"; });
        QObject::connect(&t, &QTableWidget::cellChanged, [this](int r, int c) { cells << QString("%1,%2").arg(r).arg(c); });
        QObject::connect(&t, &QTableWidget::itemSelectionChanged, [this] { ++selection_changes; });
    }
    QStringList log;
    QStringList cells;
    int selection_changes = 0;
};

QString text(const dataTagTable& t, int r, int c) { return t.item(r, c)->text(); }
// The Show and Width cells hold a container widget, so the checkbox and combo are found as its
// children; the Color and Style cells are the controls themselves.
QCheckBox* check_box(const dataTagTable& t, int r) { return t.cellWidget(r, Show)->findChild<QCheckBox*>(); }
QPushButton* color_button(const dataTagTable& t, int r) { return qobject_cast<QPushButton*>(t.cellWidget(r, Color)); }
LineStyleComboBox* style_combo(const dataTagTable& t, int r) {
    return qobject_cast<LineStyleComboBox*>(t.cellWidget(r, Style));
}
QComboBox* width_combo(const dataTagTable& t, int r) { return t.cellWidget(r, Width)->findChild<QComboBox*>(); }

class Table : public ::testing::Test {
protected:
    // The records, data and tag list are globals that outlive each table, so they are reset before
    // and after every test.
    void SetUp() override { reset_shared(); }
    void TearDown() override {
        set_menu_runner({});
        set_dialog_runner({});
        dialogs::set_runner({});
        reset_shared();
    }
    // Each row gets a fresh record and the palette colour for r % 10; there is no data, no tag
    // list and no database configuration.
    static void reset_shared() {
        for (int r = 0; r < MAXLINE; ++r) {
            row_at(r) = TableDatum();
            row_at(r).Color = QString::fromLatin1(LINE_COLORS[static_cast<std::size_t>(r % 10)]);
        }
        graph_data_global.address.clear();
        graph_data_global.data_array = std::make_shared<const FloatMatrix>();
        TSDBConn::tag_list.clear();
        TSDBConn::tsdb_cfg.clear();
    }

    // Answers every popup menu: records its entries ("|" for a separator,
    // submenus as "AutoScale[...]"), triggers the entry `choice` if given.
    void answer_menus_with(const QString& choice) {
        // Replaces the menu execution with a callback that records the last menu shown, including
        // its submenu entries. It triggers the chosen entry directly and returns it as if the user
        // had picked it.
        set_menu_runner([this, choice](QMenu* menu, const QPoint& pos, QAction*) -> QAction* {
            ++menus_shown;
            menu_pos = pos;
            entries.clear();
            sub_entries.clear();
            QAction* pick = nullptr;
            for (QAction* a : menu->actions()) {
                entries << (a->isSeparator() ? QStringLiteral("|") : a->text());
                if (a->menu())
                    for (QAction* s : a->menu()->actions()) {
                        sub_entries << (s->isSeparator() ? QStringLiteral("|") : s->text());
                        if (!choice.isEmpty() && s->text() == choice) pick = s;
                    }
                if (!choice.isEmpty() && a->text() == choice) pick = a;
            }
            if (pick) pick->trigger();
            return pick;
        });
    }

    int menus_shown = 0;
    QPoint menu_pos;
    QStringList entries;
    QStringList sub_entries;
};

// A fresh record has NaN Current and no whole flags, so the cells read "-", "100.0" and "0.0", not
// the "100" of a reset.
TEST_F(Table, NewTableShowsTheFreshRows) {
    dataTagTable t;
    ASSERT_EQ(t.rowCount(), 16);
    ASSERT_EQ(t.columnCount(), 11);
    for (int r = 0; r < 16; ++r) {
        SCOPED_TRACE(r);
        for (int c : {DBID, TagName, Description, Cursor}) EXPECT_EQ(text(t, r, c), "");
        EXPECT_EQ(text(t, r, Current), "-");
        EXPECT_EQ(text(t, r, Upper), "100.0");
        EXPECT_EQ(text(t, r, Lower), "0.0");
        EXPECT_TRUE(check_box(t, r)->isChecked());
        EXPECT_EQ(style_combo(t, r)->currentIndex(), 0);
        EXPECT_EQ(width_combo(t, r)->currentText(), "2");
        EXPECT_EQ(color_button(t, r)->styleSheet(),
                  QString("background-color: %1;").arg(LINE_COLORS[static_cast<std::size_t>(r % 10)]));
        EXPECT_EQ(color_button(t, r)->text(), "");
        // Columns 0 to 6 are centred items, and only Lower and Upper can be edited; columns 7 to
        // 10 hold widgets and no item.
        for (int c = 0; c < 7; ++c) EXPECT_EQ(t.item(r, c)->textAlignment(), Qt::AlignCenter);
        for (int c = 0; c < 5; ++c) EXPECT_FALSE(t.item(r, c)->flags() & Qt::ItemIsEditable) << c;
        for (int c : {Lower, Upper}) EXPECT_TRUE(t.item(r, c)->flags() & Qt::ItemIsEditable);
        for (int c = 7; c < 11; ++c) EXPECT_EQ(t.item(r, c), nullptr);
        EXPECT_EQ(row_at(r).LineWidth, 2);
        EXPECT_TRUE(row_at(r).Show);
    }
    EXPECT_EQ(t.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(t.editTriggers(), QAbstractItemView::DoubleClicked);
    EXPECT_EQ(t.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(t.horizontalHeader()->styleSheet(), "QHeaderView::section { font-weight: bold; }");
}

// Only the exact text "zh" switches the headers; "EN", "fr" and "" all give English.
TEST_F(Table, HeaderLanguage) {
    const QStringList en = {"DBID",      "Tag Name",   "Description", "Cursor Value", "Current Value", "Low Limit",
                            "High Limit", "Show",      "Color",       "Line Style",   "Line Width"};
    const QStringList zh = {"DBID", "位号", "描述", "游标值", "当前值", "显示下限", "显示上限", "显示", "颜色", "线型", "线宽"};
    const struct {
        const char* language;
        const QStringList* labels;
    } cases[] = {{"zh", &zh}, {"en", &en}, {"fr", &en}, {"EN", &en}, {"", &en}};
    for (const auto& c : cases) {
        dataTagTable t(nullptr, QString::fromLatin1(c.language));
        QStringList shown;
        for (int i = 0; i < t.columnCount(); ++i) shown << t.horizontalHeaderItem(i)->text();
        EXPECT_EQ(shown, *c.labels) << c.language;
    }
}

// update_table writes every cell from the records with the table's signals blocked, so no
// cellChanged, selection change or table signal escapes. The selected row stays, and the records'
// control fields come back unchanged. Its texts use the limit form: Cursor 1.5 gives "1.5" and
// Current 0.00001 gives "1e-05"; a DBID of -1 shows an empty cell.
TEST_F(Table, RefreshWritesTextsWithoutSignalsOrRowChanges) {
    dataTagTable t;
    Recorder rec(t);
    put_tag(0, 0, "T0");
    row_at(0).Cursor = 1.5;
    row_at(0).Current = 3.0;
    row_at(1).Current = 0.00001;
    row_at(1).UpperLimit = 1e16;
    row_at(1).LowerLimit = -0.0;
    row_at(2).UpperLimit = std::nan("");
    row_at(3).Current = static_cast<double>(23.4f);
    reset_limits(row_at(4));
    row_at(5).Show = false;
    row_at(6).LineStyle = Qt::DashDotLine;
    row_at(7).LineWidth = 4;
    t.selectRow(9);
    rec.selection_changes = 0;
    rec.log.clear();

    const auto before = table_data_global.tableData;
    // The spy is connected during the refresh too, so a count of 0 shows that cellChanged was
    // blocked.
    QSignalSpy blocked(&t, &QTableWidget::cellChanged);
    t.update_table();

    EXPECT_EQ(text(t, 0, DBID), "0");
    EXPECT_EQ(text(t, 0, Cursor), "1.5");
    EXPECT_EQ(text(t, 0, Current), "3.0");
    EXPECT_EQ(text(t, 1, DBID), "");
    EXPECT_EQ(text(t, 1, Current), "1e-05");
    EXPECT_EQ(text(t, 1, Upper), "1e+16");
    EXPECT_EQ(text(t, 1, Lower), "-0.0");
    EXPECT_EQ(text(t, 2, Upper), "nan");
    EXPECT_EQ(text(t, 3, Current), "23.399999618530273");
    EXPECT_EQ(text(t, 4, Upper), "100");
    EXPECT_EQ(text(t, 4, Lower), "0");
    EXPECT_FALSE(check_box(t, 5)->isChecked());
    EXPECT_EQ(style_combo(t, 6)->currentIndex(), 3);
    EXPECT_EQ(width_combo(t, 7)->currentText(), "4");

    EXPECT_TRUE(rec.log.isEmpty()) << rec.log.join("; ").toStdString();
    EXPECT_TRUE(rec.cells.isEmpty());
    EXPECT_EQ(rec.selection_changes, 0);
    EXPECT_EQ(blocked.count(), 0);
    EXPECT_FALSE(t.signalsBlocked());
    EXPECT_EQ(t.selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(t.selectionModel()->selectedRows().first().row(), 9);
    for (int r = 0; r < 16; ++r) {
        const TableDatum &a = before[static_cast<std::size_t>(r)], &b = row_at(r);
        EXPECT_EQ(a.Show, b.Show);
        EXPECT_EQ(a.LineStyle, b.LineStyle);
        EXPECT_EQ(a.LineWidth, b.LineWidth);
        EXPECT_EQ(a.Color, b.Color);
        EXPECT_EQ(a.UpperLimitWhole, b.UpperLimitWhole);
    }
}

// A style or width the combos do not offer leaves the combo at its earlier choice and the record's
// value untouched. Row 3 stays at index 0 while its record keeps CustomDashLine.
TEST_F(Table, RefreshLeavesUnofferedStylesAndWidthsAlone) {
    dataTagTable t;
    style_combo(t, 2)->setCurrentIndex(2);
    width_combo(t, 2)->setCurrentText("3");
    // a file can bring styles and widths the combos do not offer
    row_at(2).LineStyle = Qt::NoPen;
    row_at(2).LineWidth = 7;
    row_at(3).LineStyle = Qt::CustomDashLine;
    t.update_table();
    EXPECT_EQ(style_combo(t, 2)->currentIndex(), 2);
    EXPECT_EQ(width_combo(t, 2)->currentText(), "3");
    EXPECT_EQ(row_at(2).LineStyle, Qt::NoPen);
    EXPECT_EQ(row_at(2).LineWidth, 7);
    EXPECT_EQ(style_combo(t, 3)->currentIndex(), 0);
    EXPECT_EQ(row_at(3).LineStyle, Qt::CustomDashLine);
}

// The checkbox's own signal still fires during the refresh. When its slot throws, the exception
// leaves update_table, yet the table's signal blocking is undone.
TEST_F(Table, RefreshThatFailsHalfWayLeavesSignalsLive) {
    dataTagTable t;
    QObject::connect(check_box(t, 4), &QCheckBox::stateChanged, [](int) { throw std::runtime_error("boom"); });
    row_at(4).Show = false;
    EXPECT_THROW(t.update_table(), std::runtime_error);
    EXPECT_FALSE(t.signalsBlocked());
}

// The colour text is parsed before use. Text that is not a colour gives the row's palette colour
// for the button, the style combo's pen and the sheet, while the record keeps the original text.
TEST_F(Table, ColourTextIsNeverStyleSheetCode) {
    row_at(3).Color = "#1f77b4; qproperty-text: \"x\"; min-width: 900px";
    row_at(4).Color = "url(/etc/passwd)";
    dataTagTable t;
    EXPECT_EQ(color_button(t, 3)->styleSheet(), "background-color: #d62728;");
    EXPECT_EQ(color_button(t, 3)->text(), "");
    EXPECT_EQ(color_button(t, 4)->styleSheet(), "background-color: #9467bd;");
    EXPECT_EQ(style_combo(t, 3)->pen_color, QColor("#d62728"));
    // the row keeps its text
    EXPECT_EQ(row_at(3).Color, "#1f77b4; qproperty-text: \"x\"; min-width: 900px");
}

// Only tag rows get values: row 3 has no tag, so its Current shows only through the refresh.
TEST_F(Table, CursorAndCurrentValuesOfTagRowsOnly) {
    dataTagTable t;
    put_tag(0, 10, "A");
    put_tag(1, 11, "B");
    row_at(1).UpperLimit = 600;
    row_at(1).LowerLimit = -600;
    put_tag(2, 12, "C");
    row_at(0).Current = 12.3456789;
    row_at(2).Current = std::nan("");
    row_at(3).Current = 99;  // no tag: only the refresh shows it
    t.update_table();
    Recorder rec(t);

    QVector<double> values(16, 7.0);
    values[0] = 12.3456789;
    values[1] = 0.125;
    values[2] = std::nan("");
    // A vector that is not exactly 16 long is ignored entirely, with no cell written and no
    // cellChanged.
    t.update_cursor_value(QVector<double>(15, 1.0));
    t.update_cursor_value(QVector<double>(17, 1.0));
    EXPECT_EQ(text(t, 0, Cursor), "");
    EXPECT_TRUE(rec.cells.isEmpty());

    // Cursor texts use span decimals: row 1 spans 1200, so 2 decimals, and 0.125 rounds to the
    // even "0.12". Each write is a visible cellChanged, but the value is not stored in the record.
    t.update_cursor_value(values);
    EXPECT_EQ(text(t, 0, Cursor), "12.3457");
    EXPECT_EQ(text(t, 1, Cursor), "0.12");
    EXPECT_EQ(text(t, 2, Cursor), "-");
    EXPECT_EQ(text(t, 3, Cursor), "");
    EXPECT_EQ(rec.cells, QStringList({"0,3", "1,3", "2,3"}));
    EXPECT_TRUE(std::isnan(row_at(0).Cursor));  // cursor values are not kept in the rows

    // update_current_value rewrites only tag rows with span decimals, so row 3 keeps the refresh's
    // "99.0".
    t.update_current_value();
    EXPECT_EQ(text(t, 0, Current), "12.3457");
    EXPECT_EQ(text(t, 2, Current), "-");
    EXPECT_EQ(text(t, 3, Current), "99.0");
    EXPECT_TRUE(rec.log.isEmpty());

    // the refresh shows the full text again and clears the cursor column
    t.update_table();
    EXPECT_EQ(text(t, 0, Current), "12.3456789");
    EXPECT_EQ(text(t, 0, Cursor), "");

    // the trend plot's cursor signal reaches the slot as it is declared
    qRegisterMetaType<QVector<double>>();
    // The connection uses the declared QVector<double> parameter type on both sides, so the plot's
    // emission lands in the table's slot.
    GraphWidget plot;
    QObject::connect(&plot, &GraphWidget::cursorValueChangedSignal, &t, &dataTagTable::update_cursor_value);
    emit plot.cursorValueChangedSignal(values);
    EXPECT_EQ(text(t, 1, Cursor), "0.12");
}

// Each case restores row 2 to 100/0 before typing into the Upper cell. The edit is judged together
// with the Lower cell's "0.0". An accepted pair is stored and emits yHiLO with the row; a rejected
// or ignored one stores nothing silently; an unreadable one prints a ValueError line on stdout. In
// every case the cell keeps what was typed.
TEST_F(Table, LimitEditsStoreOnlyAnIncreasingPair) {
    dataTagTable t;
    Recorder rec(t);
    const struct {
        const char* upper_text;
        double upper_after;
        int emissions;
        const char* printed;
    } cases[] = {
        {"50", 50, 1, ""},
        {"-5", 100, 0, ""},
        {" 1e3 ", 1000, 1, ""},
        {"1_000", 1000, 1, ""},
        {"１２", 12, 1, ""},
        {"1e999", inf, 1, ""},
        {"inf", inf, 1, ""},
        {"nan", 100, 0, ""},
        {"", 100, 0, ""},
        {"1,5", 100, 0, "ValueError: could not convert string to float: '1,5'\n"},
        {"nan(1)", 100, 0, "ValueError: could not convert string to float: 'nan(1)'\n"},
        {"0x10", 100, 0, "ValueError: could not convert string to float: '0x10'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.upper_text);
        // reset_shared also restores the records the previous case changed, and update_table
        // brings the cells back to match them.
        reset_shared();
        row_at(2).UpperLimit = 100.0;
        row_at(2).LowerLimit = 0.0;
        t.update_table();
        rec.log.clear();
        testing::internal::CaptureStdout();
        t.item(2, Upper)->setText(QString::fromUtf8(c.upper_text));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(row_at(2).UpperLimit, c.upper_after);
        EXPECT_EQ(row_at(2).LowerLimit, 0.0);
        EXPECT_EQ(rec.log.size(), c.emissions);
        if (c.emissions) {
            EXPECT_EQ(rec.log.first(), "yHiLO 2");
        }
        // the cell keeps the typed text
        EXPECT_EQ(text(t, 2, Upper), QString::fromUtf8(c.upper_text));
    }

    // emptying the low limit stores and prints nothing; an unchanged text runs nothing
    t.update_table();
    rec.log.clear();
    testing::internal::CaptureStdout();
    t.item(2, Lower)->setText("");
    t.item(3, Upper)->setText(text(t, 3, Upper));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(rec.log.isEmpty());

    // a new number clears the whole-number form of a reset
    reset_limits(row_at(5));
    t.update_table();
    t.item(5, Upper)->setText("200");
    EXPECT_FALSE(row_at(5).UpperLimitWhole);
    EXPECT_FALSE(row_at(5).LowerLimitWhole);
    t.update_table();
    EXPECT_EQ(text(t, 5, Upper), "200.0");
    EXPECT_EQ(text(t, 5, Lower), "0.0");
}

// The table must be shown, so the clicks land on real cell rectangles. Each column is first
// clicked, then double-clicked.
TEST_F(Table, DoubleClickEditsLimitsOnly) {
    dataTagTable t;
    t.resize(1600, 700);
    t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    int menus = 0;
    set_menu_runner([&](QMenu*, const QPoint&, QAction*) -> QAction* {
        ++menus;
        return nullptr;
    });
    // Double-clicking columns 0 to 4 opens the row menu once each, so the counter reaches c + 1;
    // Lower and Upper open an editor instead, so the counter stays at 5.
    for (int c = 0; c < 7; ++c) {
        const QPoint p = t.visualItemRect(t.item(1, c)).center();
        QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, p);
        QTest::mouseDClick(t.viewport(), Qt::LeftButton, {}, p);
        QWidget* editor = t.indexWidget(t.model()->index(1, c));
        EXPECT_EQ(editor != nullptr, c == Lower || c == Upper) << c;
        EXPECT_EQ(menus, c < 5 ? c + 1 : 5) << c;  // the read-only columns open the row menu
        // Escape closes the editor without committing, and clearing the current item lets the next
        // column start from no current cell.
        if (editor) QTest::keyClick(editor, Qt::Key_Escape);
        QApplication::processEvents();
        t.setCurrentItem(nullptr);
    }
}

// Each control writes only its own field of its row's record. Unchecking stores Show false, index
// 2 stores DotLine, and the text "4" stores width 4; each change emits lineStyleChangedSignal with
// the row.
TEST_F(Table, ControlsStoreIntoTheirRow) {
    dataTagTable t;
    Recorder rec(t);

    check_box(t, 5)->setChecked(false);
    EXPECT_FALSE(row_at(5).Show);
    // A direct PartiallyChecked call leaves Show false and adds nothing to the log.
    t.on_checkbox_state_changed(Qt::PartiallyChecked, 5);
    EXPECT_FALSE(row_at(5).Show);

    style_combo(t, 6)->setCurrentIndex(2);
    EXPECT_EQ(row_at(6).LineStyle, Qt::DotLine);

    width_combo(t, 7)->setCurrentText("4");
    EXPECT_EQ(row_at(7).LineWidth, 4);

    EXPECT_EQ(rec.log, QStringList({"lineStyle 5", "lineStyle 6", "lineStyle 7"}));

    // the controls act on their position, whichever record stands there
    std::swap(row_at(0), row_at(1));
    rec.log.clear();
    check_box(t, 0)->setChecked(false);
    EXPECT_FALSE(row_at(0).Show);
    EXPECT_EQ(rec.log, QStringList({"lineStyle 0"}));
}

// A click on the colour button sends one Color request to the dialog runner, starting from white
// and with no parent. The answer is stored as its #rrggbb name, so the alpha of 120 is dropped.
// The style combo is repainted with the new pen but keeps index 4 and emits no
// currentIndexChanged; the table emits lineStyleChangedSignal once.
TEST_F(Table, ColourDialogRecoloursTheRow) {
    dataTagTable t;
    style_combo(t, 3)->setCurrentIndex(4);
    row_at(3).LineStyle = Qt::DashDotDotLine;
    Recorder rec(t);
    QSignalSpy style_changes(style_combo(t, 3), QOverload<int>::of(&QComboBox::currentIndexChanged));
    QList<dialogs::Request> asked;
    QColor answer(255, 0, 0, 120);
    dialogs::set_runner([&](const dialogs::Request& r) {
        asked << r;
        dialogs::Reply reply;
        reply.color = answer;
        return reply;
    });

    QTest::mouseClick(color_button(t, 3), Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].kind, dialogs::Kind::Color);
    EXPECT_EQ(asked[0].initial, QColor(Qt::white));  // not the row's colour
    EXPECT_EQ(asked[0].parent, nullptr);
    EXPECT_EQ(row_at(3).Color, "#ff0000");
    EXPECT_EQ(color_button(t, 3)->styleSheet(), "background-color: #ff0000;");
    EXPECT_EQ(style_combo(t, 3)->pen_color, QColor("#ff0000"));
    EXPECT_EQ(style_combo(t, 3)->currentIndex(), 4);
    EXPECT_EQ(row_at(3).LineStyle, Qt::DashDotDotLine);
    EXPECT_EQ(style_changes.count(), 0);
    EXPECT_EQ(rec.log, QStringList({"lineStyle 3"}));

    // An invalid QColor stands for a cancelled dialog: the record and the log stay as they were.
    answer = QColor();  // cancelled
    rec.log.clear();
    t.open_color_dialog(3);
    EXPECT_EQ(row_at(3).Color, "#ff0000");
    EXPECT_TRUE(rec.log.isEmpty());
}

// A click emits the first selected row, and an emptied selection emits -1.
TEST_F(Table, SelectionReportsTheFirstSelectedRow) {
    dataTagTable t;
    Recorder rec(t);
    t.resize(1600, 700);
    t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, t.visualItemRect(t.item(5, TagName)).center());
    t.clearSelection();
    EXPECT_EQ(rec.log, QStringList({"rowSelected 5", "rowSelected -1"}));
}

// The fit for band 2 of 3 is 31.5/-1.5, written with span decimals. The Upper cell is written
// first and judged against the old "0.0" lower, which is accepted and emits. The Lower cell then
// emits, and the fit emits its own yHiLO last. That makes three emissions, with the cells changing
// in the order Upper (6) then Lower (5).
TEST_F(Table, AutoScaleStoresTheCellsPairAndCountsEveryEmission) {
    dataTagTable t;
    put_tag(4, 40, "FIT");
    load_columns({{40, {10, 12, 14, 16, 18, 20}}});
    t.update_table();
    Recorder rec(t);
    // cells 100.0 / 0.0 -> "31.5000" with the old lower, then "-1.5000"
    t.auto_scale_limits_range(4, 3, 2, 2);
    EXPECT_EQ(text(t, 4, Upper), "31.5000");
    EXPECT_EQ(text(t, 4, Lower), "-1.5000");
    EXPECT_EQ(row_at(4).UpperLimit, 31.5);
    EXPECT_EQ(row_at(4).LowerLimit, -1.5);
    EXPECT_EQ(rec.log, QStringList({"yHiLO 4", "yHiLO 4", "yHiLO 4"}));
    EXPECT_EQ(rec.cells, QStringList({"4,6", "4,5"}));

    // the same fit again changes no text: only the fit's own emission
    rec.log.clear();
    // The cells already read the same texts, so no cell edit runs and only the fit's own emission
    // remains.
    t.auto_scale_limits_range(4, 3, 2, 2);
    EXPECT_EQ(rec.log, QStringList({"yHiLO 4"}));

    // a hidden row is fitted like a shown one; the stored pair is the cells' one
    row_at(4).Show = false;
    load_columns({{40, {12.34567f, 15, 20.5f, 18, 13}}});
    t.auto_scale_limits_range(4, 1, 1, 1);
    EXPECT_EQ(row_at(4).UpperLimit, std::stod(text(t, 4, Upper).toStdString()));
    EXPECT_EQ(row_at(4).LowerLimit, std::stod(text(t, 4, Lower).toStdString()));
}

// No fit means no tag (row 0), fewer than five values (row 1 with four), an empty column, or only
// NaN. In each case nothing is written or emitted, and the limits stay 100/0.
TEST_F(Table, AutoScaleWithoutEnoughDataDoesNothing) {
    dataTagTable t;
    put_tag(1, 11, "FEW");
    put_tag(2, 12, "NAN");
    t.update_table();
    Recorder rec(t);
    load_columns({{11, {1, 2, 3, 4}}});
    t.auto_scale_limits_range(0, 1, 1, 1);  // no tag
    t.auto_scale_limits_range(1, 1, 1, 1);
    load_columns({{11, {}}, {12, {kNaN32, kNaN32, kNaN32, kNaN32, kNaN32}}});
    t.auto_scale_limits_range(1, 1, 1, 1);  // no value left in the column
    t.auto_scale_limits_range(2, 1, 1, 1);
    for (int row : {0, 1, 2}) {
        EXPECT_EQ(row_at(row).UpperLimit, 100.0);
        EXPECT_EQ(text(t, row, Upper), "100.0");
    }
    EXPECT_TRUE(rec.log.isEmpty());
}

TEST_F(Table, NarrowFitKeepsItsOwnPair) {
    // 5.0 .. 5.00001 gives two cells of "5.0000": the second run refuses them,
    // the first had stored the new upper with the old lower.
    dataTagTable t;
    put_tag(0, 7, "NARROW");
    load_columns({{7, {5.0f, 5.00001f, 5.0f, 5.00001f, 5.0f}}});
    t.update_table();
    Recorder rec(t);
    // The Upper cell edit is accepted against the old lower "0.0" and emits. The Lower edit reads
    // "5.0000" against "5.0000", which is rejected and stores nothing, so the fit stores its own
    // exact padded pair and emits a second time.
    t.auto_scale_limits_range(0, 1, 1, 1);
    const double lo = 5.0, hi = static_cast<double>(5.00001f);
    EXPECT_EQ(text(t, 0, Upper), "5.0000");
    EXPECT_EQ(text(t, 0, Lower), "5.0000");
    EXPECT_DOUBLE_EQ(row_at(0).UpperLimit, hi + 0.05 * (hi - lo));
    EXPECT_DOUBLE_EQ(row_at(0).LowerLimit, lo - 0.05 * (hi - lo));
    EXPECT_GT(row_at(0).LowerLimit, 4.99);
    EXPECT_EQ(rec.log, QStringList({"yHiLO 0", "yHiLO 0"}));

    // the same for a copy from a row whose pair reads alike at 4 decimals
    put_tag(2, 9, "SRC");
    row_at(2).UpperLimit = 1.00002;
    row_at(2).LowerLimit = 1.00001;
    // The same holds for a copy: the record takes the source pair as stored, not the equal
    // four-decimal cell texts.
    t.set_limits_from_row(0, 2);
    EXPECT_EQ(row_at(0).UpperLimit, 1.00002);
    EXPECT_EQ(row_at(0).LowerLimit, 1.00001);
}

// Row 2 holds a reset 100/0, and row 7's cells take "100.0000" and "0.0000" with span decimals.
// Both texts change, so the two cell edits store the parsed numbers with the whole flags cleared,
// and the copy adds its own emission, three in all.
TEST_F(Table, LimitCopyTakesTheSourcePairAsItIs) {
    dataTagTable t;
    put_tag(2, 20, "A");
    put_tag(9, 90, "B");
    reset_limits(row_at(2));
    row_at(9).UpperLimit = 50;
    row_at(9).LowerLimit = -2.5;
    t.update_table();
    Recorder rec(t);

    t.set_limits_from_row(7, 2);
    EXPECT_EQ(text(t, 7, Upper), "100.0000");
    EXPECT_EQ(text(t, 7, Lower), "0.0000");
    // both texts changed: the cell-edit handling stored what the cells read
    EXPECT_EQ(row_at(7).UpperLimit, 100.0);
    EXPECT_FALSE(row_at(7).UpperLimitWhole);
    EXPECT_EQ(rec.log, QStringList({"yHiLO 7", "yHiLO 7", "yHiLO 7"}));

    t.set_limits_from_row(7, 9);
    EXPECT_EQ(row_at(7).UpperLimit, 50.0);
    EXPECT_EQ(row_at(7).LowerLimit, -2.5);
    EXPECT_EQ(text(t, 7, Lower), "-2.5000");

    // a copy that changes no text keeps the source's whole-number form
    t.update_table();
    reset_limits(row_at(3));
    t.item(8, Upper)->setText("100.0000");
    t.item(8, Lower)->setText("0.0000");
    t.set_limits_from_row(8, 3);
    EXPECT_TRUE(row_at(8).UpperLimitWhole);
    EXPECT_TRUE(row_at(8).LowerLimitWhole);
}

// Every entry point taking a row checks it against 0..15 first. A bad row, or a bad partner for a
// swap or copy, changes no record and emits nothing, and the row finders return -1.
TEST_F(Table, RowsOutsideTheTableAreIgnored) {
    dataTagTable t;
    put_tag(0, 1, "A");
    put_tag(15, 2, "B");
    load_columns({{1, {1, 2, 3, 4, 5}}, {2, {1, 2, 3, 4, 5}}});
    t.update_table();
    Recorder rec(t);
    const auto before = table_data_global.tableData;
    for (int bad : {-1, 16, 1000}) {
        t.delete_row(bad);
        t.swap_rows(bad, 0);
        t.swap_rows(15, bad);
        t.move_row_up(bad);
        t.move_row_down(bad);
        t.auto_scale_limits_range(bad, 1, 1, 1);
        t.set_limits_from_row(bad, 0);
        t.set_limits_from_row(0, bad);
        t.edit_name(bad);
        t.on_checkbox_state_changed(Qt::Unchecked, bad);
        t.on_line_style_change(bad);
        t.on_linewidth_combobox_changed(bad);
        t.copy_item(bad, 0);
        t.show_context_menu(bad, 0);
        EXPECT_EQ(t.get_prev_valid_row(bad), -1);
        EXPECT_EQ(t.get_next_valid_row(bad), -1);
    }
    EXPECT_TRUE(rec.log.isEmpty()) << rec.log.join("; ").toStdString();
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(row_at(r).DBID, before[static_cast<std::size_t>(r)].DBID);
        EXPECT_EQ(row_at(r).Color, before[static_cast<std::size_t>(r)].Color);
        EXPECT_EQ(row_at(r).UpperLimit, before[static_cast<std::size_t>(r)].UpperLimit);
    }
}

TEST_F(Table, MovesCarryTheWholeRecord) {
    dataTagTable t;
    put_tag(1, 5, "MOVER", "moves");
    row_at(1).Show = false;
    row_at(1).LineStyle = Qt::DashLine;
    row_at(1).LineWidth = 4;
    row_at(1).UpperLimit = 7;
    row_at(1).LowerLimit = 3;
    reset_limits(row_at(0));
    row_at(0).LineWidth = 1;
    t.update_table();
    Recorder rec(t);

    // A move past either end is a no-op, with no signal and no selection change.
    t.move_row_up(0);
    t.move_row_down(15);
    EXPECT_TRUE(rec.log.isEmpty());
    EXPECT_EQ(rec.selection_changes, 0);

    // A move exchanges the whole records, colour, visibility, style, width and whole flags
    // included. It refreshes the widgets of both rows, emits tagChanged and then rowSelected with
    // the new position, and moves the selection there.
    t.move_row_up(1);
    EXPECT_EQ(row_at(0).DBID, 5);
    EXPECT_EQ(row_at(0).Color, LINE_COLORS[1]);
    EXPECT_FALSE(row_at(0).Show);
    EXPECT_EQ(row_at(0).LineStyle, Qt::DashLine);
    EXPECT_EQ(row_at(0).UpperLimit, 7);
    EXPECT_EQ(row_at(1).DBID, -1);
    EXPECT_EQ(row_at(1).Color, LINE_COLORS[0]);
    EXPECT_EQ(row_at(1).LineWidth, 1);
    EXPECT_TRUE(row_at(1).UpperLimitWhole);  // the reset's whole numbers travel
    EXPECT_EQ(text(t, 0, TagName), "MOVER");
    EXPECT_EQ(text(t, 1, Upper), "100");
    EXPECT_EQ(style_combo(t, 0)->currentIndex(), 1);
    EXPECT_EQ(width_combo(t, 1)->currentText(), "1");
    EXPECT_FALSE(check_box(t, 0)->isChecked());
    EXPECT_EQ(color_button(t, 0)->styleSheet(), QString("background-color: %1;").arg(LINE_COLORS[1]));
    EXPECT_EQ(rec.log, QStringList({"tagChanged", "rowSelected 0"}));
    EXPECT_EQ(t.selectionModel()->selectedRows().first().row(), 0);

    // two empty rows exchange their records too
    rec.log.clear();
    // Empty rows are exchanged the same way, so their palette colours trade places.
    t.move_row_down(10);
    EXPECT_EQ(row_at(11).Color, LINE_COLORS[0]);
    EXPECT_EQ(row_at(10).Color, LINE_COLORS[1]);
    EXPECT_EQ(rec.log, QStringList({"tagChanged", "rowSelected 11"}));
}

// Deletion resets the record to an empty row with reset limits, Show true and NaN Current, but
// keeps its colour, style and width.
TEST_F(Table, DeletionResetsTheRowAndClearsThePlotAfterTheLastTag) {
    dataTagTable t;
    put_tag(3, 30, "A");
    put_tag(8, 80, "B");
    row_at(3).Show = false;
    row_at(3).LineStyle = Qt::DotLine;
    row_at(3).LineWidth = 5;
    row_at(3).Color = "#123456";
    row_at(3).Current = 4.5;
    row_at(3).UpperLimit = 9;
    t.update_table();
    Recorder rec(t);

    t.delete_row(3);
    const TableDatum& d = row_at(3);
    EXPECT_EQ(d.DBID, -1);
    EXPECT_TRUE(d.TagName.isEmpty());
    EXPECT_TRUE(std::isnan(d.Current));
    EXPECT_TRUE(d.Show);
    EXPECT_EQ(d.Color, "#123456");
    EXPECT_EQ(d.LineStyle, Qt::DotLine);
    EXPECT_EQ(d.LineWidth, 5);
    EXPECT_EQ(text(t, 3, Upper), "100");
    EXPECT_EQ(text(t, 3, Lower), "0");
    EXPECT_EQ(text(t, 3, Current), "-");
    EXPECT_TRUE(check_box(t, 3)->isChecked());
    EXPECT_EQ(rec.log, QStringList({"tagChanged"}));

    rec.log.clear();
    // tagChanged is emitted even for a row that had no tag.
    t.delete_row(0);  // an empty row while a tag remains
    EXPECT_EQ(rec.log, QStringList({"tagChanged"}));

    rec.log.clear();
    // clearPlot follows tagChanged once no tag row remains, and it comes again on a later deletion
    // while the table is still empty.
    t.delete_row(8);
    EXPECT_EQ(rec.log, QStringList({"tagChanged", "clearPlot"}));

    rec.log.clear();
    t.delete_row(8);
    EXPECT_EQ(rec.log, QStringList({"tagChanged", "clearPlot"}));
}

// The menu is always the same; only the AutoScale submenu varies. It opens with one copy entry for
// the nearest tag row above and one for the nearest below, then a separator and the band entries.
// Row 5 sees row 2 above (-2.5..99.9999) and row 9 below (0..100).
TEST_F(Table, RowMenuEntriesAndPlace) {
    dataTagTable t;
    put_tag(2, 20, "ABOVE");
    row_at(2).UpperLimit = 99.9999;
    row_at(2).LowerLimit = -2.5;
    put_tag(9, 90, "BELOW");
    t.update_table();
    t.resize(1600, 700);
    t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    answer_menus_with(QString());
    Recorder rec(t);

    const QStringList top = {"Add/Edit table", "AutoScale", "|",         "Move Up", "Move Down",
                             "|",              "Delete row", "|", "Copy cell to clipboard"};
    const QStringList bands = {"Full Window", "|",          "1/2 Window", "2/2 Window", "|",
                               "1/3 Window",  "2/3 Window", "3/3 Window", "|",          "1/4 Window",
                               "2/4 Window",  "3/4 Window", "4/4 Window"};

    t.show_context_menu(5, DBID);
    EXPECT_EQ(entries, top);
    EXPECT_EQ(sub_entries, QStringList({"Set Y range from -2.500 to 100.000", "Set Y range from 0.000 to 100.000",
                                        "|"}) + bands);

    t.show_context_menu(0, DBID);  // only a tag row below
    EXPECT_EQ(sub_entries, QStringList({"Set Y range from -2.500 to 100.000", "|"}) + bands);
    t.show_context_menu(2, DBID);  // only a tag row below, itself not counted
    EXPECT_EQ(sub_entries.first(), "Set Y range from 0.000 to 100.000");
    put_tag(9, -1, "");
    t.show_context_menu(2, DBID);  // no other tag row: starts with "Full Window"
    EXPECT_EQ(sub_entries, bands);

    // a right click on a cell with an item selects the row and opens the
    // menu at the cell's bottom-right corner
    menus_shown = 0;
    const QRect cell = t.visualItemRect(t.item(6, Current));
    QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(), t.viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(t.viewport(), &event);
    EXPECT_EQ(menus_shown, 1);
    EXPECT_EQ(menu_pos, t.viewport()->mapToGlobal(cell.bottomRight()));
    EXPECT_EQ(rec.log.last(), "rowSelected 6");
    // The widget columns have no item under the click, so no menu opens there and menus_shown
    // stays 1.
    for (int c : {Show, Color, Style, Width}) {
        const QPoint p = t.visualRect(t.model()->index(7, c)).center();
        QContextMenuEvent e(QContextMenuEvent::Mouse, p, t.viewport()->mapToGlobal(p));
        QApplication::sendEvent(t.viewport(), &e);
    }
    EXPECT_EQ(menus_shown, 1);

    // each menu is released after use: no child left behind
    const int children = t.findChildren<QObject*>().size();
    for (int i = 0; i < 5; ++i) t.show_context_menu(4, TagName);
    EXPECT_EQ(t.findChildren<QObject*>().size(), children);
    EXPECT_TRUE(t.findChildren<QMenu*>().isEmpty());
}

// "2/3 Window" fits band 2 of 3, giving 31.5 as in the auto-scale test. The copy entry takes row
// 3's 77/11 exactly. "Move Up" on row 4 swaps rows 3 and 4, so row 4 then holds tag A and "Delete
// row" on row 3 removes B.
TEST_F(Table, RowMenuCommandsReachTheirRow) {
    dataTagTable t;
    put_tag(3, 30, "A");
    row_at(3).UpperLimit = 77;
    row_at(3).LowerLimit = 11;
    put_tag(4, 40, "B");
    load_columns({{40, {10, 12, 14, 16, 18, 20}}});
    t.update_table();
    Recorder rec(t);

    answer_menus_with("2/3 Window");
    t.show_context_menu(4, TagName);
    EXPECT_EQ(row_at(4).UpperLimit, 31.5);

    answer_menus_with("Set Y range from 11.000 to 77.000");
    t.show_context_menu(4, TagName);
    EXPECT_EQ(row_at(4).UpperLimit, 77.0);
    EXPECT_EQ(row_at(4).LowerLimit, 11.0);

    answer_menus_with("Move Up");
    t.show_context_menu(4, TagName);
    EXPECT_EQ(row_at(3).DBID, 40);

    answer_menus_with("Delete row");
    t.show_context_menu(3, TagName);
    EXPECT_EQ(row_at(3).DBID, -1);

    // Copy takes the clicked cell's item text: A's tag name, its empty cursor cell and its "-" for
    // a NaN Current.
    answer_menus_with("Copy cell to clipboard");
    t.show_context_menu(4, TagName);
    EXPECT_EQ(QApplication::clipboard()->text(), "A");
    t.show_context_menu(4, Cursor);
    EXPECT_EQ(QApplication::clipboard()->text(), "");
    t.show_context_menu(4, Current);
    EXPECT_EQ(QApplication::clipboard()->text(), "-");
}

class Picker : public Table {
protected:
    void SetUp() override {
        Table::SetUp();
        // Host, port and dbname are set so the picker can be built; tag_list gives the known ids
        // and names.
        TSDBConn::tsdb_cfg = {{"host", "db"}, {"port", 5432}, {"dbname", "tsdb_a"}};
        TSDBConn::tag_list = {tag(7, "P-101", "Feed pump"), tag(8, "P-102"), tag(12, "TI-12", "Temperature")};
    }

    // Runs the picker: records what it was given, lets `edit` change its
    // selection rows, then presses OK (or cancels).
    void answer_picker(std::function<void(SelectionDialog&)> edit, bool ok = true) {
        // Stands in for the picker's exec. It records the 16 selection rows as the picker received
        // them and the current row, applies edit, and then either presses OK or returns Rejected
        // without touching the picker.
        set_dialog_runner([this, edit, ok](QDialog* d) {
            auto* picker = qobject_cast<SelectionDialog*>(d);
            EXPECT_NE(picker, nullptr);
            EXPECT_EQ(picker->parent(), nullptr);
            ++pickers;
            given.clear();
            for (int r = 0; r < 16; ++r) {
                const QTableWidgetItem* it = picker->selected_table->item(r, 0);
                given << (it ? it->text() : QString());
            }
            current_row = picker->selected_table->currentRow();
            if (edit) edit(*picker);
            if (!ok) return int(QDialog::Rejected);
            picker->on_ok_button_clicked();
            return picker->result();
        });
    }

    int pickers = 0;
    QStringList given;
    int current_row = -2;
};

// The picker receives each tag row as "id: name (description)", but a row whose tag is not in
// tag_list is blank. The name is read from the table cell with its surrounding blanks dropped. On
// OK a known name takes the DBID and description from tag_list and keeps limits, Current and
// width. An unknown one gets a reset record with its palette colour, and its cells stay blank
// until the next update_table. A single tagChanged is emitted.
TEST_F(Picker, OkWithoutChangesReassignsKnownNamesAndClearsTheRest) {
    dataTagTable t;
    put_tag(0, 7, "P-101", "old text");
    row_at(0).UpperLimit = 55;
    row_at(0).LowerLimit = 5;
    row_at(0).Current = 2.5;
    row_at(0).LineWidth = 3;
    put_tag(4, 99, "FROM-OTHER-DB");
    put_tag(6, 12, "TI-12");
    t.update_table();
    t.item(6, TagName)->setText("  TI-12 \t");  // blanks around the name are dropped
    Recorder rec(t);
    answer_picker({});

    t.edit_name(6);
    EXPECT_EQ(pickers, 1);
    EXPECT_EQ(current_row, 6);
    EXPECT_EQ(given[0], "7: P-101 (Feed pump)");
    EXPECT_EQ(given[4], "");
    EXPECT_EQ(given[6], "12: TI-12 (Temperature)");

    EXPECT_EQ(row_at(0).DBID, 7);
    EXPECT_EQ(row_at(0).Description, "Feed pump");
    EXPECT_EQ(row_at(0).UpperLimit, 55.0);
    EXPECT_EQ(row_at(0).Current, 2.5);
    EXPECT_EQ(row_at(0).LineWidth, 3);
    EXPECT_EQ(text(t, 0, Description), "Feed pump");
    EXPECT_EQ(text(t, 0, Upper), "55.0");

    // the unknown tag's row is cleared: blank cells, reset record
    EXPECT_EQ(row_at(4).DBID, -1);
    EXPECT_TRUE(std::isnan(row_at(4).Current));
    EXPECT_EQ(row_at(4).Color, LINE_COLORS[4]);
    for (int c : {DBID, TagName, Description, Cursor, Current, Upper, Lower}) EXPECT_EQ(text(t, 4, c), "") << c;
    t.update_table();
    EXPECT_EQ(text(t, 4, Upper), "100");
    EXPECT_EQ(text(t, 4, Lower), "0");
    EXPECT_EQ(text(t, 4, Current), "-");

    EXPECT_EQ(row_at(6).DBID, 12);
    EXPECT_EQ(rec.log, QStringList({"tagChanged"}));
}

// One tag may fill several rows. Clearing every entry empties every row and emits clearPlot after
// tagChanged.
TEST_F(Picker, SameTagInSeveralRowsAndAllEmpty) {
    dataTagTable t;
    put_tag(2, 8, "P-102");
    t.update_table();
    Recorder rec(t);
    answer_picker([](SelectionDialog& d) {
        d.selected_table->setItem(9, 0, new QTableWidgetItem("7: P-101 (Feed pump)"));
        d.selected_table->setItem(10, 0, new QTableWidgetItem("7: P-101 (Feed pump)"));
    });
    t.edit_name(0);
    EXPECT_EQ(row_at(9).DBID, 7);
    EXPECT_EQ(row_at(10).DBID, 7);
    EXPECT_EQ(text(t, 10, TagName), "P-101");
    EXPECT_EQ(rec.log, QStringList({"tagChanged"}));

    rec.log.clear();
    answer_picker([](SelectionDialog& d) {
        for (int r = 0; r < 16; ++r) d.selected_table->setItem(r, 0, new QTableWidgetItem(QString()));
    });
    t.edit_name(15);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(row_at(r).DBID, -1);
    EXPECT_EQ(rec.log, QStringList({"tagChanged", "clearPlot"}));
}

// A cancelled picker leaves the records, cells and signals as they were, even though its rows were
// edited.
TEST_F(Picker, CancelChangesNothing) {
    dataTagTable t;
    put_tag(1, 7, "P-101");
    t.update_table();
    Recorder rec(t);
    answer_picker([](SelectionDialog& d) { d.selected_table->setItem(1, 0, new QTableWidgetItem("")); }, false);
    t.edit_name(1);
    EXPECT_EQ(pickers, 1);
    EXPECT_EQ(row_at(1).DBID, 7);
    EXPECT_EQ(text(t, 1, TagName), "P-101");
    EXPECT_TRUE(rec.log.isEmpty());
    EXPECT_TRUE(rec.cells.isEmpty());
}

// Without host, port and dbname the picker is not built. The failure is caught and shown as one
// Critical "Unexpected Error" report, no picker runs, and no signal is emitted.
TEST_F(Picker, APickerThatCannotBeBuiltIsReported) {
    dataTagTable t;
    TSDBConn::tsdb_cfg.clear();  // no host, port or dbname
    QStringList reports;
    dialogs::set_runner([&](const dialogs::Request& r) {
        EXPECT_EQ(r.kind, dialogs::Kind::Critical);
        EXPECT_EQ(r.title, "Unexpected Error");
        reports << r.text;
        return dialogs::Reply{};
    });
    answer_picker({});
    Recorder rec(t);
    EXPECT_NO_THROW(t.edit_name(0));
    EXPECT_EQ(pickers, 0);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains("connection setting missing")) << reports[0].toStdString();
    EXPECT_TRUE(rec.log.isEmpty());
}

// _is_distributing stays true from construction until the first distribution, so resizes before it
// do not count as the user's. After showing, each fixed column keeps at least its minimum, and the
// rest is split evenly with Description taking the odd pixel.
TEST_F(Table, ColumnWidthsShareTheRoomLeft) {
    dataTagTable t;
    EXPECT_TRUE(t._is_distributing);
    t.horizontalHeader()->resizeSection(TagName, 500);  // before the first distribution: not the user's
    EXPECT_FALSE(t._user_resized_flex);
    t.resize(1600, 600);
    t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    QApplication::processEvents();
    int fixed = 0;
    for (const auto& [key, minimum] : dataTagTable::FIXED_COLUMNS) {
        const int w = t.columnWidth(t.column_mapping.value(key));
        EXPECT_GE(w, minimum) << key;
        fixed += w;
    }
    const int room = t.viewport()->width() - fixed;
    EXPECT_EQ(t.columnWidth(TagName), room / 2);
    EXPECT_EQ(t.columnWidth(Description), room - room / 2);
    EXPECT_FALSE(t._user_resized_flex);
    EXPECT_FALSE(t._is_distributing);

    // the user's widths stand while they do not fit ...
    t.horizontalHeader()->resizeSection(TagName, room + 50);
    EXPECT_TRUE(t._user_resized_flex);
    t.resize(1620, 600);
    QApplication::processEvents();
    EXPECT_EQ(t.columnWidth(TagName), room + 50);
    EXPECT_TRUE(t._user_resized_flex);

    // ... and give way to the even split once they do
    t.resize(2400, 600);
    QApplication::processEvents();
    QApplication::processEvents();
    const int room2 = t.viewport()->width() - fixed;
    EXPECT_EQ(t.columnWidth(TagName) + t.columnWidth(Description), room2);
    EXPECT_FALSE(t._user_resized_flex);

    // too little room: widths stay as they are
    t.horizontalHeader()->resizeSection(Description, 55);
    t.resize(fixed + 60, 600);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(t.columnWidth(Description), 55);
    EXPECT_TRUE(t._user_resized_flex);
}

// Five entries without text, each a 100x20 pixmap with a black stroke at mid-height and
// transparent space above. set_pen_color redraws every thumbnail in the new colour but keeps the
// index and emits nothing.
TEST(LineStyleCombo, EntriesThumbnailsAndPainting) {
    LineStyleComboBox combo;
    ASSERT_EQ(combo.count(), 5);
    EXPECT_EQ(combo.currentIndex(), 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(combo.itemText(i), "");
        const QImage img = combo.itemData(i, Qt::DecorationRole).value<QPixmap>().toImage();
        EXPECT_EQ(img.size(), QSize(100, 20));
        EXPECT_EQ(img.pixelColor(11, 10).rgb(), QColor(Qt::black).rgb());
        EXPECT_EQ(img.pixelColor(50, 2).alpha(), 0);
    }

    combo.setCurrentIndex(3);
    QSignalSpy changed(&combo, QOverload<int>::of(&QComboBox::currentIndexChanged));
    combo.set_pen_color(QColor("#ff0000"));
    EXPECT_EQ(combo.currentIndex(), 3);
    EXPECT_EQ(combo.count(), 5);
    EXPECT_EQ(changed.count(), 0);
    const QImage red = combo.itemData(0, Qt::DecorationRole).value<QPixmap>().toImage();
    EXPECT_EQ(red.pixelColor(11, 10).rgb(), QColor("#ff0000").rgb());

    combo.setCurrentIndex(2);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().first().toInt(), 2);

    // only the current thumbnail is painted, centred
    const auto painted_box = [&](QSize size) {
        combo.setCurrentIndex(0);
        combo.resize(size);
        QImage img(size, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        combo.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
        QRect box;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > 0) box |= QRect(x, y, 1, 1);
        return box;
    };
    QImage thumb = combo.create_line_style_pixmap(Qt::SolidLine).toImage();
    QRect thumb_box;
    for (int y = 0; y < thumb.height(); ++y)
        for (int x = 0; x < thumb.width(); ++x)
            if (qAlpha(thumb.pixel(x, y)) > 0) thumb_box |= QRect(x, y, 1, 1);
    EXPECT_EQ(painted_box(QSize(130, 30)), thumb_box.translated(15, 5));
    EXPECT_EQ(painted_box(QSize(95, 20)), thumb_box.translated(-3, 0) & QRect(0, 0, 95, 20));
}

// The drop-down list shows every thumbnail at its own size (Qt's default
// icon size of 16 would shrink the 80-pixel stroke to a short dash), in the
// light and the dark look.
TEST(LineStyleCombo, OpenListShowsEachThumbnailWhole) {
    const QColor pen("#ff0000");
    // Collects the pixels that exactly match the pen colour inside a rect, skipping points outside
    // the image.
    const auto pen_box = [&](const QImage& img, const QRect& within) {
        QRect box;
        for (int y = within.top(); y <= within.bottom(); ++y)
            for (int x = within.left(); x <= within.right(); ++x)
                if (img.valid(x, y) && img.pixelColor(x, y).rgb() == pen.rgb()) box |= QRect(x, y, 1, 1);
        return box;
    };
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        if (dark) apply_dark_style();
        {
            LineStyleComboBox combo(nullptr, pen);
            // The icon size equals the thumbnail size, so the list draws each thumbnail at full
            // size.
            EXPECT_EQ(combo.iconSize(), QSize(100, 20));
            combo.resize(130, 30);
            combo.show();
            combo.setCurrentIndex(4);
            combo.showPopup();
            QApplication::processEvents();
            QAbstractItemView* view = combo.view();
            ASSERT_TRUE(view->isVisible());
            const QImage shown = view->viewport()->grab().toImage();
            // Entry 4 is current and may be highlighted, so only entries 0 to 3 are compared. A
            // stroke of the thumbnail's own size shows it was not scaled down.
            for (int i = 0; i < 4; ++i) {  // the current entry may be drawn highlighted
                SCOPED_TRACE(i);
                const QImage thumb = combo.create_line_style_pixmap(LINE_STYLES[static_cast<std::size_t>(i)]).toImage();
                const QRect want = pen_box(thumb, thumb.rect());
                const QRect got = pen_box(shown, view->visualRect(combo.model()->index(i, 0)));
                EXPECT_EQ(got.size(), want.size());
            }
            combo.hidePopup();
        }
        // The dark style is removed again so later tests start from the default look.
        if (dark) clear_app_style();
    }
}

}  // namespace
