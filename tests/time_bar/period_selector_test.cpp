// The period selector: its rules by tables, the combo and quick buttons with
// one announcement per choice, the zoom steps, and the custom range dialog
// through the dialog and message-box seams.
#include <plotara/timeBar.h>

#include <plotara/exec_shim.h>
#include <plotara/sharedState.h>

#include <platform/clock.h>
#include <platform/dialogs.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "utc_time.h"

#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

using namespace plotara;
using namespace plotara::timebar;

namespace {

using Pair = std::pair<qint64, qint64>;

// Turns each recorded emission into a pair of its first two arguments read as 64-bit integers, in
// emission order, so a whole announcement sequence compares in one EXPECT_EQ; it serves both the
// (seconds, refresh rate) signal and the (start, end) signal.
std::vector<Pair> pairs(const QSignalSpy& spy) {
    std::vector<Pair> out;
    for (const auto& args : spy) out.emplace_back(args.at(0).toLongLong(), args.at(1).toLongLong());
    return out;
}

// Texts of the checked quick buttons, in common_buttons order; an empty list means the shown
// period has no quick button of its own.
QStringList checked_texts(const PeriodSelector& s) {
    QStringList out;
    for (const QPushButton* b : s.common_buttons)
        if (b->isChecked()) out << b->text();
    return out;
}

// Looks a quick button up by its text and returns nullptr when none carries that key; the tests
// only ask for keys listed in common_keys.
QPushButton* quick(const PeriodSelector& s, const QString& key) {
    for (QPushButton* b : s.common_buttons)
        if (b->text() == key) return b;
    return nullptr;
}

}  // namespace

// Walks the table by index and checks it four ways: key, length in seconds, refresh rate, and that
// both lookups lead back to the same index, e.g. index 4 is "2h", 7200 s, rate 5. A length or key
// not in the table gives nullopt, not the nearest period.
TEST(PeriodRules, TheEighteenPeriods) {
    const char* keys[] = {"5min", "15min", "30min", "1h", "2h",  "4h",  "8h",  "12h",  "1d",
                          "2d",   "3d",    "7d",    "14d", "30d", "60d", "90d", "180d", "365d"};
    const int seconds[] = {300,    900,    1800,    3600,    7200,    14400,   28800,    43200,    86400,
                           172800, 259200, 604800, 1209600, 2592000, 5184000, 7776000, 15552000, 31536000};
    const int rates[] = {1, 1, 1, 1, 5, 10, 10, 15, 15, 20, 20, 20, 20, 20, 20, 20, 20, 20};
    for (int i = 0; i < 18; ++i) {
        EXPECT_STREQ(PERIODS[i].key, keys[i]);
        EXPECT_EQ(PERIODS[i].seconds, seconds[i]) << keys[i];
        EXPECT_EQ(fresh_rate_for(PERIODS[i].seconds), rates[i]) << keys[i];
        EXPECT_EQ(period_index_of_seconds(seconds[i]), i);
        EXPECT_EQ(period_index_of_key(keys[i]), i);
    }
    EXPECT_EQ(period_index_of_seconds(1000), std::nullopt);
    EXPECT_EQ(period_index_of_key("6min"), std::nullopt);
}

// Each band bound belongs to the lower band: 3600 gives 1 but 3601 gives 5, 28800 gives 10 but
// 28801 gives 15. 0 falls in the lowest band, and 2^40 shows that the top band has no ceiling and
// that the argument is 64-bit.
TEST(PeriodRules, RefreshRateBoundsAreInclusive) {
    const std::pair<std::int64_t, int> cases[] = {
        {1, 1},     {3600, 1},  {3601, 5},  {7200, 5},  {7201, 10}, {28800, 10},
        {28801, 15}, {86400, 15}, {86401, 20}, {0, 1}, {std::int64_t{1} << 40, 20},
    };
    for (const auto& [d, r] : cases) EXPECT_EQ(fresh_rate_for(d), r) << d;
}

