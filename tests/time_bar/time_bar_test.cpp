// TimeBar headless: the state after construction, the mode table (what is
// written before which single signal), the cursor zoom, custom ranges and the
// fit with the trend plot's zoom signal.
#include <plotara/timeBar.h>

#include <plotara/exec_shim.h>
#include <plotara/sharedState.h>
#include <plotara/timeRuler.h>
#include <plotara/trendPlot2.h>

#include <platform/clock.h>
#include <platform/dialogs.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using namespace plotara;

// The plot's zoom request and the slot that serves it take the same types,
// so a member-function-pointer connection carries the time unnarrowed.
static_assert(std::is_same_v<decltype(&GraphWidget::zoom_in_signal), void (GraphWidget::*)(int, qint64)>);
static_assert(std::is_same_v<decltype(&TimeBar::cursor_zoom_in), void (TimeBar::*)(int, qint64)>);

namespace {

// The .25 fraction tells the clock's exact reading apart from whole-second values.
constexpr double kNow = 1718445600.25;  // 2024-06-15 10:00:00.25 UTC
// Differs from every end a test writes, so a case where endtime is left alone shows up in the
// expected log.
constexpr qint64 kInitialEnd = 1718440000;

// One emitted signal with the shared settings and the mode as they stood.
struct Seen {
    // Name of the signal that was caught, or empty for a snapshot taken outside any emission.
    std::string signal;
    int running_mode;
    std::int64_t endtime;
    int duration_sec;
    int fresh_rate;
    bool is_playing;
    bool pause_icon;

    // Defaulted equality compares every field, so whole logs compare in one EXPECT_EQ.
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Lets gtest print a Seen readably when a log comparison fails.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << s.signal << " mode " << s.running_mode << " end " << s.endtime << " dur " << s.duration_sec
              << " rate " << s.fresh_rate << (s.is_playing ? " playing" : " paused")
              << (s.pause_icon ? " pause-icon" : " play-icon");
}

class TimeBarTest : public ::testing::Test {
protected:
    // Seeds timeInfo with 300 s and rate 7 before building the bar; NewTimeBar shows construction
    // rewrites these to the default period's 1800 and 1. Every signal gets a directly connected
    // logger, so each entry captures the shared settings as they were written before that signal.
    // Tests call this again to start over: assigning the new bar destroys the old one and its
    // connections.
    void SetUp() override {
        log.clear();
        set_clock([this] { return now; });
        auto& ti = table_data_global.timeInfo;
        ti.duration_sec = 300;
        ti.fresh_rate = 7;
        ti.endtime = kInitialEnd;
        ti.running_mode = RUNNING_MODE;
        bar = std::make_unique<TimeBar>();
        for (auto [signal, name] : {std::pair{&TimeBar::time_ctrl_change_signal, "time_ctrl_change"},
                                    std::pair{&TimeBar::set_history_mode_signal, "set_history_mode"},
                                    std::pair{&TimeBar::read_history_data_signal, "read_history_data"}}) {
            QObject::connect(bar.get(), signal, bar.get(), [this, n = std::string(name)] { log.push_back(state(n)); });
        }
    }
    void TearDown() override {
        set_dialog_runner({});
        dialogs::set_runner({});
        set_clock({});
    }

    Seen state(const std::string& signal = "") const {
        const auto& ti = table_data_global.timeInfo;
        // pause_icon is true when the play button currently shows the pause icon, compared by icon
        // cache key.
        return {signal,           ti.running_mode, ti.endtime, ti.duration_sec, ti.fresh_rate, bar->is_playing,
                bar->play_button->icon().cacheKey() == bar->pause_icon.cacheKey()};
    }
    // Pressing play while running enters History; the log is then cleared so a case sees only the
    // signals of its own action.
    void to_history() {
        bar->on_play_button_clicked();
        log.clear();
    }

    double now = kNow;
    std::unique_ptr<TimeBar> bar;
    std::vector<Seen> log;
};

}  // namespace

