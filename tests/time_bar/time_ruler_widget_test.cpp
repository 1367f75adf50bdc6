// TimeRuler headless under Europe/Berlin with an injected clock: the new
// ruler, the press and release rules, moveTimeValue and setValueToNow, and
// the painted groove, handle and ticks on fixed-size images.
#include <plotara/timeRuler.h>

#include <platform/clock.h>
#include <platform/dialogs.h>

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "utc_time.h"

#include <cmath>
#include <memory>
#include <vector>

using namespace plotara;

namespace {

constexpr double kHour = 3600;
constexpr double kDay = 86400;


class RulerTest : public ::testing::Test {
protected:
    // 2024-06-15 10:00:00.25 UTC (12:00 in Berlin)
    static constexpr double kStart = 1718445600.25;

    void SetUp() override {
        now = kStart;
        set_clock([this] { return now; });
        ruler = std::make_unique<TimeRuler>();
        ruler->resize(400, 60);
        spy = std::make_unique<QSignalSpy>(ruler.get(), &TimeRuler::changed_endtime_signal);
    }
    void TearDown() override { set_clock({}); }

    // A release of `button` with the value standing at v (as a press or drag left it).
    void release_at(int v, Qt::MouseButton button = Qt::LeftButton) {
        ruler->setValue(v);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 20), button, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(ruler.get(), &release);
    }
    void press(int x, Qt::MouseButton button) {
        QMouseEvent ev(QEvent::MouseButtonPress, QPointF(x, 20), button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(ruler.get(), &ev);
    }
    std::vector<qint64> emitted() const {
        std::vector<qint64> out;
        for (const auto& args : *spy) out.push_back(args.at(0).toLongLong());
        return out;
    }
    double end_instant() const { return epoch_of(ruler->current_window_end_time); }

    double now = kStart;
    std::unique_ptr<TimeRuler> ruler;
    std::unique_ptr<QSignalSpy> spy;
};

}  // namespace

TEST_F(RulerTest, NewRuler) {
    EXPECT_EQ(ruler->minimum(), 0);
    EXPECT_EQ(ruler->maximum(), 1000);
    EXPECT_EQ(ruler->value(), 500);
    EXPECT_EQ(ruler->splitValue, 500);
    EXPECT_EQ(ruler->minimumHeight(), 60);
    EXPECT_EQ(ruler->orientation(), Qt::Horizontal);
    EXPECT_EQ(end_instant(), kStart);
    EXPECT_EQ(ruler->current_window_end_time.microsecond, 250000);
    // the base slider's defaults stay
    EXPECT_EQ(ruler->pageStep(), QSlider().pageStep());
    EXPECT_EQ(ruler->tickPosition(), QSlider::NoTicks);
}

