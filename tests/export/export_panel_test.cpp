// The export panel: widget tree and start state, the list filter, the click
// and move rules, the hand-over, the checks of Export through the dialogs
// seam, and runs over a fake database (success, Cancel, failure, a second
// export, an output folder removed during a run, destruction during a run).
#include "logcapture.h"
#include "panel_fixture.h"

#include <QDateTimeEdit>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>
#include <string>

using namespace plotara;
using namespace plotara::test;

namespace {

constexpr std::int64_t kNow = 1714528800;  // 2024-05-01 10:00:00 +08:00
using Kind = dialogs::Kind;

// A layout as text: V[...] / H[...] / F[...] for box and form layouts, S for
// a stretch, and each widget by its group title, button text or class name.
std::string layout_shape(QLayout* layout) {
    // Form layouts are checked first, then horizontal boxes; any other layout is printed as V.
    std::string out = qobject_cast<QFormLayout*>(layout) ? "F[" : qobject_cast<QHBoxLayout*>(layout) ? "H[" : "V[";
    for (int i = 0; i < layout->count(); ++i) {
        if (i) out += ",";
        QLayoutItem* item = layout->itemAt(i);
        // Nested layouts recurse, so the whole tree ends up in one string.
        if (item->layout()) {
            out += layout_shape(item->layout());
        } else if (QWidget* w = item->widget()) {
            // A group box prints its title and then the layout inside it.
            if (auto* g = qobject_cast<QGroupBox*>(w))
                out += g->title().toStdString() + ":" + layout_shape(g->layout());
            else if (auto* b = qobject_cast<QPushButton*>(w))
                out += b->text().toStdString();
            else
                out += w->metaObject()->className();
        } else if (item->spacerItem()) {
            // An item that is neither layout, widget nor spacer adds nothing, though the comma
            // before it is still written.
            out += "S";
        }
    }
    return out + "]";
}

// Fixes the clock and the shared catalogue for each test, and owns the panel under test.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock stands half a second past kNow; the editors still show whole seconds,
        // 10:00:00.
        set_clock([] { return static_cast<double>(kNow) + 0.5; });
        TSDBConn::tag_list = {tag(3, "P", "pump"), tag(5, "Q", "flow"), tag(9, "R", "level")};
    }
    void TearDown() override {
        // The panel, and with it any worker, goes first, while the fixed clock and the catalogue
        // it was built from still exist.
        panel.reset();
        set_clock({});
        TSDBConn::tag_list.clear();
    }
    // Without seams the panel gets default ones. The run tests pass the fake database's seams
    // instead.
    void make_panel(ExportSeams seams = {}) {
        panel = std::make_unique<ExportPanelWidget>(nullptr, std::move(seams));
        panel->resize(900, 900);
        // The window is shown and exposed so that QTest clicks reach real, visible widgets.
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    void set_range(std::int64_t start, std::int64_t end) {
        // Sets the range through the editors alone and leaves both lists as they are. The
        // empty-list check relies on this.
        panel->start_time_edit->setDateTime(QDateTime::fromSecsSinceEpoch(start));
        panel->end_time_edit->setDateTime(QDateTime::fromSecsSinceEpoch(end));
    }
    // Ten catalogue rows, ids 100..109.
    static void ten_tags() {
        // Must run before make_panel, since the DB-tag list is filled from the catalogue present
        // when the panel is built.
        TSDBConn::tag_list.clear();
        for (int i = 0; i < 10; ++i)
            TSDBConn::tag_list.push_back(tag(100 + i, std::string("T").append(std::to_string(i)), "d"));
    }

    std::unique_ptr<ExportPanelWidget> panel;
};

// ------------------------------------------------------------ layout

