/*
 * Maps the ruler's 0..1000 slider positions to local date-times and back, and runs the widget
 * around that mapping. Both directions use one clamped piecewise-linear interpolate: the nine
 * SCALE positions form one axis, and the nine tick instants of current_window_end_time form the
 * other. A left press jumps the value to the pointer. The release turns that value into a new end
 * or a return to now, moves splitValue, emits changed_endtime_signal and springs back to 500.
 * Painting draws from splitValue, the value and SCALE.
 */
#include "timeRuler.h"

#include <platform/clock.h>
#include <platform/unexpected_error.h>

#include <QBrush>
#include <QColor>
#include <QMouseEvent>
#include <QPainter>
#include <QRect>

#include <cmath>
#include <exception>

namespace plotara {
namespace ruler {

// Positions ascend, as interpolate needs, and 500 carries the zero offset, so the value's resting
// place always stands for the window end itself.
const std::array<ScaleRow, 9> SCALE = {{
    {60, -365, 0, "-1y"},
    {120, -30, 0, "-1m"},
    {200, -1, 0, "-1d"},
    {350, 0, -1, "-1h"},
    {500, 0, 0, "0"},
    {650, 0, 1, "+1h"},
    {800, 1, 0, "+1d"},
    {880, 30, 0, "+1m"},
    {940, 365, 0, "+1y"},
}};

namespace {

Keys slide_keys() {
    Keys k{};
    for (std::size_t i = 0; i < SCALE.size(); ++i) k[i] = SCALE[i].slide_pos;
    return k;
}

}  // namespace

// Example on the tick scale: u = 425 lies between keys 350 and 500, whose values are end - 3600
// and end, so the slope is 3600 / 150 = 24 s per step and the result is end - 3600 + 24 * 75 = end
// - 1800.
double interpolate(double u, const Keys& keys, const Keys& values) {
    constexpr std::size_t last = std::tuple_size_v<Keys> - 1;
    if (std::isnan(u)) return u;
    if (u < keys[0]) return values[0];
    if (u > keys[last]) return values[last];
    // The last key at or below u: of equal keys (two ticks on one instant
    // around a forward change) the later row counts.
    std::size_t j = last;
    while (j > 0 && keys[j] > u) --j;
    if (u == keys[j]) return values[j];
    const double slope = (values[j + 1] - values[j]) / (keys[j + 1] - keys[j]);
    return values[j] + slope * (u - keys[j]);
}

Keys tick_instants(const WallTime& end) {
    Keys t{};
    for (std::size_t i = 0; i < SCALE.size(); ++i)
        t[i] = epoch_of(add_hours(add_days(end, SCALE[i].days), SCALE[i].hours));
    return t;
}

WallTime slider_to_time(double p, const WallTime& end) {
    return wall_time_of(interpolate(p, slide_keys(), tick_instants(end)));
}

double time_to_slider(double now, const WallTime& end) {
    return interpolate(now, tick_instants(end), slide_keys());
}

// The span is multiplied by px in 64 bits before the division, so a wide widget cannot overflow
// int; e.g. px 150 of width 300 on 0..1000 gives 500.
int press_value(int px, int width, int minimum, int maximum) {
    const double product = static_cast<double>(static_cast<std::int64_t>(maximum - minimum) * px);
    return static_cast<int>(minimum + product / width);
}

std::int64_t whole_seconds(const WallTime& t) {
    return static_cast<std::int64_t>(std::trunc(epoch_of(t)));
}

int groove_top(int height) { return height / 2 - 10; }

int split_width(int width, double split) { return static_cast<int>(width * split / 1000); }

int position_x(int position, int maximum, int width) {
    return static_cast<int>(static_cast<double>(position) / maximum * width);
}

}  // namespace ruler

namespace {

WallTime local_now() { return wall_time_of(now_epoch()); }

constexpr int kGrooveHeight = 8;
const QColor kPast(0x12, 0x96, 0xDB);  // "#1296DB"

}  // namespace

// The scale starts centred on the current time, so now falls on 500 and the default splitValue of
// 500 matches it.
TimeRuler::TimeRuler(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent), current_window_end_time(local_now()) {
    setMinimum(0);
    setMaximum(1000);
    setValue(500);
    setMinimumHeight(60);
}

WallTime TimeRuler::slider2time(int new_slider_value) const {
    return ruler::slider_to_time(new_slider_value, current_window_end_time);
}

double TimeRuler::time2slider() const { return ruler::time_to_slider(now_epoch(), current_window_end_time); }

// splitValue is recomputed after the new end is set, so it places now on the new scale; e.g. an
// end one hour before now puts now on the +1h tick, 650.
void TimeRuler::moveTimeValue(double timestamp) {
    current_window_end_time = wall_time_of(timestamp);
    splitValue = time2slider();
    setValue(500);
    update();
}

void TimeRuler::setValueToNow() {
    current_window_end_time = local_now();
    splitValue = 500;
    emit changed_endtime_signal(-1);
    setValue(500);
    update();
}

void TimeRuler::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Setting the value before the base handling makes a press jump the handle to the pointer, and
    // a drag continues from there.
    setValue(ruler::press_value(event->x(), width(), minimum(), maximum()));
    QSlider::mousePressEvent(event);
}

void TimeRuler::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    // Straight from the event loop: a failure (an end whose scale leaves the
    // calendar, or one of the signal's receivers) ends the release where it
    // arose, the steps before it kept, and goes to the unexpected-error box.
    try {
        const int v = value();
        // Right of the split means an end later than now on this scale, which is taken as
        // following now; e.g. while following now, any release above 500 emits -1.
        if (v > splitValue) {
            current_window_end_time = local_now();
            splitValue = 500;
            emit changed_endtime_signal(-1);
        } else {
            current_window_end_time = slider2time(v);
            // splitValue follows the new end; without this, the next release would be compared
            // with the old scale's split.
            splitValue = time2slider();
            emit changed_endtime_signal(ruler::whole_seconds(current_window_end_time));
        }
        setValue(500);
    } catch (const std::exception& e) {
        report_unexpected_error(e);
    }
}

void TimeRuler::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect r = rect();
    const QRect groove(r.x(), ruler::groove_top(r.height()), r.width(), kGrooveHeight);
    const int gy = groove.y();

    const int split = ruler::split_width(groove.width(), splitValue);
    painter.fillRect(QRect(groove.x(), gy, split, kGrooveHeight), QBrush(kPast, Qt::SolidPattern));
    painter.fillRect(QRect(groove.x() + split, gy, r.width() - split, kGrooveHeight),
                     QBrush(QColor(QStringLiteral("gray")), Qt::SolidPattern));

    const int hx = groove.x() + ruler::position_x(value(), maximum(), groove.width());
    painter.fillRect(QRect(hx - 5, gy - 4, 8, groove.height() + 10), QBrush(kPast, Qt::SolidPattern));

    // Each tick hangs 5 pixels below the groove; boundingRect widens the 20 by 10 text box, which
    // starts 5 pixels left of the tick, to fit the label.
    for (const auto& row : ruler::SCALE) {
        const int tick_x = groove.x() + ruler::position_x(row.slide_pos, maximum(), groove.width());
        painter.drawLine(tick_x, gy + kGrooveHeight, tick_x, gy + kGrooveHeight + 5);
        const QString text = QString::fromLatin1(row.label);
        const QRect text_rect =
            painter.boundingRect(QRect(tick_x - 5, gy + kGrooveHeight + 12, 20, 10), Qt::AlignBottom, text);
        painter.drawText(text_rect, Qt::AlignBottom, text);
    }
    painter.end();
}

}  // namespace plotara