// Direction 1 moves to the next shorter period (2 to 1) and -1 to the next longer (8 to 9). Past
// an end the step stays put (0 with 1, 17 with -1), while stepping back in from an end works. Any
// other direction, including 0, 2 and -2, keeps the index.
TEST(PeriodRules, ZoomStepsStopAtTheEnds) {
    struct Case {
        int index, direction, expected;
    };
    const Case cases[] = {
        {2, 1, 1}, {8, -1, 9}, {0, 1, 0}, {17, -1, 17}, {17, 1, 16}, {0, -1, 1}, {5, 0, 5}, {5, 2, 5}, {5, -2, 5},
    };
    for (const auto& c : cases) EXPECT_EQ(zoom_step(c.index, c.direction), c.expected) << c.index << " " << c.direction;
}

// custom_length is end minus start held within 1..INT_MAX. Equal ends still give 1, and any span
// wider than an int, whether kMaxInt+1 or the 1906..2033 span, saturates at INT_MAX rather than
// wrapping.
TEST(PeriodRules, CustomLengthAndValidity) {
    constexpr std::int64_t kMaxInt = std::numeric_limits<int>::max();
    // 1906-01-01 .. 2033-01-01 UTC: longer than an int holds
    const std::int64_t s1906 = -2019686400, e2033 = 1988150400;
    struct Length {
        std::int64_t start, end;
        int expected;
    };
    const Length lengths[] = {
        {100, 100, 1}, {100, 101, 1}, {100, 1900, 1800}, {s1906, e2033, static_cast<int>(kMaxInt)},
        {0, kMaxInt, static_cast<int>(kMaxInt)}, {0, kMaxInt + 1, static_cast<int>(kMaxInt)},
    };
    for (const auto& c : lengths) EXPECT_EQ(custom_length(c.start, c.end), c.expected) << c.start << ".." << c.end;

    struct Valid {
        std::int64_t start, end;
        bool ok;
    };
    // A range is valid only when the end is later than the start and also above 0. {-100, 1}
    // passes, but {-100, 0} and {-200, -100} fail. An end beyond 32 bits is accepted.
    const Valid valid[] = {
        {100, 101, true}, {100, 100, false}, {101, 100, false}, {s1906, e2033, true},
        {-100, 1, true},  {-100, 0, false},  {-200, -100, false}, {2208988800, 2208992400, true},
    };
    for (const auto& c : valid) EXPECT_EQ(custom_range_valid(c.start, c.end), c.ok) << c.start << ".." << c.end;
}

// ------------------------------------------------------------------ widget

class SelectorTest : public ::testing::Test {
protected:
    // The spy is attached only after construction, so whatever the constructor announces is not
    // counted; each test starts from the default "30min".
    void SetUp() override {
        sel = std::make_unique<PeriodSelector>();
        spy = std::make_unique<QSignalSpy>(sel.get(), &PeriodSelector::duration_changed_signal);
    }
    std::unique_ptr<PeriodSelector> sel;
    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(SelectorTest, NewSelector) {
    EXPECT_EQ(sel->combo->currentText(), "30min");
    EXPECT_EQ(sel->combo->count(), 18);
    EXPECT_FALSE(sel->combo->isEditable());
    EXPECT_EQ(checked_texts(*sel), QStringList{"30min"});
    // Quick keys run from longest to shortest, and the last is the default period, so a new
    // selector has exactly that button checked.
    EXPECT_EQ(sel->common_keys, (QStringList{"3d", "1d", "8h", "2h", "30min"}));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sel->common_buttons[i]->text(), sel->common_keys[i]);
        EXPECT_TRUE(sel->common_buttons[i]->isCheckable());
        EXPECT_EQ(sel->common_buttons[i]->minimumWidth(), 50);
    }
    EXPECT_EQ(sel->custom_range_btn->text(), "Custom");
    EXPECT_EQ(sel->custom_range_btn->toolTip(), "Custom Time Range");
    // Custom is a plain push button: it opens the dialog and never stays checked.
    EXPECT_FALSE(sel->custom_range_btn->isCheckable());
    EXPECT_EQ(sel->custom_range_btn->minimumWidth(), 64);
    EXPECT_EQ(sel->combo->minimumWidth(), 80);
}