TEST_F(PanelTest, StartStateAndWidgetTree) {
    // Added before the panel exists, so it appears last in catalogue order; its empty description
    // shows as empty parentheses.
    TSDBConn::tag_list.push_back(tag(7, "FT01", "", false));
    make_panel();
    std::vector<std::string> groups;
    for (auto* g : panel->findChildren<QGroupBox*>()) groups.push_back(g->title().toStdString());
    // Titles come in the order findChildren returns the group boxes.
    EXPECT_EQ(groups, (std::vector<std::string>{"DB tags", "Export tags", "Export Settings"}));
    // The tree reads: search box over the DB-tag list, the two move buttons between stretches, the
    // export list, the settings form, the button row ending in the progress bar, and the hint
    // label.
    EXPECT_EQ(layout_shape(panel->layout()),
              "V[H[DB tags:V[H[QLineEdit],QListWidget],V[S,>>,<<,S],Export tags:V[QListWidget]],"
              "Export Settings:F[QLabel,QDateTimeEdit,QLabel,QDateTimeEdit,QLabel,QLineEdit],"
              "H[S,Export,Cancel,QProgressBar],QLabel]");
    EXPECT_EQ(panel->move_to_right_button->text(), ">>");
    EXPECT_EQ(panel->move_to_left_button->text(), "<<");
    EXPECT_TRUE(panel->export_button->isEnabled());
    EXPECT_EQ(panel->export_button->text(), "Export");
    EXPECT_FALSE(panel->cancel_button->isEnabled());
    EXPECT_EQ(panel->cancel_button->text(), "Cancel");
    EXPECT_EQ(panel->progress_bar->value(), 0);
    EXPECT_EQ(panel->progress_bar->minimum(), 0);
    EXPECT_EQ(panel->progress_bar->maximum(), 100);
    EXPECT_EQ(panel->sampling_time_edit->text(), "1");
    EXPECT_TRUE(panel->search_box->text().isEmpty());
    EXPECT_EQ(panel->search_box->placeholderText(), "Search");
    EXPECT_EQ(panel->instructions_label->text(),
              "Hints: Use Shift or Ctrl to select multiple items. Double-click to move items.");
    EXPECT_EQ(panel->instructions_label->alignment(), Qt::AlignCenter);
    for (QDateTimeEdit* e : {panel->start_time_edit, panel->end_time_edit}) {
        EXPECT_EQ(e->text(), "2024-05-01 10:00:00");
        EXPECT_TRUE(e->calendarPopup());
        // The hour section is current, so typing or stepping changes the hour first.
        EXPECT_EQ(e->currentSection(), QDateTimeEdit::HourSection);
        EXPECT_EQ(e->locale().language(), QLocale::English);
    }
    auto* form = qobject_cast<QFormLayout*>(panel->start_time_edit->parentWidget()->layout());
    ASSERT_NE(form, nullptr);
    std::vector<std::string> labels;
    for (int r = 0; r < form->rowCount(); ++r)
        labels.push_back(qobject_cast<QLabel*>(form->itemAt(r, QFormLayout::LabelRole)->widget())->text().toStdString());
    EXPECT_EQ(labels, (std::vector<std::string>{"Start Time:", "End Time:", "Sampling Time (s):"}));
    // Both lists use MultiSelection; the click rules tested below come from the panel on top of
    // that mode.
    EXPECT_EQ(panel->listWidget1->selectionMode(), QAbstractItemView::MultiSelection);
    EXPECT_EQ(panel->listWidget2->selectionMode(), QAbstractItemView::MultiSelection);
    // Rows read id: name (description) in catalogue order, followed by the entry added at the
    // start of this test.
    EXPECT_EQ(row_texts(panel->listWidget1),
              (std::vector<std::string>{"3: P (pump)", "5: Q (flow)", "9: R (level)", "7: FT01 ()"}));
    EXPECT_EQ(panel->listWidget2->count(), 0);
    EXPECT_EQ(panel->worker_thread, nullptr);
    EXPECT_EQ(panel->last_selected_row_list1, -1);
    EXPECT_EQ(panel->last_selected_row_list2, -1);
}

// ------------------------------------------------------------ filter and hand-over