TEST_F(TimeBarTest, NewTimeBar) {
    EXPECT_EQ(bar->periodSelector->combo->currentText(), "30min");
    // A new bar is running and playing, shows the play icon, and leaves endtime as it was.
    EXPECT_EQ(state(), (Seen{"", RUNNING_MODE, kInitialEnd, 1800, 1, true, false}));
    EXPECT_EQ(bar->play_button->icon().cacheKey(), bar->play_icon.cacheKey());
    // The icons come from ./pics next to the library.
    EXPECT_FALSE(bar->play_icon.pixmap(45, 45).isNull());
    EXPECT_FALSE(bar->pause_icon.pixmap(45, 45).isNull());
    EXPECT_NE(bar->play_icon.cacheKey(), bar->pause_icon.cacheKey());
    EXPECT_EQ(bar->play_button->iconSize(), QSize(45, 45));
    EXPECT_EQ(bar->play_button->size(), QSize(50, 50));
    EXPECT_TRUE(bar->play_button->isFlat());
    EXPECT_EQ(bar->slider->minimumHeight(), 40);
    EXPECT_EQ(bar->slider->minimumWidth(), 300);
    EXPECT_EQ(bar->slider->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(bar->periodSelector->minimumWidth(), 300);
    EXPECT_EQ(bar->periodSelector->maximumWidth(), 400);
    EXPECT_EQ(bar->parentWidget(), nullptr);
}

// Each case starts fresh, optionally enters History, acts once and expects exactly one signal.
// Returning to running writes endtime -1 and sets playing; only -1 from the ruler means running,
// and 0 is an ordinary History end. A period change while running keeps the end and sends
// time_ctrl_change. A custom range of 5000 s gives rate 5, and one of no length is held at 1 s.
// Zoom directions 1 and -1 from 30 min give 900 and 3600, while 0 or 5 keep 1800 yet still read at
// the cursor time.
TEST_F(TimeBarTest, ModeTable) {
    constexpr qint64 kEnd = 1718000000;
    const qint64 custom_start = kEnd - 5000;
    struct Case {
        const char* what;
        bool from_history;
        std::function<void(TimeBar&)> act;
        std::vector<Seen> expected;  // the start is History by play (endtime unchanged)
    };
    const Case cases[] = {
        {"play while running", false, [](TimeBar& b) { b.play_button->click(); },
         {{"set_history_mode", HISTORY_MODE, kInitialEnd, 1800, 1, false, true}}},
        {"play in history", true, [](TimeBar& b) { b.play_button->click(); },
         {{"time_ctrl_change", RUNNING_MODE, -1, 1800, 1, true, false}}},
        {"ruler end while running", false, [](TimeBar& b) { emit b.slider->changed_endtime_signal(kEnd); },
         {{"read_history_data", HISTORY_MODE, kEnd, 1800, 1, false, true}}},
        {"ruler end in history", true, [](TimeBar& b) { emit b.slider->changed_endtime_signal(kEnd); },
         {{"read_history_data", HISTORY_MODE, kEnd, 1800, 1, false, true}}},
        {"ruler end 0 is a History end", false, [](TimeBar& b) { emit b.slider->changed_endtime_signal(0); },
         {{"read_history_data", HISTORY_MODE, 0, 1800, 1, false, true}}},
        {"ruler -1 while running", false, [](TimeBar& b) { emit b.slider->changed_endtime_signal(-1); },
         {{"time_ctrl_change", RUNNING_MODE, -1, 1800, 1, true, false}}},
        {"ruler -1 in history", true, [](TimeBar& b) { emit b.slider->changed_endtime_signal(-1); },
         {{"time_ctrl_change", RUNNING_MODE, -1, 1800, 1, true, false}}},
        {"period while running", false, [](TimeBar& b) { b.periodSelector->combo->setCurrentText("4h"); },
         {{"time_ctrl_change", RUNNING_MODE, kInitialEnd, 14400, 10, true, false}}},
        {"period in history", true, [](TimeBar& b) { b.periodSelector->combo->setCurrentText("4h"); },
         {{"read_history_data", HISTORY_MODE, kInitialEnd, 14400, 10, false, true}}},
        {"custom range while running", false,
         [=](TimeBar& b) { emit b.periodSelector->custom_range_signal(custom_start, kEnd); },
         {{"read_history_data", HISTORY_MODE, kEnd, 5000, 5, false, true}}},
        {"custom range in history", true,
         [=](TimeBar& b) { emit b.periodSelector->custom_range_signal(custom_start, kEnd); },
         {{"read_history_data", HISTORY_MODE, kEnd, 5000, 5, false, true}}},
        {"custom range of no length", true, [](TimeBar& b) { emit b.periodSelector->custom_range_signal(kEnd, kEnd); },
         {{"read_history_data", HISTORY_MODE, kEnd, 1, 1, false, true}}},
        {"zoom in while running", false, [](TimeBar& b) { b.cursor_zoom_in(1, kEnd); },
         {{"read_history_data", HISTORY_MODE, kEnd, 900, 1, false, true}}},
        {"zoom out in history", true, [](TimeBar& b) { b.cursor_zoom_in(-1, kEnd); },
         {{"read_history_data", HISTORY_MODE, kEnd, 3600, 1, false, true}}},
        {"zoom 0 re-applies the period", false, [](TimeBar& b) { b.cursor_zoom_in(0, kEnd); },
         {{"read_history_data", HISTORY_MODE, kEnd, 1800, 1, false, true}}},
        {"zoom in another direction", true, [](TimeBar& b) { b.cursor_zoom_in(5, kEnd); },
         {{"read_history_data", HISTORY_MODE, kEnd, 1800, 1, false, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture already ran SetUp once; each call here rebuilds the bar, resets the shared
        // settings and empties the log for the next case.
        SetUp();
        if (c.from_history) to_history();
        c.act(*bar);
        EXPECT_EQ(log, c.expected);
    }
}

// A ruler end moves the split off centre. Pressing play then puts the ruler back at split 500 and
// at the clock's time at the click (kNow + 60), with one time_ctrl_change.
TEST_F(TimeBarTest, PlayInHistoryReturnsThroughTheRuler) {
    emit bar->slider->changed_endtime_signal(1718000000);
    bar->slider->moveTimeValue(1718000000);
    ASSERT_NE(bar->slider->splitValue, 500);
    now = kNow + 60;
    log.clear();
    bar->play_button->click();
    EXPECT_EQ(bar->slider->splitValue, 500);
    EXPECT_EQ(epoch_of(bar->slider->current_window_end_time), kNow + 60);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].signal, "time_ctrl_change");
}

// At an end zoom_step keeps the period, yet a single read still happens at the cursor time. 15min
// zooms in to 300, 5min stays at 300, 365d stays at 31536000, and 3d zooms out to 7d (604800).
TEST_F(TimeBarTest, ZoomEndsWithExactlyOneReadAtTheEnds) {
    constexpr qint64 t = 1718000000;
    struct Case {
        const char* period;
        int direction;
        bool from_history;
        int duration;
    };
    const Case cases[] = {
        {"15min", 1, false, 300}, {"5min", 1, false, 300},     {"5min", 1, true, 300},
        {"365d", -1, false, 31536000}, {"365d", -1, true, 31536000}, {"3d", -1, true, 604800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.period) + " " + std::to_string(c.direction));
        SetUp();
        bar->periodSelector->combo->setCurrentText(c.period);
        if (c.from_history) to_history();
        log.clear();
        bar->cursor_zoom_in(c.direction, t);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].signal, "read_history_data");
        EXPECT_EQ(log[0].endtime, t);
        EXPECT_EQ(log[0].running_mode, HISTORY_MODE);
        EXPECT_EQ(log[0].duration_sec, c.duration);
        // the ruler is centred on the cursor time, silently
        EXPECT_EQ(epoch_of(bar->slider->current_window_end_time), t);
    }
}