// Each combo choice announces exactly one (seconds, rate) pair. Of these keys only "8h" has a
// quick button, so it alone leaves a check mark. Choosing any other key clears every check,
// including the default one.
TEST_F(SelectorTest, ComboChoicesAnnounceOnce) {
    struct Case {
        const char* key;
        Pair announced;
        QStringList checked;
    };
    const Case cases[] = {
        {"5min", {300, 1}, {}},
        {"4h", {14400, 10}, {}},
        {"365d", {31536000, 20}, {}},
        {"8h", {28800, 10}, {"8h"}},
        {"1h", {3600, 1}, {}},
    };
    for (const auto& c : cases) {
        spy->clear();
        sel->combo->setCurrentText(c.key);
        EXPECT_EQ(pairs(*spy), std::vector<Pair>{c.announced}) << c.key;
        EXPECT_EQ(checked_texts(*sel), c.checked) << c.key;
    }
    spy->clear();
    // Choosing the text that is already current does not change the combo, so nothing is
    // announced.
    sel->combo->setCurrentText("1h");  // already current
    EXPECT_EQ(spy->count(), 0);
}

// The lambda runs inside the emission, since it is directly connected on the same thread. It
// therefore records the check marks as they stand at that moment, still on "30min". This proves
// the marks move only after the announcement.
TEST_F(SelectorTest, AnnouncementComesBeforeTheCheckMarks) {
    QStringList checked_at_signal;
    QObject::connect(sel.get(), &PeriodSelector::duration_changed_signal, sel.get(),
                     [&] { checked_at_signal = checked_texts(*sel); });
    sel->combo->setCurrentText("8h");
    EXPECT_EQ(checked_at_signal, QStringList{"30min"});
    EXPECT_EQ(checked_texts(*sel), QStringList{"8h"});
}

// A quick button sets the combo, checks only itself and announces once. Clicking it again would
// uncheck an ordinary checkable button, but this one stays checked. It also announces again,
// unlike a repeated combo choice.
TEST_F(SelectorTest, QuickButtons) {
    sel->combo->setCurrentText("1h");
    spy->clear();
    quick(*sel, "2h")->click();
    EXPECT_EQ(sel->combo->currentText(), "2h");
    EXPECT_EQ(checked_texts(*sel), QStringList{"2h"});
    EXPECT_EQ(pairs(*spy), (std::vector<Pair>{{7200, 5}}));

    // Clicking the checked button keeps it checked and announces it again.
    spy->clear();
    quick(*sel, "2h")->click();
    EXPECT_EQ(sel->combo->currentText(), "2h");
    EXPECT_EQ(checked_texts(*sel), QStringList{"2h"});
    EXPECT_EQ(pairs(*spy), (std::vector<Pair>{{7200, 5}}));
}

// cursor_zoom_in applies zoom_step to the shown index. From "30min" (index 2), direction 1 gives
// "15min" and announces (900, 1); from "1d" (index 8), -1 gives "2d" with (172800, 20). At either
// end, or with any direction other than ±1, the combo keeps its text and nothing is announced.
TEST_F(SelectorTest, ZoomSteps) {
    struct Case {
        const char* from;
        int direction;
        const char* to;
        std::vector<Pair> announced;
    };
    const Case cases[] = {
        {"30min", 1, "15min", {{900, 1}}},  {"1d", -1, "2d", {{172800, 20}}},
        {"5min", 1, "5min", {}},            {"365d", -1, "365d", {}},
        {"30min", 0, "30min", {}},          {"30min", 3, "30min", {}},
    };
    for (const auto& c : cases) {
        sel->combo->setCurrentText(c.from);
        spy->clear();
        sel->cursor_zoom_in(c.direction);
        EXPECT_EQ(sel->combo->currentText(), c.to) << c.from << " " << c.direction;
        EXPECT_EQ(pairs(*spy), c.announced) << c.from << " " << c.direction;
    }
}