TEST_F(PanelTest, SearchIsACaseInsensitiveSubstringOverTheWholeRow) {
    // The rows are built so each filter text matches in a different place: name, description, id
    // or the brackets.
    TSDBConn::tag_list = {tag(1, "ABx", "a"), tag(2, "xAb", "b"), tag(3, "zz", "has ab"), tag(112, "n", "d"),
                          tag(120, "m", "d"), tag(4, "F12", "d"), tag(5, "no", "match")};
    make_panel();
    struct Case {
        const char* text;
        std::vector<std::string> visible;
    };
    // ab matches names in either case and the description has ab. 12 matches the ids 112 and 120
    // and the name F12. (MATCH) shows that the brackets and the text are searched together. Empty
    // text shows every row.
    const Case cases[] = {
        {"ab", {"1: ABx (a)", "2: xAb (b)", "3: zz (has ab)"}},
        {"12", {"112: n (d)", "120: m (d)", "4: F12 (d)"}},
        {"(MATCH)", {"5: no (match)"}},
        {"", {"1: ABx (a)", "2: xAb (b)", "3: zz (has ab)", "112: n (d)", "120: m (d)", "4: F12 (d)",
              "5: no (match)"}},
    };
    for (const Case& c : cases) {
        panel->search_box->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(visible_texts(panel->listWidget1), c.visible) << c.text;
    }
}

TEST_F(PanelTest, HandOverMovesMatchingRowsInReverseCatalogueOrder) {
    make_panel();
    // Reordered ids, a duplicate and the unknown id 42 all give the same lists, so each hand-over
    // rebuilds both lists from the catalogue. It moves each known id once, last catalogue entry
    // first.
    const std::vector<std::vector<int>> id_sets = {{9, 3}, {3, 9}, {3, 3, 9}, {9, 3, 42}};
    for (const auto& ids : id_sets) {
        panel->load_screen_tags(ids, kNow - 3600, kNow);
        EXPECT_EQ(row_texts(panel->listWidget1), (std::vector<std::string>{"5: Q (flow)"}));
        EXPECT_EQ(row_texts(panel->listWidget2), (std::vector<std::string>{"9: R (level)", "3: P (pump)"}));
    }
    // The editors take the range of the last hand-over.
    EXPECT_EQ(panel->start_time_edit->text(), "2024-05-01 09:00:00");
    EXPECT_EQ(panel->end_time_edit->text(), "2024-05-01 10:00:00");

    // A later hand-over replaces the export list; an empty one empties it.
    panel->load_screen_tags({5}, kNow, kNow + 60);
    EXPECT_EQ(row_texts(panel->listWidget1), (std::vector<std::string>{"3: P (pump)", "9: R (level)"}));
    EXPECT_EQ(row_texts(panel->listWidget2), (std::vector<std::string>{"5: Q (flow)"}));
    panel->load_screen_tags({}, kNow, kNow + 60);
    EXPECT_EQ(panel->listWidget1->count(), 3);
    EXPECT_EQ(panel->listWidget2->count(), 0);
    // Even the empty hand-over sets the editors: kNow + 60 is 10:01:00.
    EXPECT_EQ(panel->end_time_edit->text(), "2024-05-01 10:01:00");
}

TEST_F(PanelTest, HandOverWithAnEmptyCatalogueOnlySetsTheEditors) {
    // With no catalogue, the ids match nothing, yet the range is still applied.
    TSDBConn::tag_list.clear();
    make_panel();
    panel->load_screen_tags({1, 2}, kNow - 60, kNow);
    EXPECT_EQ(panel->listWidget1->count(), 0);
    EXPECT_EQ(panel->listWidget2->count(), 0);
    EXPECT_EQ(panel->start_time_edit->text(), "2024-05-01 09:59:00");
}

TEST_F(PanelTest, FilterIsNotReappliedAfterARefillOrAMoveBack) {
    make_panel();
    // The filter hides P and R.
    panel->search_box->setText(QStringLiteral("flow"));
    EXPECT_EQ(visible_texts(panel->listWidget1), (std::vector<std::string>{"5: Q (flow)"}));
    panel->load_screen_tags({5}, kNow - 60, kNow);
    // The refill shows every row even though the search text still reads flow.
    EXPECT_EQ(visible_texts(panel->listWidget1), (std::vector<std::string>{"3: P (pump)", "9: R (level)"}));
    double_click_row(panel->listWidget2, 0);  // back into the DB-tag list
    // A row moved back is visible too. Only editing the text runs the filter again, as flowx then
    // shows.
    EXPECT_EQ(visible_texts(panel->listWidget1),
              (std::vector<std::string>{"3: P (pump)", "9: R (level)", "5: Q (flow)"}));
    panel->search_box->setText(QStringLiteral("flowx"));
    EXPECT_TRUE(visible_texts(panel->listWidget1).empty());
}