TEST_F(RulerTest, ReleasesWhileFollowingNow) {
    struct Case {
        const char* what;
        double later;  // seconds since the reset at the moment of the release
        int value;
        qint64 signal;
        double end;    // the new end's instant
        double split;
    };
    const Case cases[] = {
        {"halfway to -1h", 0, 425, static_cast<qint64>(kStart - 1800), kStart - 1800, 575},
        {"just right of the centre", 0, 501, -1, kStart, 500},
        {"far right", 0, 1000, -1, kStart, 500},
        {"on the centre, 10 s after the reset", 10, 500, static_cast<qint64>(kStart), kStart, 500 + 10 * 150 / kHour},
        {"left of the -1y tick", 0, 0, static_cast<qint64>(kStart - 365 * kDay), kStart - 365 * kDay, 940},
        {"on the -1y tick", 0, 60, static_cast<qint64>(kStart - 365 * kDay), kStart - 365 * kDay, 940},
        // the end does not follow the clock: -1h is from the reset
        {"at -1h, two hours after the reset", 2 * kHour, 350, static_cast<qint64>(kStart - kHour), kStart - kHour,
         650 + 150 * (2 * kHour) / (23 * kHour)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        now = kStart;
        ruler->setValueToNow();
        spy->clear();
        now = kStart + c.later;
        const bool to_now = c.signal == -1;
        release_at(c.value);
        EXPECT_EQ(emitted(), std::vector<qint64>{c.signal});
        EXPECT_EQ(end_instant(), to_now ? now : c.end);
        EXPECT_NEAR(ruler->splitValue, c.split, 1e-9);
        EXPECT_EQ(ruler->value(), 500);
    }
}

TEST_F(RulerTest, ReleasesInHistory) {
    const double end = kStart - kDay;
    struct Case {
        int value;
        qint64 signal;
        double new_end;
    };
    const Case cases[] = {
        {850, -1, kStart},
        {941, -1, kStart},
        {780, static_cast<qint64>(end + 20 * kHour + 56 * 60), end + 20 * kHour + 56 * 60},
        {60, static_cast<qint64>(end - 365 * kDay), end - 365 * kDay},
    };
    for (const auto& c : cases) {
        ruler->moveTimeValue(end);
        ASSERT_NEAR(ruler->splitValue, 800, 1e-9);
        spy->clear();
        release_at(c.value);
        EXPECT_EQ(emitted(), std::vector<qint64>{c.signal}) << c.value;
        EXPECT_EQ(end_instant(), c.new_end) << c.value;
    }
}

TEST_F(RulerTest, EachReleaseRecentresSoRepeatsMoveAgain) {
    release_at(425);
    release_at(425);
    EXPECT_EQ(emitted(), (std::vector<qint64>{static_cast<qint64>(kStart - 1800), static_cast<qint64>(kStart - 3600)}));
}

TEST_F(RulerTest, PressRule) {
    ruler->show();
    QSignalSpy values(ruler.get(), &QSlider::valueChanged);
    QSignalSpy pressed(ruler.get(), &QSlider::sliderPressed);

    // Right and middle presses touch nothing, not even the base slider.
    press(100, Qt::RightButton);
    press(100, Qt::MiddleButton);
    EXPECT_EQ(values.count(), 0);
    EXPECT_EQ(pressed.count(), 0);
    EXPECT_EQ(ruler->value(), 500);

    // A left press sets the value by the pixel before the base slider acts.
    press(100, Qt::LeftButton);
    ASSERT_GE(values.count(), 1);
    EXPECT_EQ(values.at(0).at(0).toInt(), 250);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(100, 20), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ruler.get(), &up);
    values.clear();
    press(399, Qt::LeftButton);
    ASSERT_GE(values.count(), 1);
    EXPECT_EQ(values.at(0).at(0).toInt(), 997);
}

TEST_F(RulerTest, AnyButtonsReleaseRunsTheReleaseRule) {
    // Following now: the held end becomes the History end.
    now = kStart + 5;
    release_at(500, Qt::RightButton);
    EXPECT_EQ(emitted(), std::vector<qint64>{static_cast<qint64>(kStart)});
    EXPECT_GT(ruler->splitValue, 500);

    // History with an end in the past: the same end again.
    spy->clear();
    release_at(500, Qt::MiddleButton);
    EXPECT_EQ(emitted(), std::vector<qint64>{static_cast<qint64>(kStart)});

    // History with an end in the future: back to now.
    ruler->moveTimeValue(kStart + kDay);
    EXPECT_LT(ruler->splitValue, 500);
    spy->clear();
    release_at(500, Qt::RightButton);
    EXPECT_EQ(emitted(), std::vector<qint64>{-1});
}

TEST_F(RulerTest, MoveTimeValueRecentresSilently) {
    struct Case {
        double instant, split;
    };
    const Case cases[] = {
        {kStart - 2 * 365 * kDay, 940},
        {kStart + 366 * kDay, 60},
        {kStart - 1800, 575},
        {kStart, 500},
    };
    for (const auto& c : cases) {
        ruler->setValue(123);
        ruler->moveTimeValue(c.instant);
        EXPECT_NEAR(ruler->splitValue, c.split, 1e-9);
        EXPECT_EQ(end_instant(), c.instant);
        EXPECT_EQ(ruler->value(), 500);
    }
    EXPECT_EQ(spy->count(), 0);

    // With an end more than a year ahead any release above 60 returns to now.
    ruler->moveTimeValue(kStart + 400 * kDay);
    release_at(61);
    EXPECT_EQ(emitted(), std::vector<qint64>{-1});

    // Microseconds round to the nearest, a tie to even (7812.5 -> 7812, 23437.5 -> 23438).
    ruler->moveTimeValue(1700000000.0078125);
    EXPECT_EQ(ruler->current_window_end_time.microsecond, 7812);
    ruler->moveTimeValue(1700000000.0234375);
    EXPECT_EQ(ruler->current_window_end_time.microsecond, 23438);
}