TEST_F(SelectorTest, SetDurationAnnouncesAMatchingLengthOnce) {
    spy->clear();
    // A length that matches a period is announced even though it is already shown.
    sel->set_duration(1800);  // already shown
    EXPECT_EQ(pairs(*spy), (std::vector<Pair>{{1800, 1}}));
    spy->clear();
    sel->set_duration(259200);
    EXPECT_EQ(pairs(*spy), (std::vector<Pair>{{259200, 20}}));
    EXPECT_EQ(checked_texts(*sel), QStringList{"3d"});
    spy->clear();
    // 1000 s matches no period, so the call is silent and leaves the combo as it was.
    sel->set_duration(1000);
    // 2^32 + 1800 would become 1800 if narrowed to 32 bits; it must stay unmatched and silent.
    sel->set_duration(std::int64_t{1800} + (std::int64_t{1} << 32));  // no wrap to 1800
    EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(sel->combo->currentText(), "3d");
}

// ------------------------------------------------------------ custom range

namespace {

// What the dialog showed, and how the fake operator answers it.
struct DialogSeen {
    QString title;
    QStringList labels;
    QDateTime start, end;
    QStringList formats;
    // True only when both date-time edits offer a calendar popup.
    bool popups = false;
    QDialogButtonBox::StandardButtons buttons;
};

}  // namespace

// Installs a fake clock, a stored length of 1800 s and fakes for both seams before the selector is
// built, so the selector sees the fakes from the start. The message-box fake records each request
// and returns a default Reply.
class CustomRangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        now = kNow;
        set_clock([this] { return now; });
        // This stored length sets how long the dialog's default span is; the first test shows it
        // ending at the opening moment.
        table_data_global.timeInfo.duration_sec = 1800;
        set_dialog_runner([this](QDialog* dlg) { return run(dlg); });
        dialogs::set_runner([this](const dialogs::Request& r) {
            warnings.push_back(r);
            return dialogs::Reply{};
        });
        sel = std::make_unique<PeriodSelector>();
        spy = std::make_unique<QSignalSpy>(sel.get(), &PeriodSelector::custom_range_signal);
    }
    // The seams and clock are reset with empty functions, so no fake outlives its fixture.
    void TearDown() override {
        set_dialog_runner({});
        dialogs::set_runner({});
        set_clock({});
    }

    // Records what the dialog shows, then answers in place of a user. Without exactly two
    // date-time edits it rejects before touching anything. The clock moves 100 s before any
    // answer, so a default end taken at closing would differ from one taken at opening. Edits the
    // answer leaves unset keep their defaults, and the result code is returned as the dialog's
    // outcome.
    int run(QDialog* dlg) {
        ++runs;
        seen.title = dlg->windowTitle();
        for (auto* l : dlg->findChildren<QLabel*>()) seen.labels << l->text();
        const auto edits = dlg->findChildren<QDateTimeEdit*>();
        if (edits.size() != 2) return QDialog::Rejected;
        seen.start = edits[0]->dateTime();
        seen.end = edits[1]->dateTime();
        seen.formats = QStringList{edits[0]->displayFormat(), edits[1]->displayFormat()};
        seen.popups = edits[0]->calendarPopup() && edits[1]->calendarPopup();
        seen.buttons = dlg->findChild<QDialogButtonBox*>()->standardButtons();
        seen_parent = dlg->parentWidget();
        now += 100;  // the operator takes a while
        if (answer.start) edits[0]->setDateTime(*answer.start);
        if (answer.end) edits[1]->setDateTime(*answer.end);
        return answer.result;
    }

    // The .7 fraction shows that the default end is cut to whole seconds: it comes out as
    // 1718445600, where rounding would give 1718445601.
    static constexpr double kNow = 1718445600.7;  // 2024-06-15 10:00:00.7 UTC
    struct Answer {
        int result = QDialog::Accepted;
        std::optional<QDateTime> start, end;
    } answer;
    double now = kNow;
    int runs = 0;
    DialogSeen seen;
    QWidget* seen_parent = nullptr;
    std::vector<dialogs::Request> warnings;
    std::unique_ptr<PeriodSelector> sel;
    std::unique_ptr<QSignalSpy> spy;
};