// ------------------------------------------------------------ clicks and moves

TEST_F(PanelTest, ClickRulesWithExactModifiersAndRememberedRow) {
    // A plain click selects only its row. An exact Shift click adds the range from the remembered
    // row to the clicked one. An exact Ctrl click toggles its row. Every click, of any kind,
    // becomes the remembered row.
    ten_tags();
    make_panel();
    QListWidget* l = panel->listWidget1;
    struct Step {
        int row;
        Qt::KeyboardModifiers mods;
        std::vector<int> selected;
    };
    // Trace: after Ctrl deselects row 3 and becomes the remembered row, Shift on 7 adds 3..7 to
    // {0,1,2,4,5}, giving 0..7.
    const Step steps[] = {
        {2, Qt::NoModifier, {2}},
        {5, Qt::ShiftModifier, {2, 3, 4, 5}},
        {0, Qt::ShiftModifier, {0, 1, 2, 3, 4, 5}},
        {3, Qt::ControlModifier, {0, 1, 2, 4, 5}},
        {7, Qt::ShiftModifier, {0, 1, 2, 3, 4, 5, 6, 7}},
        {9, Qt::NoModifier, {9}},
        {4, Qt::ShiftModifier | Qt::ControlModifier, {4}},  // not exactly Shift: a plain click
        {6, Qt::ShiftModifier | Qt::AltModifier, {6}},
    };
    for (const Step& s : steps) {
        click_row(l, s.row, s.mods);
        EXPECT_EQ(selected_rows(l), s.selected) << "click on row " << s.row;
        EXPECT_EQ(panel->last_selected_row_list1, s.row);
    }
    // Clicks in the DB-tag list never touch the export list's remembered row.
    EXPECT_EQ(panel->last_selected_row_list2, -1) << "each list keeps its own row";
}

TEST_F(PanelTest, ShiftClickBeforeAnyClickInThatListIsAPlainClick) {
    ten_tags();
    make_panel();
    // This click sets only the DB-tag list's remembered row.
    click_row(panel->listWidget1, 1);
    // Each double-click removes its row, so rows 0, 1 and 2 in turn move T0, T2 and T4.
    for (int r : {0, 1, 2}) double_click_row(panel->listWidget1, r);  // three tags to the export list
    // The export list has no remembered row yet, so Shift acts as a plain click and row 0 becomes
    // the remembered row.
    click_row(panel->listWidget2, 0, Qt::ShiftModifier);
    EXPECT_EQ(selected_rows(panel->listWidget2), (std::vector<int>{0}));
    click_row(panel->listWidget2, 2, Qt::ShiftModifier);
    EXPECT_EQ(selected_rows(panel->listWidget2), (std::vector<int>{0, 1, 2}));
}

TEST_F(PanelTest, ShiftRangeSelectsHiddenRowsAndButtonsMoveThem) {
    ten_tags();
    make_panel();
    QListWidget* l = panel->listWidget1;
    // Remembered row 2.
    click_row(l, 2);
    // Hide rows 3 and 4 without touching the others through the filter itself.
    l->item(3)->setHidden(true);
    l->item(4)->setHidden(true);
    click_row(l, 5, Qt::ShiftModifier);
    // Hidden rows inside a Shift range are selected too.
    EXPECT_EQ(selected_rows(l), (std::vector<int>{2, 3, 4, 5}));
    QTest::mouseClick(panel->move_to_right_button, Qt::LeftButton);
    // The button moves hidden selected rows as well, in selection order, and appends them.
    EXPECT_EQ(row_texts(panel->listWidget2),
              (std::vector<std::string>{"102: T2 (d)", "103: T3 (d)", "104: T4 (d)", "105: T5 (d)"}));
    EXPECT_TRUE(selected_rows(panel->listWidget2).empty()) << "moved rows arrive unselected";
    EXPECT_TRUE(l->selectedItems().isEmpty());
    // Ten rows less the four moved.
    EXPECT_EQ(l->count(), 6);
}