TEST_F(RulerTest, MoveTimeValueWithoutALocalDateTimeChangesNothing) {
    ruler->moveTimeValue(kStart - kDay);
    const WallTime before = ruler->current_window_end_time;
    const double split = ruler->splitValue;
    ruler->setValue(300);
    for (double bad : {std::nan(""), 1e300, -1e300}) EXPECT_THROW(ruler->moveTimeValue(bad), std::out_of_range);
    EXPECT_EQ(ruler->current_window_end_time, before);
    EXPECT_EQ(ruler->splitValue, split);
    EXPECT_EQ(ruler->value(), 300);
}

TEST_F(RulerTest, SetValueToNowEmitsBeforeTheValueReturns) {
    ruler->moveTimeValue(kStart - kDay);
    ruler->setValue(200);
    now = kStart + 42;
    std::vector<int> value_at_signal;
    QObject::connect(ruler.get(), &TimeRuler::changed_endtime_signal, ruler.get(),
                     [&] { value_at_signal.push_back(ruler->value()); });
    ruler->setValueToNow();
    EXPECT_EQ(emitted(), std::vector<qint64>{-1});
    EXPECT_EQ(value_at_signal, std::vector<int>{200});
    EXPECT_EQ(ruler->value(), 500);
    EXPECT_EQ(ruler->splitValue, 500);
    EXPECT_EQ(end_instant(), kStart + 42);
}

TEST_F(RulerTest, KeysMoveTheHandleWithoutAChoice) {
    QTest::keyClick(ruler.get(), Qt::Key_Right);
    EXPECT_NE(ruler->value(), 500);
    EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(ruler->splitValue, 500);
}

TEST_F(RulerTest, RepeatedAndSkippedHours) {
    // 02:30 in the second pass of the repeated hour: the centre is the first
    // pass, so a release there goes one hour back, and now then lies halfway
    // to the +1h tick, two hours on.
    now = utc(2024, 10, 27, 1, 30);
    ruler->setValueToNow();
    ASSERT_TRUE(ruler->current_window_end_time.later);
    spy->clear();
    release_at(500);
    EXPECT_EQ(emitted(), std::vector<qint64>{static_cast<qint64>(now - kHour)});
    EXPECT_FALSE(ruler->current_window_end_time.later);
    EXPECT_NEAR(ruler->splitValue, 575, 1e-9);

    // 03:30 just after the forward change: -1h and 0 fall on one instant, so
    // a release between them keeps the end, and now sits at the centre.
    now = utc(2024, 3, 31, 1, 30);
    ruler->setValueToNow();
    spy->clear();
    release_at(425);
    EXPECT_EQ(emitted(), std::vector<qint64>{static_cast<qint64>(now)});
    EXPECT_EQ(ruler->splitValue, 500);
}

TEST_F(RulerTest, AFailingReleaseIsReportedAndStopsWhereItFails) {
    // An end late in 9999 (a custom range) has no "+1y" tick, so mapping a
    // release on its scale fails: reported in the unexpected-error box, not
    // thrown through the event loop; no signal and no spring-back follow.
    std::vector<dialogs::Request> boxes;
    dialogs::set_runner([&](const dialogs::Request& r) {
        boxes.push_back(r);
        return dialogs::Reply{};
    });
    EXPECT_THROW(ruler->moveTimeValue(utc(9999, 6, 1, 0, 0)), std::out_of_range);
    ASSERT_EQ(ruler->splitValue, 500);
    EXPECT_NO_THROW(release_at(400));
    dialogs::set_runner({});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, dialogs::Kind::Critical);
    EXPECT_EQ(boxes[0].title, "Unexpected Error");
    EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(ruler->value(), 400);

    // Right of the split the return to now needs no scale and goes on working.
    release_at(600);
    EXPECT_EQ(emitted(), std::vector<qint64>{-1});
    EXPECT_EQ(end_instant(), kStart);
}

// ------------------------------------------------------------------ painting

namespace {

const QRgb kBlue = qRgb(0x12, 0x96, 0xDB);
const QRgb kGray = qRgb(128, 128, 128);
const QRgb kPaper = qRgb(255, 255, 255);

// The ruler drawn on white at its own size; only what it paints changes.
QImage paint(TimeRuler& r, int w, int h) {
    r.setMinimumHeight(h);  // as the time bar lowers it to 40
    r.resize(w, h);
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(kPaper);
    r.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
    return img;
}

bool inked(const QImage& img, int x, int y) { return img.pixel(x, y) != kPaper; }

}  // namespace