// Connects the plot's signal straight to the slot. The 2040 time, beyond 32 bits, must arrive as
// endtime, and direction 1 from 30 min gives 900.
TEST_F(TimeBarTest, TheTrendPlotsZoomRequestArrivesWhole) {
    GraphWidget plot;
    QObject::connect(&plot, &GraphWidget::zoom_in_signal, bar.get(), &TimeBar::cursor_zoom_in);
    const qint64 t2040 = 2208988800;  // 2040-01-01, beyond 32 bits
    emit plot.zoom_in_signal(1, t2040);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], (Seen{"read_history_data", HISTORY_MODE, t2040, 900, 1, false, true}));
}

TEST_F(TimeBarTest, CustomRangeKeepsThePeriodAndFeedsTheNextDialog) {
    std::vector<int> default_lengths;
    QDateTime pick_start, pick_end;
    // Records each dialog's default span, end minus start, before answering with the picked range.
    set_dialog_runner([&](QDialog* dlg) {
        const auto edits = dlg->findChildren<QDateTimeEdit*>();
        default_lengths.push_back(static_cast<int>(edits[1]->dateTime().toSecsSinceEpoch() -
                                                   edits[0]->dateTime().toSecsSinceEpoch()));
        edits[0]->setDateTime(pick_start);
        edits[1]->setDateTime(pick_end);
        return int(QDialog::Accepted);
    });
    pick_start = QDateTime::fromSecsSinceEpoch(1718000000);
    pick_end = QDateTime::fromSecsSinceEpoch(1718000000 + 10000);
    bar->periodSelector->custom_range_btn->click();
    // A 10000 s custom range writes its end and length with rate 10 (band 7201..28800) but leaves
    // the combo on "30min".
    EXPECT_EQ(log, (std::vector<Seen>{{"read_history_data", HISTORY_MODE, 1718010000, 10000, 10, false, true}}));
    EXPECT_EQ(bar->periodSelector->combo->currentText(), "30min");
    EXPECT_EQ(epoch_of(bar->slider->current_window_end_time), 1718010000);

    // 1906 to 2033: the length is kept at the largest the settings hold.
    log.clear();
    pick_start = QDateTime::fromSecsSinceEpoch(-2019686400);
    pick_end = QDateTime::fromSecsSinceEpoch(1988150400);
    bar->periodSelector->open_custom_range_dialog();
    // The second dialog defaults to the previous custom length, 10000, not the shown period.
    EXPECT_EQ(default_lengths, (std::vector<int>{1800, 10000}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].endtime, 1988150400);
    EXPECT_EQ(log[0].duration_sec, std::numeric_limits<int>::max());
    EXPECT_EQ(log[0].fresh_rate, 20);

    // Back to running keeps the custom length until a period is chosen; the
    // shown period then answers a click on its own quick button.
    log.clear();
    bar->play_button->click();
    EXPECT_EQ(log.back().duration_sec, std::numeric_limits<int>::max());
    EXPECT_EQ(log.back().signal, "time_ctrl_change");
    log.clear();
    bar->periodSelector->combo->setCurrentText("30min");  // already shown: nothing
    EXPECT_TRUE(log.empty());
    // The last quick button is "30min" in common_keys order; unlike the repeated combo choice, its
    // click re-announces and brings back 1800 s and rate 1.
    bar->periodSelector->common_buttons.last()->click();  // "30min"
    EXPECT_EQ(log, (std::vector<Seen>{{"time_ctrl_change", RUNNING_MODE, -1, 1800, 1, true, false}}));
}