TEST_F(PanelTest, ButtonMovesFollowSelectionOrder) {
    ten_tags();
    make_panel();
    // Selection order is 6, 1, 4; the move keeps that order, not row order.
    click_row(panel->listWidget1, 6);
    click_row(panel->listWidget1, 1, Qt::ControlModifier);
    click_row(panel->listWidget1, 4, Qt::ControlModifier);
    QTest::mouseClick(panel->move_to_right_button, Qt::LeftButton);
    EXPECT_EQ(row_texts(panel->listWidget2),
              (std::vector<std::string>{"106: T6 (d)", "101: T1 (d)", "104: T4 (d)"}));
    // "<<" appends at the end of the DB-tag list; nothing selected: no change.
    click_row(panel->listWidget2, 1);
    QTest::mouseClick(panel->move_to_left_button, Qt::LeftButton);
    EXPECT_EQ(row_texts(panel->listWidget1).back(), "101: T1 (d)");
    // After each move nothing stays selected, so pressing both buttons again changes nothing.
    const auto before1 = row_texts(panel->listWidget1), before2 = row_texts(panel->listWidget2);
    QTest::mouseClick(panel->move_to_left_button, Qt::LeftButton);
    QTest::mouseClick(panel->move_to_right_button, Qt::LeftButton);
    EXPECT_EQ(row_texts(panel->listWidget1), before1);
    EXPECT_EQ(row_texts(panel->listWidget2), before2);
}

TEST_F(PanelTest, DoubleClickMovesToTheEndAndShiftRangesPastTheEndAreCut) {
    ten_tags();
    make_panel();
    QListWidget* l = panel->listWidget1;
    // Added straight to the export list without the catalogue, to show that a moved row lands
    // after existing rows.
    panel->listWidget2->addItem(QStringLiteral("1: already (x)"));
    double_click_row(l, 9);  // the last row
    EXPECT_EQ(row_texts(panel->listWidget2), (std::vector<std::string>{"1: already (x)", "109: T9 (d)"}));
    EXPECT_TRUE(selected_rows(panel->listWidget2).empty());
    // The list now has rows 0..8, yet the remembered row still says 9.
    EXPECT_EQ(panel->last_selected_row_list1, 9) << "the remembered row is not adjusted";
    click_row(l, 6, Qt::ShiftModifier);
    // The range 6..9 is cut to the rows that exist, 6..8.
    EXPECT_EQ(selected_rows(l), (std::vector<int>{6, 7, 8}));
    EXPECT_EQ(panel->last_selected_row_list1, 6);
}

// ------------------------------------------------------------ export checks

TEST_F(PanelTest, ChecksRunInOrderAndStopAtTheFirstFailure) {
    // The checks run in a fixed order: export list empty, end not after start, range over 432000
    // seconds, sampling text not a whole number. The first failure shows one Export Error box,
    // parented to the panel, and starts no worker.
    struct Case {
        const char* name;
        bool with_tags;
        std::int64_t length;
        const char* sampling;
        std::string box;  // "" when all checks pass (the save dialog comes next)
    };
    // In the second case with an empty sampling text, the range error wins, so sampling is checked
    // after the range.
    const Case cases[] = {
        {"empty list wins over a bad range", false, -10, "1", "No tags selected for export!"},
        {"start equal to end", true, 0, "1", "End time must be greater than start time!"},
        {"end before start", true, -1, "", "End time must be greater than start time!"},
        {"one second over five days", true, 432001, "1", "Time range cannot exceed 5 days!"},
        {"exactly five days", true, 432000, "1", ""},
        {"empty sampling text", true, 60, "", "Sampling time must be a whole number of seconds!"},
        {"lone plus", true, 60, "+", "Sampling time must be a whole number of seconds!"},
    };
    for (const Case& c : cases) {
        // Each case builds a new panel, and the old one is destroyed by the reset.
        make_panel();
        // The hand-over fills the export list and sets the range at once. Without tags, set_range
        // sets only the range.
        if (c.with_tags) panel->load_screen_tags({3}, kNow, kNow + c.length);
        else set_range(kNow, kNow + c.length);
        panel->sampling_time_edit->setText(QString::fromUtf8(c.sampling));
        DialogLog dialogs;
        QTest::mouseClick(panel->export_button, Qt::LeftButton);
        ASSERT_EQ(dialogs.requests.size(), 1u) << c.name;
        const auto& r = dialogs.requests[0];
        // When every check passes, the save dialog is the single request, since its default answer
        // gives no path.
        if (c.box.empty()) {
            EXPECT_EQ(r.kind, Kind::SaveFile) << c.name;
        } else {
            EXPECT_EQ(r.kind, Kind::Information) << c.name;
            EXPECT_EQ(r.title, "Export Error");
            EXPECT_EQ(r.text.toStdString(), c.box) << c.name;
            EXPECT_EQ(r.parent, panel.get());
        }
        EXPECT_EQ(panel->worker_thread, nullptr) << c.name;
        EXPECT_TRUE(panel->export_button->isEnabled());
    }
}

