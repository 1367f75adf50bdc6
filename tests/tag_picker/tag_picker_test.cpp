// The tag picker without a database: construction, list texts, search, the
// selection rows and their menus, duplicate highlighting and the result.
#include <platform/darkstyle.h>
#include <plotara/exec_shim.h>
#include <plotara/sharedState.h>
#include <plotara/tagPicker.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

using namespace plotara;
using Entry = SelectionDialog::SelectionEntry;

namespace {

// A tag without desc still gets a description holding only unit, and its list text shows empty
// parentheses, as in 8: P-102 ().
korvid::TagInfo tag(int id, std::string name, std::optional<std::string> desc = std::nullopt) {
    korvid::TagInfo t;
    t.tag_id = id;
    t.tag_name = std::move(name);
    if (desc) t.description["desc"] = *desc;
    t.description["unit"] = "bar";  // other keys never show
    return t;
}

// The ids are not in sorted order (7, 8, 12, 3, 310), so the tests can see that lists keep the
// catalogue order; 310 and Temperature 10 let the search 10 hit ids, names and descriptions.
std::vector<korvid::TagInfo> plant() {
    return {tag(7, "P-101", "Feed pump"), tag(8, "P-102"), tag(12, "TI-12", "Temperature 10"),
            tag(3, "flow", "ÄUSSERE Leitung"), tag(310, "LEVEL_A", "tank level")};
}

// Text of a selection row, nullopt when the row has no item.
std::optional<QString> cell(const SelectionDialog& d, int row) {
    const QTableWidgetItem* it = d.selected_table->item(row, 0);
    return it ? std::optional<QString>(it->text()) : std::nullopt;
}

// Background of a row item, nullopt when the role is unset (default shows).
std::optional<QColor> background(const SelectionDialog& d, int row) {
    const QTableWidgetItem* it = d.selected_table->item(row, 0);
    // An unset BackgroundRole is kept apart from an explicit colour, so the tests can tell a
    // cleared highlight from a set one.
    if (!it || !it->data(Qt::BackgroundRole).isValid()) return std::nullopt;
    return it->background().color();
}

QStringList visible_entries(const SelectionDialog& d) {
    QStringList out;
    for (int i = 0; i < d.signal_list->count(); ++i)
        if (!d.signal_list->item(i)->isHidden()) out << d.signal_list->item(i)->text();
    return out;
}

void set_row(SelectionDialog& d, int row, const QString& text) {
    d.selected_table->setItem(row, 0, new QTableWidgetItem(text));
}

// The two duplicate-highlight colours: kLight for tables with a light base colour, kDark for those
// with a dark one.
const QColor kLight("#FFD6D6");
const QColor kDark("#6B2C2C");

class Picker : public ::testing::Test {
protected:
    void SetUp() override {
        // Host, port and dbname make up the window title checked in FreshDialogLayoutAndSettings.
        TSDBConn::tsdb_cfg = {{"host", "plant-db.local"}, {"port", 5433},      {"user", "viewer"},
                              {"password", "pw"},          {"dbname", "tsdb_a"}, {"autocommit", true}};
        TSDBConn::tag_list = plant();
    }
    void TearDown() override {
        // The menu runner, style sheet and application palette are process-wide, so each is reset
        // here to stop one test's settings from affecting later dialogs.
        set_menu_runner({});
        qApp->setStyleSheet(QString());
        QApplication::setPalette(QPalette());
        TSDBConn::tag_list.clear();
        TSDBConn::tsdb_cfg.clear();
    }

    // Answers every popup menu with the action of the given text (an empty
    // text dismisses it) and records the texts the menu offered.
    void answer_menus_with(const QString& choice) {
        // The runner stands in for the menu's exec: it triggers the chosen action and returns it,
        // or returns nullptr as a dismissed menu does; separators are recorded as a bar.
        set_menu_runner([this, choice](QMenu* menu, const QPoint&, QAction*) -> QAction* {
            ++menus_shown;
            offered.clear();
            QAction* pick = nullptr;
            for (QAction* a : menu->actions()) {
                offered << (a->isSeparator() ? QStringLiteral("|") : a->text());
                // Every offered action must be enabled; this is checked on each menu shown.
                EXPECT_TRUE(a->isEnabled());
                if (!choice.isEmpty() && a->text() == choice) pick = a;
            }
            if (pick) pick->trigger();
            return pick;
        });
    }