// In both cases the window is written before the ruler fails to re-centre. The failure is shown as
// one Critical box, no signal is logged, and the written values stay. The custom range keeps 31 ×
// 86400 = 2678400 s at rate 20; the zoom case keeps the end and 1800 s. Each pass rebuilds the
// fixture and resets the seams at its end.
TEST_F(TimeBarTest, AFailingRecentringIsReportedAndKeepsWhatWasWritten) {
    // An end late in 9999 has no "+1y" tick: re-centring the ruler fails after
    // the window was written. The failure goes to the unexpected-error box
    // instead of out through the event loop, and nothing is read.
    const QDateTime start(QDate(9999, 5, 1), QTime(0, 0));
    const QDateTime end(QDate(9999, 6, 1), QTime(0, 0));
    const qint64 e = end.toSecsSinceEpoch();
    struct Case {
        const char* what;
        std::function<void(TimeBar&)> act;
        Seen expected;
    };
    const Case cases[] = {
        {"custom range", [](TimeBar& b) { b.periodSelector->custom_range_btn->click(); },
         {"", HISTORY_MODE, e, 31 * 86400, 20, false, true}},
        {"zoom request", [=](TimeBar& b) { b.cursor_zoom_in(1, e); }, {"", HISTORY_MODE, e, 1800, 1, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::vector<dialogs::Request> boxes;
        dialogs::set_runner([&](const dialogs::Request& r) {
            boxes.push_back(r);
            return dialogs::Reply{};
        });
        set_dialog_runner([&](QDialog* dlg) {
            const auto edits = dlg->findChildren<QDateTimeEdit*>();
            edits[0]->setDateTime(start);
            edits[1]->setDateTime(end);
            return int(QDialog::Accepted);
        });
        EXPECT_NO_THROW(c.act(*bar));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, dialogs::Kind::Critical);
        EXPECT_EQ(boxes[0].title, "Unexpected Error");
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(state(), c.expected);
        EXPECT_EQ(bar->periodSelector->combo->currentText(), "30min");
        TearDown();
    }
}