TEST_F(PanelTest, SaveDialogAndConfirmation) {
    TSDBConn::tag_list = {tag(7, "FT01", "feed"), tag(12, "PT02", "")};
    make_panel();
    panel->load_screen_tags({7, 12}, kNow, kNow + 2 * 3600 + 30 * 60 + 59);
    // Leading zeros are accepted, so the confirmation reads 5 seconds.
    panel->sampling_time_edit->setText(QStringLiteral("0005"));
    DialogLog dialogs;
    dialogs.answer_path(QStringLiteral("/tmp/somewhere/out"));
    dialogs.answer_button(QMessageBox::No);
    QTest::mouseClick(panel->export_button, Qt::LeftButton);
    ASSERT_EQ(dialogs.requests.size(), 2u);
    const auto& save = dialogs.requests[0];
    EXPECT_EQ(save.kind, Kind::SaveFile);
    EXPECT_EQ(save.title, "Save File");
    // The proposed name matches the end time in the confirmation, 12:30:59, not the fixed clock.
    EXPECT_EQ(save.text, "export_20240501_123059.csv");
    EXPECT_EQ(save.filter, "Text Files (*.csv);;All Files (*)");
    const auto& confirm = dialogs.requests[1];
    EXPECT_EQ(confirm.kind, Kind::Question);
    EXPECT_EQ(confirm.title, "Export Confirmation");
    EXPECT_EQ(confirm.buttons, QMessageBox::Yes | QMessageBox::No);
    // The confirmation has no default button.
    EXPECT_EQ(confirm.default_button, QMessageBox::NoButton);
    // Reverse catalogue order from the hand-over: PT02 first.
    EXPECT_EQ(confirm.text.toStdString(),
              "Do you want to export data to csv as following?\n"
              "File name: /tmp/somewhere/out\n"
              "From: 2024-05-01 10:00:00\n"
              "To: 2024-05-01 12:30:59\n"
              "Duaration: 0 days, 2 hours, 30 minutes\n"
              "Number of tags: 2\n"
              "Sampling Time: 5 seconds");
    EXPECT_EQ(panel->worker_thread, nullptr) << "answered No";
    EXPECT_FALSE(panel->cancel_button->isEnabled());
}

TEST_F(PanelTest, CancelledSaveDialogStartsNothing) {
    make_panel();
    panel->load_screen_tags({3}, kNow, kNow + 60);
    // The bar is not reset when the save dialog gives no path; it only goes back to 0 when a run
    // starts.
    panel->progress_bar->setValue(40);
    DialogLog dialogs;  // the save dialog answers with no path
    QTest::mouseClick(panel->export_button, Qt::LeftButton);
    EXPECT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(panel->worker_thread, nullptr);
    EXPECT_EQ(panel->progress_bar->value(), 40);
}

