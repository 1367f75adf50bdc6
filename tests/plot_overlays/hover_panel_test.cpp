/*
 * Drives FloatingDataWindow, a frameless child panel that shows one label per row of the shared
 * table_data_global. A row appears only while it holds a tag and is marked Show, and its label is
 * HTML with a colour mark, the description or tag name, and the value. update_values takes its
 * values from a cursor list or, in realtime mode, from each row's Current, while set_highlight_row
 * and switch_mode change what the next render shows. Font size moves by wheel and by context menu
 * within limits, and a left-button drag moves the panel but keeps it inside its parent.
 */
#include <plotara/hoverPanel.h>
#include <plotara/sharedState.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace plotara;

namespace {

// Each test starts from fresh tag rows and puts the shared rows back after.
class HoverPanel : public ::testing::Test {
protected:
    // The whole array is saved because tests write rows directly; each row is reset to a default
    // TableDatum with a colour from LINE_COLORS, cycling every 10 rows.
    void SetUp() override {
        saved_ = table_data_global.tableData;
        for (int i = 0; i < MAXLINE; ++i) {
            TableDatum fresh;
            fresh.Color = QString::fromLatin1(LINE_COLORS[static_cast<std::size_t>(i % 10)]);
            table_data_global.tableData[static_cast<std::size_t>(i)] = fresh;
        }
    }
    // Restores the shared rows so no test leaks tags into the next one.
    void TearDown() override { table_data_global.tableData = saved_; }

    static TableDatum& row(int i) { return table_data_global.tableData[static_cast<std::size_t>(i)]; }
    // As the visibility test shows, any DBID of 0 or more counts as holding a tag while -1 does
    // not.
    static void holdTag(int i, const QString& name, const QString& desc = QString()) {
        row(i).DBID = 100 + i;
        row(i).TagName = name;
        row(i).Description = desc;
    }
    // What the label shows, as plain text.
    static QString shown(const QLabel* label) {
        QTextDocument doc;
        doc.setHtml(label->text());
        return doc.toPlainText();
    }