// With no answer edits the defaults are accepted. The range is then (1718445600 - 1800,
// 1718445600) = (1718443800, 1718445600), taken at opening, not at the clock's later value.
TEST_F(CustomRangeTest, DefaultsEndAtTheOpeningMomentAndLastTheStoredLength) {
    sel->custom_range_btn->click();
    ASSERT_EQ(runs, 1);
    EXPECT_EQ(seen.title, "Custom Time Range");
    EXPECT_EQ(seen.labels, (QStringList{"Start Time:", "End Time:"}));
    EXPECT_EQ(seen.formats, (QStringList{"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm:ss"}));
    EXPECT_TRUE(seen.popups);
    EXPECT_EQ(seen.buttons, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(seen_parent, sel.get());
    EXPECT_EQ(seen.end.toSecsSinceEpoch(), 1718445600);
    EXPECT_EQ(pairs(*spy), (std::vector<Pair>{{1718445600 - 1800, 1718445600}}));
    EXPECT_TRUE(warnings.empty());
}

// Equal ends, reversed ends, an end at 0 and an end below 0 are each refused with one warning
// parented on the selector. The spy is never cleared here, so a count of 0 holds across all four
// cases together.
TEST_F(CustomRangeTest, RefusedRangesWarnAndEmitNothing) {
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1718445600);
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0);
    struct Case {
        const char* what;
        QDateTime start, end;
    };
    const Case cases[] = {
        {"same second", t, t},
        {"start after end", t.addSecs(1), t},
        {"end on 1970-01-01 00:00:00 UTC", epoch.addSecs(-3600), epoch},
        {"end before 1970", QDateTime::fromSecsSinceEpoch(-2019686400), epoch.addDays(-1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        warnings.clear();
        answer.start = c.start;
        answer.end = c.end;
        sel->open_custom_range_dialog();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].kind, dialogs::Kind::Warning);
        EXPECT_EQ(warnings[0].title, "Error");
        EXPECT_EQ(warnings[0].text, "End time must be later than start time");
        EXPECT_EQ(warnings[0].parent, sel.get());
        EXPECT_EQ(spy->count(), 0);
    }
}

// A rejected dialog skips validation entirely, so even a start that would be refused raises no
// warning.
TEST_F(CustomRangeTest, CancelShowsAndEmitsNothing) {
    answer.result = QDialog::Rejected;
    answer.start = QDateTime::fromSecsSinceEpoch(0);  // would be refused
    sel->open_custom_range_dialog();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(spy->count(), 0);
}

// Each range must arrive as the exact whole seconds that were picked: an end beyond 2^31, a span
// wider than an int, and an end 1 s after 0, which passes the end-above-0 rule.
TEST_F(CustomRangeTest, LongAndLateRangesPassUnchangedIn64Bits) {
    struct Case {
        double start, end;
    };
    const Case cases[] = {
        {utc(2039, 12, 31, 0, 0), utc(2040, 1, 1, 0, 0)},  // beyond 2038
        {utc(1906, 1, 1, 0, 0), utc(2033, 1, 1, 0, 0)},    // longer than an int
        {utc(2024, 6, 15, 0, 0), utc(2099, 1, 1, 0, 0)},   // far in the future
        {utc(1969, 6, 1, 0, 0), utc(1970, 1, 1, 0, 0, 1)}, // ends just after the epoch
    };
    for (const auto& c : cases) {
        spy->clear();
        answer.start = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(c.start));
        answer.end = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(c.end));
        sel->open_custom_range_dialog();
        EXPECT_EQ(pairs(*spy), (std::vector<Pair>{{static_cast<qint64>(c.start), static_cast<qint64>(c.end)}}));
    }
    EXPECT_TRUE(warnings.empty());
}