TEST(ExportRules, SamplingTextAndDefaultName) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // Digits with an optional leading plus are accepted, leading zeros included. A space, a minus,
    // a decimal point, a lone plus, empty text, and a value past the range of a 64-bit integer
    // give no value.
    const Case cases[] = {{"1", 1},          {"0", 0},          {"0005", 5},     {"+7", 7},
                          {"1000000", 1000000}, {"", std::nullopt}, {"+", std::nullopt}, {"1.5", std::nullopt},
                          {" 5", std::nullopt}, {"-1", std::nullopt}, {"99999999999999999999", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(export_rules::read_sampling_time(QString::fromUtf8(c.text)), c.value) << c.text;
    EXPECT_EQ(export_rules::default_file_name(1714924800), "export_20240506_000000.csv");
}

// ------------------------------------------------------------ runs

class PanelRunTest : public PanelTest {
protected:
    // Uses the fake database's seams, a range starting at kNow, and dialog answers of the output
    // path and Yes, so clicking Export starts a worker.
    void start_export(int tags_in_list = 2, std::int64_t length = 3 * 3600, QString file = {}) {
        make_panel(db.seams());
        // Two tags hand over ids 3 and 9; otherwise only 3.
        panel->load_screen_tags(tags_in_list == 2 ? std::vector<int>{3, 9} : std::vector<int>{3}, kNow,
                                kNow + length);
        dialogs = std::make_unique<DialogLog>();
        dialogs->answer_path(file.isEmpty() ? dir.filePath(QStringLiteral("out.csv")) : file);
        dialogs->answer_button(QMessageBox::Yes);
        QTest::mouseClick(panel->export_button, Qt::LeftButton);
        ASSERT_NE(panel->worker_thread, nullptr);
    }
    bool finished() {
        // Done means the thread has stopped and the panel has also re-enabled Export.
        return wait_for([&] { return !panel->worker_thread->isRunning() && panel->export_button->isEnabled(); });
    }
    void TearDown() override {
        // The panel and its worker go before the dialog log and the base fixture's state.
        panel.reset();
        dialogs.reset();
        PanelTest::TearDown();
    }

    FakeExportDb db;
    QTemporaryDir dir;
    std::unique_ptr<DialogLog> dialogs;
};

TEST_F(PanelRunTest, CompleteExportShowsSuccessOnceTheBarReached100) {
    start_export();
    // While running, Export is disabled and Cancel enabled; this reverses when the run ends.
    EXPECT_FALSE(panel->export_button->isEnabled());
    EXPECT_TRUE(panel->cancel_button->isEnabled());
    ASSERT_TRUE(finished());
    EXPECT_FALSE(panel->cancel_button->isEnabled());
    EXPECT_EQ(panel->progress_bar->value(), 100);
    // Save, confirmation, then the success box.
    ASSERT_EQ(dialogs->requests.size(), 3u);
    EXPECT_EQ(dialogs->requests[2].kind, Kind::Information);
    EXPECT_EQ(dialogs->requests[2].title, "Export Complete");
    EXPECT_EQ(dialogs->requests[2].text, "Data export to csv successfully!");
    const auto lines = csv_lines(read_file(dir.filePath(QStringLiteral("out.csv"))));
    // Three hours at 1 s, both ends included, give 10801 rows plus the header.
    ASSERT_EQ(lines.size(), 1u + 3 * 3600 + 1);
    // The columns follow the export list, R then P, from the reverse order of the hand-over.
    EXPECT_EQ(lines[0], "TimeStamp,R,P");
}

TEST_F(PanelRunTest, CancelStopsTheRunWithoutAMessage) {
    std::atomic<bool> release{false};
    // The first read blocks until release, so Cancel arrives while the worker is inside it.
    db.on_read = [&](int, const FakeExportDb::Call&) {
        while (!release) QThread::msleep(5);
    };
    start_export();
    ASSERT_TRUE(wait_for([&] { return db.calls().size() == 1; })) << "the first window is being read";
    QTest::mouseClick(panel->cancel_button, Qt::LeftButton);
    // Cancel sets the bar to 0 straight away, before the blocked read returns.
    EXPECT_EQ(panel->progress_bar->value(), 0) << "the 0 of stop arrives at once";
    release = true;
    ASSERT_TRUE(finished());
    EXPECT_EQ(dialogs->requests.size(), 2u) << "no box after a cancelled run";
    EXPECT_FALSE(panel->cancel_button->isEnabled());
    // The window being read when Cancel came is still written: 50 after the 0.
    EXPECT_EQ(panel->progress_bar->value(), 50);
    EXPECT_EQ(csv_lines(read_file(dir.filePath(QStringLiteral("out.csv")))).size(), 1u + 7200);
    EXPECT_EQ(db.calls().size(), 1u);
}

TEST_F(PanelRunTest, FailedRunRestoresTheButtonsWithoutAMessage) {
    // The connection fails before any read, so the run ends with only a log line that carries the
    // exception text.
    db.connect_hook = [] { throw korvid::Error("connection refused"); };
    LogCapture logs;
    start_export();
    ASSERT_TRUE(finished());
    EXPECT_EQ(dialogs->requests.size(), 2u);
    EXPECT_EQ(panel->progress_bar->value(), 0);
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"error|导出错误: connection refused"}));
}