    std::array<TableDatum, MAXLINE> saved_;
};

TEST_F(HoverPanel, ConstructionBuildsAHiddenPanelOfSixteenLines) {
    QWidget parent;
    FloatingDataWindow w("Cursor Value", "cursor", &parent);
    // The only flag is FramelessWindowHint and there is a parent, so the panel is a child widget,
    // not a top-level window.
    EXPECT_EQ(w.windowFlags(), Qt::WindowFlags(Qt::FramelessWindowHint));
    EXPECT_FALSE(w.isWindow());
    EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(w.layout()->contentsMargins(), QMargins(8, 8, 8, 8));
    EXPECT_EQ(w.layout()->spacing(), 4);
    EXPECT_EQ(w.title_label->text(), "Cursor Value");
    EXPECT_EQ(w.title_label->objectName(), "TitleLabel");
    ASSERT_EQ(w.value_labels.size(), MAXLINE);
    for (QLabel* l : w.value_labels) EXPECT_TRUE(l->isHidden());
    EXPECT_EQ(w._font_size, 12);
    EXPECT_EQ(w.highlight_row, -1);
    EXPECT_FALSE(w._last_cursor_values.has_value());
    EXPECT_NE(w.styleSheet().indexOf("font-size: 12px;"), -1);

    // Default construction gives the title Data and cursor mode.
    FloatingDataWindow d;
    EXPECT_EQ(d.title_label->text(), "Data");
    EXPECT_EQ(d._mode, "cursor");
}

TEST_F(HoverPanel, ShowsExactlyTheRowsThatHoldAShownTag) {
    QWidget parent;
    FloatingDataWindow w("Cursor Value", "cursor", &parent);
    w.update_values(QVector<double>(MAXLINE, 1.0));
    // Values alone show nothing: with no row holding a tag, the panel hides itself.
    EXPECT_TRUE(w.isHidden());  // all rows empty

    holdTag(0, "T0");
    row(1).Show = true;         // no tag
    holdTag(2, "T2");
    row(2).Show = false;        // hidden
    // Row 3 keeps the fresh row's Show and has id 0, which counts as a tag; row 1 is marked Show
    // but holds no tag, so it stays hidden.
    row(3).DBID = 0;            // tag id 0 counts
    w.update_values(QVector<double>(MAXLINE, 1.0));
    EXPECT_TRUE(w.isVisibleTo(&parent));
    EXPECT_FALSE(w.value_labels[0]->isHidden());
    EXPECT_TRUE(w.value_labels[1]->isHidden());
    EXPECT_TRUE(w.value_labels[2]->isHidden());
    EXPECT_FALSE(w.value_labels[3]->isHidden());

    // Once no row holds a shown tag, the panel hides again.
    row(0).Show = false;
    row(3).DBID = -1;
    w.update_values(QVector<double>(MAXLINE, 1.0));
    EXPECT_FALSE(w.isVisibleTo(&parent));
}

TEST_F(HoverPanel, ValueFormatting) {
    // Always two decimals, with no grouping of thousands, and NaN as the placeholder -.
    const std::pair<double, const char*> cases[] = {
        {12.3456, "12.35"}, {-3.1, "-3.10"}, {0.004, "0.00"}, {std::nan(""), "-"},
        {2.675, "2.67"},  // binary 2.67499999...
        {1234567.0, "1234567.00"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(format_panel_value(v), QString(text)) << v;
}

TEST_F(HoverPanel, LineShowsColourNameAndValue) {
    FloatingDataWindow w;
    holdTag(0, "FLOW_01");
    holdTag(1, "PRESS_02", "Pressure");
    holdTag(2, "");
    holdTag(3, "BAD_COLOUR");
    row(3).Color = "not a colour";
    w.update_values(QVector<double>{12.3456, -3.1, 0.0, 1.0});
    // Exact markup: a coloured mark, the name with its colon, and the value in bold, each in its
    // own span.
    EXPECT_EQ(w.value_labels[0]->text(),
              QString::fromUtf8("<span style=\"color:#1f77b4;\">\u25A0</span> <span>FLOW_01: </span>"
                                "<span style=\"font-weight:bold;\">12.35</span>"));
    // A description takes the place of the tag name.
    EXPECT_EQ(shown(w.value_labels[1]), QString::fromUtf8("\u25A0 Pressure: -3.10"));
    // An empty name still leaves the colon.
    EXPECT_EQ(shown(w.value_labels[2]), QString::fromUtf8("\u25A0 : 0.00"));
    // A colour that does not parse falls back to black.
    EXPECT_TRUE(w.value_labels[3]->text().startsWith("<span style=\"color:#000000;\">"));
}

TEST_F(HoverPanel, TagNamesWithMarkupAreShownAsText) {
    FloatingDataWindow w;
    holdTag(0, "a<b&c");
    holdTag(1, "X", "<b>bold</b> & co");
    w.update_values(QVector<double>{1.0, 2.0});
    // The tag name is escaped in the markup, so it reads back exactly as typed.
    EXPECT_NE(w.value_labels[0]->text().indexOf("a&lt;b&amp;c"), -1);
    EXPECT_EQ(shown(w.value_labels[0]), QString::fromUtf8("\u25A0 a<b&c: 1.00"));
    // Descriptions are escaped as well: the markup in them shows as text, not as bold.
    EXPECT_EQ(shown(w.value_labels[1]), QString::fromUtf8("\u25A0 <b>bold</b> & co: 2.00"));
}

TEST_F(HoverPanel, CursorListsAndModes) {
    FloatingDataWindow w;
    for (int i = 0; i < 5; ++i) holdTag(i, QStringLiteral("T%1").arg(i));
    row(0).Current = 7.5;

    // With no list, every shown row prints the placeholder.
    w.update_values();  // no list
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(shown(w.value_labels[i]).endsWith(": -")) << i;

    // Rows past the end of a short list print the placeholder, and the list is kept for later
    // re-renders.
    w.update_values(QVector<double>{1, 2, 3});  // short list
    EXPECT_TRUE(shown(w.value_labels[2]).endsWith(": 3.00"));
    EXPECT_TRUE(shown(w.value_labels[3]).endsWith(": -"));
    ASSERT_TRUE(w._last_cursor_values.has_value());

    QSignalSpy spy(&w, &FloatingDataWindow::modeChanged);
    // Switching to the mode already set emits nothing.
    w.switch_mode("cursor");  // already the mode
    EXPECT_EQ(spy.count(), 0);
    w.switch_mode("realtime");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "realtime");
    EXPECT_EQ(w.title_label->text(), "Current Value");
    // The title changes at once, but the labels keep the cursor values until the next update.
    EXPECT_TRUE(shown(w.value_labels[0]).endsWith(": 1.00"));  // values change at the next update only
    w.update_values(QVector<double>{1, 2, 3});
    // In realtime mode the values come from each row's Current, and the list passed in is ignored.
    EXPECT_TRUE(shown(w.value_labels[0]).endsWith(": 7.50"));
    EXPECT_TRUE(shown(w.value_labels[1]).endsWith(": -"));  // Current is NaN

    w.switch_mode("other");
    // An unknown mode uses neither source, so every value is the placeholder.
    w.update_values(QVector<double>{1, 2, 3});
    EXPECT_TRUE(shown(w.value_labels[0]).endsWith(": -"));
    w.switch_mode("cursor");
    EXPECT_EQ(w.title_label->text(), "Cursor Value");
}

TEST_F(HoverPanel, HighlightRow) {
    QWidget parent;
    FloatingDataWindow w("Cursor Value", "cursor", &parent);
    holdTag(0, "A");
    holdTag(1, "B");
    w.hide();
    w.set_highlight_row(1);  // a hover alone re-renders, shows the panel, "-" without values
    EXPECT_TRUE(w.isVisibleTo(&parent));
    // The highlighted row starts with its own background span, and the other rows have none.
    EXPECT_TRUE(w.value_labels[1]->text().startsWith("<span style=\"background-color:#ffd43b; color:#111;\">"));
    EXPECT_FALSE(w.value_labels[0]->text().contains("ffd43b"));
    EXPECT_TRUE(shown(w.value_labels[1]).endsWith(": -"));

    // The rename comes after an update, so any redraw would show the new name.
    w.update_values(QVector<double>{1, 2});
    row(1).TagName = "renamed";
    w.set_highlight_row(1);  // same row: nothing is redrawn
    EXPECT_FALSE(shown(w.value_labels[1]).contains("renamed"));
    w.set_highlight_row(-1);  // redrawn with the kept values
    // Clearing the highlight re-renders from the kept list value 2, now with the new name and no
    // background.
    EXPECT_EQ(shown(w.value_labels[1]), QString::fromUtf8("\u25A0 renamed: 2.00"));
    EXPECT_FALSE(w.value_labels[1]->text().contains("ffd43b"));
}

TEST_F(HoverPanel, FontSizeByWheelAndLimits) {
    FloatingDataWindow w;
    // Sends a wheel event with the given angle deltas and reports whether the panel accepted it;
    // the event starts out ignored, so any acceptance has to come from the panel.
    auto wheel = [&](int dy, int dx = 0) {
        QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(dx, dy), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        e.ignore();
        QApplication::sendEvent(&w, &e);
        return e.isAccepted();
    };
    // Traced: +120 gives 13, -120 goes back to 12, +60 leaves 12, -60 goes to 11, and +240 adds
    // two to reach 13.
    const std::pair<int, int> steps[] = {{120, 13}, {-120, 12}, {60, 12}, {-60, 11}, {240, 13}};
    for (const auto& [delta, size] : steps) {
        EXPECT_TRUE(wheel(delta));
        EXPECT_EQ(w._font_size, size) << delta;
    }
    // A horizontal wheel event is accepted but leaves the size alone.
    EXPECT_TRUE(wheel(0, 120));
    EXPECT_EQ(w._font_size, 13);
    // The style sheet follows the new size.
    EXPECT_NE(w.styleSheet().indexOf("font-size: 13px;"), -1);

    // A step up at 40, a step down at 9, and 39 + 2 are each refused whole rather than clamped to
    // a limit.
    w._font_size = 40;
    w.change_font_size(2);
    EXPECT_EQ(w._font_size, 40);
    w._font_size = 9;
    w.change_font_size(-2);
    EXPECT_EQ(w._font_size, 9);
    w._font_size = 39;
    w.change_font_size(2);
    EXPECT_EQ(w._font_size, 39);
}

void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button) {
    // Move events carry no button of their own but report the held button in buttons(), and a
    // release holds no buttons.
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), type == QEvent::MouseMove ? Qt::NoButton : button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

TEST_F(HoverPanel, DragStaysInsideTheParent) {
    QWidget parent;
    parent.resize(400, 300);
    FloatingDataWindow w("Cursor Value", "cursor", &parent);
    w.resize(100, 80);
    w.move(60, 20);

    mouse(&w, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    EXPECT_TRUE(w._dragging);
    mouse(&w, QEvent::MouseMove, {40, 30}, Qt::LeftButton);
    // Pressing at (10,10) and moving to (40,30) is an offset of (30,20), so the panel moves from
    // (60,20) to (90,40).
    EXPECT_EQ(w.pos(), QPoint(90, 40));
    mouse(&w, QEvent::MouseMove, {1000, 10}, Qt::LeftButton);  // past the right edge
    // x is clamped to 400 - 100 = 300, so the panel stays inside the parent.
    EXPECT_EQ(w.pos(), QPoint(300, 40));
    mouse(&w, QEvent::MouseMove, {-1000, -1000}, Qt::LeftButton);  // past the top-left
    EXPECT_EQ(w.pos(), QPoint(0, 0));
    mouse(&w, QEvent::MouseButtonRelease, {0, 0}, Qt::MiddleButton);  // any button ends it
    EXPECT_FALSE(w._dragging);
    mouse(&w, QEvent::MouseMove, {50, 50}, Qt::LeftButton);
    // After the release, moves no longer drag the panel.
    EXPECT_EQ(w.pos(), QPoint(0, 0));

    // Only the left button starts a drag.
    mouse(&w, QEvent::MouseButtonPress, {10, 10}, Qt::RightButton);
    EXPECT_FALSE(w._dragging);

    w.resize(100, 500);  // taller than the parent: pinned to y = 0
    mouse(&w, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    mouse(&w, QEvent::MouseMove, {30, 60}, Qt::LeftButton);
    // x moves by 30 - 10 = 20 from 0, while y stays 0 however far the mouse moves.
    EXPECT_EQ(w.pos(), QPoint(20, 0));
}

// The user grabs the panel anywhere, also on one of its lines.
TEST_F(HoverPanel, DragStartsOnTheTitleAndOnTheLines) {
    holdTag(0, "A");
    holdTag(1, "B");
    QWidget parent;
    parent.resize(400, 300);
    parent.show();
    // Events are sent through the window handle, so the parent must be exposed before they can
    // reach a widget.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    FloatingDataWindow w("Cursor Value", "cursor", &parent);
    w.update_values(QVector<double>{1, 2});
    // Both grips must give the same move, so a press on a label has to reach the panel's drag
    // handling.
    for (QLabel* grip : {w.title_label, w.value_labels[1]}) {
        w.move(60, 20);
        const QPoint at = grip->mapTo(&parent, grip->rect().center());
        QTest::mousePress(parent.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseMove(parent.windowHandle(), at + QPoint(30, 20));
        QTest::mouseRelease(parent.windowHandle(), Qt::LeftButton, Qt::NoModifier, at + QPoint(30, 20));
        EXPECT_EQ(w.pos(), QPoint(90, 40)) << grip->text().toStdString();
        EXPECT_FALSE(w._dragging);
    }
}

// Chooses the entry `text` of the next popup menu.
void chooseInMenu(const QString& text, bool* checkedAtOpen = nullptr, const QString& checkedText = QString()) {
    // The zero-delay timer fires only once control reaches an event loop, which happens after
    // openMenu has put the popup up.
    QTimer::singleShot(0, [=] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // A fatal assertion here only returns from the lambda, so the test is marked failed but
        // keeps running.
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions()) {
            // Records the check state of `checkedText` as the menu opened, before the choice
            // changes the mode.
            if (checkedAtOpen && a->text() == checkedText) *checkedAtOpen = a->isChecked();
            if (a->text() == text) menu->setActiveAction(a);
        }
        // Return triggers the active action and closes the menu.
        QTest::keyClick(menu, Qt::Key_Return);
    });
}

TEST_F(HoverPanel, OwnMenuChangesFontAndMode) {
    QWidget parent;
    parent.resize(400, 300);
    parent.show();
    FloatingDataWindow w("Cursor Value", "cursor", &parent);
    w.show();
    auto openMenu = [&] {
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), w.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&w, &e);
        return e.isAccepted();
    };
    chooseInMenu("Increase Font (+)");
    // The menu steps the font by 2: from 12 to 14, then back to 12.
    EXPECT_TRUE(openMenu());
    EXPECT_EQ(w._font_size, 14);
    chooseInMenu("Decrease Font (-)");
    openMenu();
    EXPECT_EQ(w._font_size, 12);

    bool cursorChecked = false;
    chooseInMenu("Show Current Value", &cursorChecked, "Show Cursor Value");
    openMenu();
    // The menu marks the current mode: cursor is checked while realtime is chosen, and the other
    // way round.
    EXPECT_TRUE(cursorChecked);
    EXPECT_EQ(w._mode, "realtime");
    bool currentChecked = false;
    chooseInMenu("Show Cursor Value", &currentChecked, "Show Current Value");
    openMenu();
    EXPECT_TRUE(currentChecked);
    EXPECT_EQ(w._mode, "cursor");
}

}  // namespace