TEST_F(RulerTest, PaintsGrooveHandleAndTicksAtTheirPixels) {
    // 300 x 60, split and value 500: groove rows 20..27, blue to x 149,
    // handle (145, 16, 8, 18), ticks at 18, 36, 60, 105, 150, 195, 240, 264, 282.
    const QImage img = paint(*ruler, 300, 60);
    for (int y = 20; y <= 26; ++y) {
        EXPECT_EQ(img.pixel(0, y), kBlue);
        EXPECT_EQ(img.pixel(144, y), kBlue);
        EXPECT_EQ(img.pixel(153, y), kGray);
        EXPECT_EQ(img.pixel(299, y), kGray);
    }
    EXPECT_EQ(img.pixel(10, 19), kPaper);
    EXPECT_EQ(img.pixel(10, 28), kPaper);
    for (int y = 16; y <= 19; ++y) {
        EXPECT_EQ(img.pixel(144, y), kPaper) << y;
        for (int x = 145; x <= 152; ++x) EXPECT_EQ(img.pixel(x, y), kBlue) << x << "," << y;
        EXPECT_EQ(img.pixel(153, y), kPaper) << y;
    }
    EXPECT_EQ(img.pixel(148, 15), kPaper);
    for (int y = 28; y <= 33; ++y) EXPECT_EQ(img.pixel(146, y), kBlue) << y;
    for (int y = 24; y <= 26; ++y) EXPECT_EQ(img.pixel(150, y), kBlue);  // handle over the gray groove

    // Tick marks: a one-pixel antialiased line on x covers columns x-1 and x.
    for (int x : {18, 36, 60, 105, 195, 240, 264, 282}) {
        EXPECT_FALSE(inked(img, x - 2, 30)) << x;
        EXPECT_TRUE(inked(img, x - 1, 30)) << x;
        EXPECT_TRUE(inked(img, x, 30)) << x;
        EXPECT_FALSE(inked(img, x + 1, 30)) << x;
    }
}

TEST_F(RulerTest, TickAndSplitOnOnePositionLieOnePixelApart) {
    // Width 180: the -1h tick at x 62 (350 / 1000 * 180 is just below 63),
    // while a split of 350 paints 63 blue columns (180 * 350 / 1000 = 63).
    ruler->splitValue = 350;
    const QImage img = paint(*ruler, 180, 60);
    EXPECT_EQ(img.pixel(62, 22), kBlue);
    EXPECT_EQ(img.pixel(63, 22), kGray);
    EXPECT_TRUE(inked(img, 61, 30));
    EXPECT_TRUE(inked(img, 62, 30));
    EXPECT_FALSE(inked(img, 63, 30));
}

TEST_F(RulerTest, HandleAndSplitFollowTheirOwnValues) {
    struct Case {
        int value;
        double split;
        int w, h;
        int blue_end;  // last blue groove column
        int handle_first, handle_last;
        int groove_top;
    };
    const Case cases[] = {
        {0, 60, 300, 60, 17, 0, 2, 20},         // handle at x -5: columns 0..2 inside
        {1000, 940, 300, 60, 281, 295, 299, 20},  // handle at x W-5
        {500, 512.3, 300, 40, 152, 145, 152, 10},  // the time bar's 40-pixel height
        {250, 500, 300, 41, 149, 70, 77, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ruler->setValue(c.value);
        ruler->splitValue = c.split;
        const QImage img = paint(*ruler, c.w, c.h);
        const int gy = c.groove_top;
        EXPECT_EQ(img.pixel(c.blue_end, gy + 2), kBlue);
        if (c.blue_end + 1 < c.handle_first || c.blue_end + 1 > c.handle_last) {
            EXPECT_EQ(img.pixel(c.blue_end + 1, gy + 2), kGray);
        }
        for (int x = 0; x < c.w; ++x) {
            const bool in_handle = x >= c.handle_first && x <= c.handle_last;
            EXPECT_EQ(img.pixel(x, gy - 2), in_handle ? kBlue : kPaper) << x;
        }
    }
}