TEST_F(PanelRunTest, FolderRemovedDuringTheRunShowsNoSuccess) {
    const QString folder = dir.filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/out.csv");
    // The output folder is deleted inside the first read, before its rows are written.
    db.on_read = [&](int index, const FakeExportDb::Call&) {
        if (index == 0) {
            ASSERT_TRUE(QDir(folder).removeRecursively());
        }
    };
    LogCapture logs;
    start_export(2, 3 * 3600, file);
    ASSERT_TRUE(finished());
    EXPECT_EQ(dialogs->requests.size(), 2u) << "no success box";
    EXPECT_EQ(panel->progress_bar->value(), 0);
    // The failure is logged with the file path; the bar ends at 0 and the file is gone.
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"error|导出错误: CSV file " + file.toStdString() +
                                                       " was removed while being written"}));
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(PanelRunTest, SecondExportReplacesTheWorkerAndCancelReachesOnlyTheNewOne) {
    start_export(1, 60);
    ASSERT_TRUE(finished());
    // The allocator may hand the freed worker's address to the next one, so
    // the replacement shows in the first worker's end, not in the pointer.
    bool first_destroyed = false;
    // Watches the finished first worker, which the second Export should destroy.
    QObject::connect(panel->worker_thread.get(), &QObject::destroyed, [&] { first_destroyed = true; });
    std::atomic<bool> release{false};
    db.on_read = [&](int, const FakeExportDb::Call&) {
        while (!release) QThread::msleep(5);
    };
    dialogs->answer_path(dir.filePath(QStringLiteral("second.csv")));
    dialogs->answer_button(QMessageBox::Yes);
    QTest::mouseClick(panel->export_button, Qt::LeftButton);
    ASSERT_NE(panel->worker_thread.get(), nullptr);
    EXPECT_TRUE(first_destroyed);
    // Starting a run sets the bar to 0 again, so the first run's 100 is gone.
    EXPECT_EQ(panel->progress_bar->value(), 0) << "the bar starts again from 0";
    QTest::mouseClick(panel->cancel_button, Qt::LeftButton);
    // Cancel clears the running flag of the new worker, which is still blocked in its first read.
    EXPECT_FALSE(panel->worker_thread->is_running_flag());
    release = true;
    ASSERT_TRUE(finished());
}

TEST_F(PanelRunTest, DestroyingThePanelStopsAndWaitsForItsWorker) {
    std::atomic<int> reads{0};
    // Each read is slowed to 50 ms, so the five-day run is still reading when the panel is
    // destroyed.
    db.on_read = [&](int, const FakeExportDb::Call&) {
        ++reads;
        QThread::msleep(50);
    };
    start_export(1, 432000);
    ASSERT_TRUE(wait_for([&] { return reads.load() > 0; }));
    panel.reset();  // must not abort with a running thread
    // At 7200-second windows, five days need at least 60 reads; fewer shows that destruction
    // stopped the run early.
    EXPECT_LT(reads.load(), 60);
}

}  // namespace