    QPoint row_pos(const SelectionDialog& d, int row) {
        // Centre of the row's cell in viewport coordinates, the position that
        // customContextMenuRequested passes to its handler.
        return d.selected_table->visualRect(d.selected_table->model()->index(row, 0)).center();
    }

    void table_menu(SelectionDialog& d, int row, const QString& choice) {
        answer_menus_with(choice);
        // Emitting the signal directly runs the dialog's menu handler without a real right-click.
        emit d.selected_table->customContextMenuRequested(row_pos(d, row));
    }

    int menus_shown = 0;
    QStringList offered;
};

TEST_F(Picker, FreshDialogLayoutAndSettings) {
    SelectionDialog d;
    // The title shows host:port/dbname taken from tsdb_cfg.
    EXPECT_EQ(d.windowTitle(), "Choose Signal from TSDB(plant-db.local:5433/tsdb_a)");
    EXPECT_EQ(d.size(), QSize(900, 600));
    EXPECT_EQ(d.parent(), nullptr);
    EXPECT_FALSE(d.windowIcon().availableSizes().isEmpty()) << "icon from pics/ beside the library";

    QTableWidget* t = d.selected_table;
    ASSERT_EQ(t->rowCount(), 16);
    ASSERT_EQ(t->columnCount(), 1);
    EXPECT_EQ(t->horizontalHeaderItem(0)->text(), "Selected Signal");
    EXPECT_TRUE(t->verticalHeader()->isVisibleTo(&d));
    EXPECT_TRUE(t->horizontalHeader()->stretchLastSection());
    EXPECT_EQ(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(t->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(t->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(t->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_FALSE(t->wordWrap()) << "a long row text stays on its one line";
    EXPECT_EQ(d.signal_list->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(d.signal_list->selectionMode(), QAbstractItemView::SingleSelection);
    for (int r = 0; r < 16; ++r) {
        // Each of the 16 rows starts with no item at all, not an empty one, and is 28 pixels high.
        EXPECT_FALSE(cell(d, r)) << r;
        EXPECT_EQ(t->rowHeight(r), 28);
    }
    EXPECT_TRUE(d.search_box->text().isEmpty());
    EXPECT_EQ(d.search_box->placeholderText(), "Search");
    EXPECT_TRUE(d.selected_signals.empty());

    const QStringList expected = {"7: P-101 (Feed pump)", "8: P-102 ()", "12: TI-12 (Temperature 10)",
                                  "3: flow (ÄUSSERE Leitung)", "310: LEVEL_A (tank level)"};
    // Each text has the form id: name (desc), in catalogue order.
    EXPECT_EQ(d._taginfo_to_list(), expected);
    EXPECT_EQ(visible_entries(d), expected);

    for (QPushButton* b : {d.refresh_button, d.cancel_button, d.ok_button}) {
        EXPECT_EQ(b->minimumWidth(), 70);
        EXPECT_FALSE(b->isDefault());
    }
    EXPECT_EQ(d.refresh_button->text(), "Refresh");
    EXPECT_EQ(d.cancel_button->text(), "Cancel");
    EXPECT_EQ(d.ok_button->text(), "OK");

    // Geometry once shown: buttons together at the bottom right, table and
    // right column equally wide, extra height to the table and the list.
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    const int search_h = d.search_box->height();
    for (const QSize size : {QSize(900, 600), QSize(1400, 1000)}) {
        d.resize(size);
        QApplication::processEvents();
        // Checked at two sizes, so the layout's stretching, not a fixed size, must give the equal
        // widths and the tall list.
        EXPECT_NEAR(t->width(), d.signal_list->width(), 1);
        EXPECT_EQ(d.search_box->width(), d.signal_list->width());
        EXPECT_EQ(d.search_box->height(), search_h);
        EXPECT_LT(d.refresh_button->x(), d.cancel_button->x());
        EXPECT_LT(d.cancel_button->x(), d.ok_button->x());
        EXPECT_GT(d.refresh_button->x(), d.width() / 2);
        EXPECT_GT(d.ok_button->y(), t->geometry().bottom());
        EXPECT_GT(d.signal_list->height(), size.height() - 150);
    }

    // Showing the dialog made no button its default, so Return in the
    // search box neither refreshes nor closes it.
    for (QPushButton* b : {d.refresh_button, d.cancel_button, d.ok_button}) EXPECT_FALSE(b->isDefault());
    // Points tsdb_cfg at loopback port 1, so an accidental Refresh cannot reach the configured
    // server; a click on any button would raise clicks.
    TSDBConn::tsdb_cfg["host"] = "127.0.0.1";
    TSDBConn::tsdb_cfg["port"] = 1;
    int clicks = 0;
    for (QPushButton* b : {d.refresh_button, d.cancel_button, d.ok_button})
        QObject::connect(b, &QPushButton::clicked, [&clicks] { ++clicks; });
    d.search_box->setFocus();
    QTest::keyClicks(d.search_box, "p-1");
    // Return after typing must reach no button, while the typed text still filters the list to the
    // two p-1 matches.
    QTest::keyClick(d.search_box, Qt::Key_Return);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(visible_entries(d), QStringList({"7: P-101 (Feed pump)", "8: P-102 ()"}));
}

TEST_F(Picker, MissingTitleSettingThrows) {
    // SetUp runs again each round to restore the key removed in the round before; constructing the
    // dialog throws out_of_range when any of these three keys is missing, but not when password is
    // missing.
    for (const char* key : {"host", "port", "dbname"}) {
        SetUp();
        TSDBConn::tsdb_cfg.remove(key);
        EXPECT_THROW(SelectionDialog(), std::out_of_range) << key;
    }
    SetUp();
    TSDBConn::tsdb_cfg.remove("password");
    EXPECT_NO_THROW(SelectionDialog());
}

TEST_F(Picker, EmptyCatalogueGivesEmptyList) {
    TSDBConn::tag_list.clear();
    SelectionDialog d;
    EXPECT_EQ(d.signal_list->count(), 0);
    d.search_box->setText("x");
    EXPECT_EQ(d.signal_list->count(), 0);
    d.populate_selected_signals({"P-101"});
    // A name with no catalogue match still gives the row an empty item.
    EXPECT_EQ(cell(d, 0), "");
}

TEST_F(Picker, CatalogueKeepsOrderAndEqualTexts) {
    // Repeated ids and texts are listed once per occurrence, with no merging or sorting.
    TSDBConn::tag_list = {tag(9, "B"), tag(2, "A", "x"), tag(9, "B")};
    SelectionDialog d;
    EXPECT_EQ(d._taginfo_to_list(), QStringList({"9: B ()", "2: A (x)", "9: B ()"}));
    EXPECT_EQ(d.signal_list->count(), 3);
}

TEST_F(Picker, SearchIsCaseInsensitiveSubstringAndUntrimmed) {
    SelectionDialog d;
    const QStringList all = d._taginfo_to_list();
    struct Case {
        QString text;
        QStringList shown;
    };
    // Each case is matched against the whole entry text, including the id and the punctuation; 10
    // matches P-101, P-102, TI-12 and the id 310, but not flow.
    const Case cases[] = {
        {"p-10", {all[0], all[1]}},
        {"FEED", {all[0]}},
        {"äussere", {all[3]}},        // capitals found by small letters, beyond ASCII too
        {"TANK LEVEL", {all[4]}},
        {"10", {all[0], all[1], all[2], all[4]}},  // digits match names, descriptions and ids
        {": ", all},
        {" (tank", {all[4]}},         // a leading blank must occur too
        {"pump ", {}},                // trailing blank is kept: "pump)" does not match
        {"nothing like this", {}},
        {"", all},
    };
    for (const Case& c : cases) {
        d.search_box->setText(c.text);  // textChanged drives the search
        EXPECT_EQ(visible_entries(d), c.shown) << c.text.toStdString();
    }
    EXPECT_EQ(d.signal_list->count(), all.size()) << "hidden items stay in the list";
    EXPECT_FALSE(cell(d, 0)) << "searching leaves the rows alone";
}

TEST_F(Picker, PopulateMatchesNamesExactly) {
    TSDBConn::tag_list.push_back(tag(99, "P-102", "newer record"));  // same name twice: the later wins
    SelectionDialog d;
    // Each name goes to the row with the same index; only an exact match on the whole tag name
    // fills in the text, and any other name gives an empty text.
    d.populate_selected_signals({"P-101", "", " P-101", "p-101", "ghost", "P-102", "P-101", "TI-12"});
    EXPECT_EQ(cell(d, 0), "7: P-101 (Feed pump)");
    EXPECT_EQ(cell(d, 1), "");
    EXPECT_EQ(cell(d, 2), "") << "no trimming here";
    EXPECT_EQ(cell(d, 3), "") << "case-sensitive";
    EXPECT_EQ(cell(d, 4), "") << "unknown name";
    EXPECT_EQ(cell(d, 5), "99: P-102 (newer record)");
    EXPECT_EQ(cell(d, 6), "7: P-101 (Feed pump)");
    EXPECT_EQ(cell(d, 7), "12: TI-12 (Temperature 10)");
    for (int r = 8; r < 16; ++r) EXPECT_EQ(cell(d, r), "") << "highlight pass gives every row an item";
    // Rows 0 and 6 both hold 7: P-101, so both get the light highlight; P-102 and TI-12 each occur
    // once and stay unset.
    EXPECT_EQ(background(d, 0), kLight);
    EXPECT_EQ(background(d, 6), kLight);
    EXPECT_EQ(background(d, 5), std::nullopt);
    EXPECT_EQ(background(d, 7), std::nullopt);
}

TEST_F(Picker, PopulateTakesAtMostSixteenNamesAndSkippedRowsKeepTheirText) {
    SelectionDialog d;
    QStringList twenty;
    // Twenty names: the first sixteen (TI-12) fill every row, and the last four (P-101) have no
    // row and are dropped.
    for (int i = 0; i < 20; ++i) twenty << (i < 16 ? "TI-12" : "P-101");
    d.populate_selected_signals(twenty);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(cell(d, r), "12: TI-12 (Temperature 10)");

    SelectionDialog e;
    // Prefilled rows 1 and 5 show that an unmatched name (ghost, index 1) keeps the row's text and
    // that rows past the last name keep theirs; their equal texts still pair for the highlight.
    set_row(e, 1, "8: P-102 ()");
    set_row(e, 5, "8: P-102 ()");
    e.populate_selected_signals({"P-101", "ghost", "TI-12"});
    EXPECT_EQ(cell(e, 0), "7: P-101 (Feed pump)");
    EXPECT_EQ(cell(e, 1), "8: P-102 ()") << "skipped row keeps its text";
    EXPECT_EQ(cell(e, 2), "12: TI-12 (Temperature 10)");
    EXPECT_EQ(cell(e, 5), "8: P-102 ()") << "rows past the names are not touched";
    EXPECT_EQ(background(e, 1), kLight);
    EXPECT_EQ(background(e, 5), kLight);
}

TEST_F(Picker, InsertionJumpsToNextEmptyRowBelow) {
    SelectionDialog d;
    QListWidgetItem* p101 = d.signal_list->item(0);
    QListWidgetItem* ti12 = d.signal_list->item(2);

    d.insert_signal_to_selected(p101);  // no current row: nothing at all
    EXPECT_FALSE(cell(d, 0));

    // Row 5 current, rows 6-8 filled, row 9 the first empty one below; row 2
    // above stays empty and is never chosen.
    for (int r = 0; r < 16; ++r)
        if (r != 2 && r != 9) set_row(d, r, "8: P-102 ()");
    d.selected_table->selectRow(5);
    ASSERT_EQ(d.selected_table->currentRow(), 5);
    // Insertion writes into the current row, then moves the current row to the first row below it
    // that has no item or an empty text; rows 6 to 8 are filled, so the jump from 5 lands on 9.
    d.insert_signal_to_selected(p101);
    EXPECT_EQ(cell(d, 5), "7: P-101 (Feed pump)");
    EXPECT_EQ(d.selected_table->currentRow(), 9);
    d.insert_signal_to_selected(ti12);
    EXPECT_EQ(cell(d, 9), "12: TI-12 (Temperature 10)");
    EXPECT_EQ(d.selected_table->currentRow(), 9) << "no empty row below: stays, does not wrap";
    // With no empty row below 9, the current row stays at 9, so this insert overwrites the TI-12
    // put there a moment before.
    d.insert_signal_to_selected(p101);
    EXPECT_EQ(cell(d, 9), "7: P-101 (Feed pump)") << "overwritten";
    EXPECT_EQ(cell(d, 2), "");
    // Rows 5 and 9 now both hold 7: P-101, so both are highlighted as a pair.
    EXPECT_EQ(background(d, 5), kLight);
    EXPECT_EQ(background(d, 9), kLight);
    EXPECT_EQ(d.selected_table->selectionModel()->selectedRows().size(), 1);

    d.selected_table->selectRow(15);
    // Row 15 is the last row, so after the insert there is no row below to jump to and the current
    // row stays 15.
    d.insert_signal_to_selected(ti12);
    EXPECT_EQ(cell(d, 15), "12: TI-12 (Temperature 10)");
    EXPECT_EQ(d.selected_table->currentRow(), 15);
}

TEST_F(Picker, DoubleClickOnListEntryInsertsIt) {
    SelectionDialog d;
    d.populate_selected_signals({"P-101", "", "TI-12"});
    d.selected_table->selectRow(0);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // Item 4 is LEVEL_A; the single click makes it current, and the double click inserts it at
    // current row 0, then moves to the empty row 1.
    const QPoint at = d.signal_list->visualItemRect(d.signal_list->item(4)).center();
    QTest::mouseClick(d.signal_list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(d.signal_list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(cell(d, 0), "310: LEVEL_A (tank level)");
    EXPECT_EQ(d.selected_table->currentRow(), 1);

    // Double-clicking a selection row opens no editor.
    const QPoint row0 = row_pos(d, 0);
    // With edit triggers off, a double click, typing and F2 on the table must open no line editor
    // and leave the current row in place.
    QTest::mouseClick(d.selected_table->viewport(), Qt::LeftButton, {}, row0);
    QTest::mouseDClick(d.selected_table->viewport(), Qt::LeftButton, {}, row0);
    QTest::keyClicks(d.selected_table, "abc");
    QTest::keyClick(d.selected_table, Qt::Key_F2);
    EXPECT_TRUE(d.selected_table->findChildren<QLineEdit*>().isEmpty());
    EXPECT_EQ(cell(d, 0), "310: LEVEL_A (tank level)");
    EXPECT_EQ(d.selected_table->currentRow(), 0);
}

TEST_F(Picker, ListMenuAddsTheEntryUnderThePointer) {
    SelectionDialog d;
    // Populating with no names still runs the highlight pass, which gives every row an empty item.
    d.populate_selected_signals({});
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    d.signal_list->setCurrentRow(0);
    d.selected_table->selectRow(3);
    const QPoint at = d.signal_list->visualItemRect(d.signal_list->item(2)).center();

    answer_menus_with("");  // dismissed
    // The menu acts on the item under the position (item 2, TI-12), not on the current list row 0.
    emit d.signal_list->customContextMenuRequested(at);
    EXPECT_EQ(menus_shown, 1);
    EXPECT_EQ(offered, QStringList({"Add to Selected"}));
    EXPECT_EQ(cell(d, 3), "");

    answer_menus_with("Add to Selected");
    emit d.signal_list->customContextMenuRequested(at);
    EXPECT_EQ(cell(d, 3), "12: TI-12 (Temperature 10)");
    // After the add at row 3, the current row moves to 4, the next empty row below.
    EXPECT_EQ(d.selected_table->currentRow(), 4);

    menus_shown = 0;
    // A point near the bottom of the viewport lies past the five items, so no item is found there
    // and no menu opens.
    emit d.signal_list->customContextMenuRequested(QPoint(5, d.signal_list->viewport()->height() - 3));
    EXPECT_EQ(menus_shown, 0) << "no menu over empty space";
}

TEST_F(Picker, TableMenuMovesAndClearsTheRowUnderThePointer) {
    SelectionDialog d;
    d.populate_selected_signals({"P-101", "P-102", "TI-12", "", "flow"});
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    d.selected_table->selectRow(10);

    // The menu acts on the row under the pointer (2), not on the selected row 10; Move Down swaps
    // rows 2 and 3 and makes the moved row current.
    table_menu(d, 2, "Move Down");
    EXPECT_EQ(offered, QStringList({"Move Up", "Move Down", "Clear Row"}));
    EXPECT_EQ(cell(d, 2), "");
    EXPECT_EQ(cell(d, 3), "12: TI-12 (Temperature 10)");
    EXPECT_EQ(d.selected_table->currentRow(), 3);
    EXPECT_EQ(d.selected_table->selectionModel()->selectedRows().size(), 1);

    // Move Up from row 4 swaps it with row 3, leaving flow at 3 and TI-12 at 4.
    table_menu(d, 4, "Move Up");
    EXPECT_EQ(cell(d, 3), "3: flow (ÄUSSERE Leitung)");
    EXPECT_EQ(cell(d, 4), "12: TI-12 (Temperature 10)");
    EXPECT_EQ(d.selected_table->currentRow(), 3);

    table_menu(d, 0, "Clear Row");
    EXPECT_EQ(cell(d, 0), "");
    EXPECT_EQ(d.selected_table->currentRow(), 3) << "clearing keeps the selection";
    // Clearing a row that is already empty leaves it empty and raises nothing.
    table_menu(d, 0, "Clear Row");
    EXPECT_EQ(cell(d, 0), "");

    table_menu(d, 1, "");  // dismissed
    EXPECT_EQ(cell(d, 1), "8: P-102 ()");

    menus_shown = 0;
    answer_menus_with("Clear Row");
    emit d.selected_table->customContextMenuRequested(
        QPoint(5, row_pos(d, 15).y() + 40));  // below the last row
    // No row lies under the point, so the runner is never called and Clear Row cannot reach row
    // 15.
    EXPECT_EQ(menus_shown, 0);
    EXPECT_EQ(cell(d, 15), "");
}

TEST_F(Picker, MovesAtTheEndsDoNothingNotEvenAHighlightPass) {
    SelectionDialog d;
    set_row(d, 0, "7: P-101 (Feed pump)");
    set_row(d, 15, "8: P-102 ()");
    d.selected_table->selectRow(7);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));

    // Row 0 has no row above and row 15 none below; both menus still open but change nothing, and
    // row 1 staying without an item shows that no highlight pass ran.
    table_menu(d, 0, "Move Up");
    table_menu(d, 15, "Move Down");
    EXPECT_EQ(menus_shown, 2);
    EXPECT_EQ(cell(d, 0), "7: P-101 (Feed pump)");
    EXPECT_EQ(cell(d, 15), "8: P-102 ()");
    EXPECT_FALSE(cell(d, 1)) << "a highlight pass would have made an item here";
    EXPECT_EQ(d.selected_table->currentRow(), 7);

    // A move next to an item-less row swaps an empty text in.
    table_menu(d, 15, "Move Up");
    EXPECT_EQ(cell(d, 14), "8: P-102 ()");
    EXPECT_EQ(cell(d, 15), "");
    EXPECT_EQ(cell(d, 1), "");
}

TEST_F(Picker, DuplicatesArePairedAndTripledAndClearedWithThePartner) {
    SelectionDialog d;
    // Rows 2 and 7 pair as P-101 and rows 3, 9 and 11 form a TI-12 triple; the many empty rows are
    // never highlighted as duplicates of one another.
    d.populate_selected_signals({"", "", "P-101", "TI-12", "", "", "", "P-101", "", "TI-12", "", "TI-12"});
    for (int r : {2, 7, 3, 9, 11}) EXPECT_EQ(background(d, r), kLight) << r;
    for (int r : {0, 1, 4, 5, 6, 8, 10, 12}) EXPECT_EQ(background(d, r), std::nullopt) << r;

    // Same tag id under a different text, and surrounding blanks, compare
    // by whole trimmed text.
    set_row(d, 0, "  7: P-101 (Feed pump) ");
    set_row(d, 1, "7: P-101 (old description)");
    d.highlight_duplicates();
    EXPECT_EQ(background(d, 0), kLight);
    EXPECT_EQ(background(d, 1), std::nullopt);

    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // Clearing row 7 leaves rows 0 and 2 as the P-101 pair; clearing row 0 then leaves row 2
    // alone, and its highlight is removed by that same clear.
    table_menu(d, 7, "Clear Row");
    table_menu(d, 0, "Clear Row");
    EXPECT_EQ(background(d, 2), std::nullopt) << "partner loses the highlight in the same pass";
    // Clearing one of the three TI-12 rows still leaves a pair, so rows 3 and 9 stay highlighted
    // until row 9 is cleared as well.
    table_menu(d, 11, "Clear Row");
    EXPECT_EQ(background(d, 3), kLight);
    EXPECT_EQ(background(d, 9), kLight);
    table_menu(d, 9, "Clear Row");
    EXPECT_EQ(background(d, 3), std::nullopt);
}

TEST_F(Picker, DuplicateColourFollowsTheTableBaseLightness) {
    struct Case {
        QColor base;
        QColor expected;
    };
    // The colour follows the HSL lightness of the table's Base colour, with 128 and above counted
    // as light; for example, (25, 35, 45) averages its maximum 45 and minimum 25 to 35, so it is
    // dark.
    const Case cases[] = {
        {QColor(128, 128, 128), kLight},  // exactly 128 counts as light
        {QColor(127, 127, 127), kDark},
        {QColor(255, 0, 0), kLight},      // HSL lightness 128, however dark it looks
        {QColor(0x19, 0x23, 0x2D), kDark},
        {QColor(Qt::white), kLight},
    };
    for (const Case& c : cases) {
        // A fresh dialog for each case, with the table palette set before populate, so the
        // highlight pass sees that case's base colour.
        SelectionDialog d;
        QPalette p = d.selected_table->palette();
        p.setColor(QPalette::Base, c.base);
        d.selected_table->setPalette(p);
        d.populate_selected_signals({"P-101", "P-101"});
        EXPECT_EQ(background(d, 0), c.expected) << c.base.name().toStdString();
        EXPECT_EQ(background(d, 1), c.expected);
    }
}

TEST_F(Picker, DuplicateColourFollowsAnApplicationThemeBeforeShowing) {
    // The dialog is filled without being shown, as its caller does before running it, so the dark
    // colour must come from the style sheet before any show.
    qApp->setStyleSheet("QWidget { background-color: #19232D; color: #E0E1E3; }");
    SelectionDialog d;
    d.populate_selected_signals({"P-101", "P-101"});  // the tag table fills the rows before running the dialog
    EXPECT_EQ(background(d, 0), kDark);

    // The application's own dark theme styles item views apart from plain widgets.
    apply_dark_style();
    SelectionDialog themed;
    themed.populate_selected_signals({"", "TI-12", "", "TI-12"});
    EXPECT_EQ(background(themed, 3), kDark);

    // With the style sheet cleared, a new dialog must get the light colour again.
    qApp->setStyleSheet(QString());
    SelectionDialog light;
    light.populate_selected_signals({"P-101", "P-101"});
    EXPECT_EQ(background(light, 0), kLight);

    // A theme applied as the application palette works the same way.
    QPalette dark = QApplication::palette();
    // A base of 0x20 in each channel has a lightness of 32, far below 128, so it is dark.
    dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    QApplication::setPalette(dark);
    SelectionDialog by_palette;
    by_palette.populate_selected_signals({"P-101", "P-101"});
    EXPECT_EQ(background(by_palette, 1), kDark);
}

TEST_F(Picker, OkResolvesRowsAgainstTheCurrentCatalogue) {
    SelectionDialog d;
    // On OK, rows are resolved by the id before the colon against whatever tag_list holds at that
    // moment, not against the texts shown.
    d.populate_selected_signals({"P-101", "P-102", "TI-12", "", "P-101"});
    set_row(d, 5, "3: old-name (old text)");
    set_row(d, 6, "   ");
    // The catalogue changed while the dialog was open: 12 is gone, 3 renamed,
    // 8 listed twice (the later record wins).
    TSDBConn::tag_list = {tag(7, "P-101", "Feed pump"), tag(8, "P-102"), tag(3, "FLOW-3", "new text"),
                          tag(8, "P-102B", "second")};
    // OK accepts the dialog and rebuilds selected_signals with 16 entries, one per row; a row
    // whose id has no record, or an empty or blank row, gives nullopt.
    d.on_ok_button_clicked();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    ASSERT_EQ(d.selected_signals.size(), 16u);
    EXPECT_EQ(d.selected_signals[0], Entry({7, "P-101", "Feed pump"}));
    // Id 8 has two records, and the later one, P-102B, wins.
    EXPECT_EQ(d.selected_signals[1], Entry({8, "P-102B", "second"}));
    EXPECT_EQ(d.selected_signals[2], std::nullopt) << "id no longer in the catalogue";
    EXPECT_EQ(d.selected_signals[3], std::nullopt);
    EXPECT_EQ(d.selected_signals[4], d.selected_signals[0]) << "duplicates both resolve";
    EXPECT_EQ(d.selected_signals[5], Entry({3, "FLOW-3", "new text"})) << "renamed tag takes the new name";
    for (int r = 6; r < 16; ++r) EXPECT_EQ(d.selected_signals[static_cast<std::size_t>(r)], std::nullopt) << r;
    // get_selected_tag_ids reads the ids from the texts alone, so 12 still appears though it has
    // no record; rows without a readable id give -1.
    EXPECT_EQ(d.get_selected_tag_ids(),
              std::vector<std::int64_t>({7, 8, 12, -1, 7, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}));

    // A second OK builds a new list.
    TSDBConn::tag_list.clear();
    // With an empty catalogue every entry is nullopt, which shows that the list is replaced, not
    // merged.
    d.on_ok_button_clicked();
    ASSERT_EQ(d.selected_signals.size(), 16u);
    for (const auto& e : d.selected_signals) EXPECT_EQ(e, std::nullopt);
}

TEST_F(Picker, IdsAreReadStrictlyAsSixtyFourBitDecimals) {
    // NEG puts a negative id into the catalogue, so a leading minus sign can be checked to
    // resolve.
    TSDBConn::tag_list.push_back(tag(-5, "NEG"));
    struct Case {
        QString text;
        std::int64_t id;             // get_selected_tag_ids
        std::optional<int> entry;    // tag id of the OK entry
    };
    // The text before the first colon is trimmed and must be one decimal number with at most one
    // sign that fits in 64 bits, or the id is -1; 4294967303 is 2^32 + 7, so it does not resolve
    // to tag 7, which shows that the id is not cut to 32 bits.
    const Case cases[] = {
        {"7: anything at all", 7, 7},
        {"  7 : spaced", 7, 7},
        {"+7: plus sign", 7, 7},
        {"007: leading zeros", 7, 7},
        {"-5: NEG ()", -5, -5},
        {"12:no blank", 12, 12},
        {"4: not in the catalogue", 4, std::nullopt},
        {"4294967303: wraps to 7 in 32 bits", 4294967303LL, std::nullopt},
        {"9223372036854775807: max", 9223372036854775807LL, std::nullopt},
        {"9223372036854775808: one past", -1, std::nullopt},
        {"99999999999999999999999: huge", -1, std::nullopt},
        {"-9223372036854775809: below", -1, std::nullopt},
        {"7 P-101 no colon", -1, std::nullopt},
        {": no id", -1, std::nullopt},
        {"7.0: decimal point", -1, std::nullopt},
        {"0x7: hex", -1, std::nullopt},
        {"7a: trailing", -1, std::nullopt},
        {"+-7: two signs", -1, std::nullopt},
        {"+: sign only", -1, std::nullopt},
        {"7 7: inner blank", -1, std::nullopt},
        {"٧: arabic digit", -1, std::nullopt},
    };
    for (const Case& c : cases) {
        SelectionDialog d;
        set_row(d, 0, c.text);
        EXPECT_EQ(d.get_selected_tag_ids()[0], c.id) << c.text.toStdString();
        d.on_ok_button_clicked();
        const auto& e = d.selected_signals[0];
        EXPECT_EQ(e ? std::optional<int>(e->tag_id) : std::nullopt, c.entry) << c.text.toStdString();
    }
}

TEST_F(Picker, CancelAndEscapeLeaveTheResultAlone) {
    SelectionDialog d;
    d.populate_selected_signals({"P-101"});
    // Cancel rejects the dialog and leaves selected_signals as it was, still empty because no OK
    // has run.
    d.cancel_button->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(d.selected_signals.empty());

    // After an OK, a row edit followed by Cancel must not change the list that the OK built.
    d.ok_button->click();
    ASSERT_EQ(d.selected_signals.size(), 16u);
    const auto before = d.selected_signals;
    set_row(d, 0, "");
    d.cancel_button->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(d.selected_signals, before);

    // The caller's run: the selected row is current when it opens, Escape rejects.
    SelectionDialog run;
    run.populate_selected_signals({"P-101", "TI-12"});
    run.selected_table->selectRow(1);
    int current = -2;
    // The zero-delay timer fires inside exec_dialog's event loop; it records the current row as
    // seen on opening, then presses Escape on the modal dialog.
    QTimer::singleShot(0, &run, [&] {
        current = run.selected_table->currentRow();
        QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
    });
    EXPECT_NE(exec_dialog(&run), QDialog::Accepted);
    EXPECT_EQ(current, 1);
    EXPECT_TRUE(run.selected_signals.empty());
}

}  // namespace
