#pragma once
// The time ruler: a slider on a non-linear scale of offsets around the shown
// window's end, from 365 days before it to 365 days after it. A release picks a
// new end (or, right of where now falls on the scale, a return to following
// now), reports it through changed_endtime_signal and springs back to 500.
//
// Invariants:
// - Range 0..1000; the value rests at 500 except from a left press to its
//   release (or after the base slider's own key and wheel handling).
// - splitValue is 500 while following now, else where now fell on the scale
//   of the chosen end when it was chosen (60..940); it is not recomputed as
//   time passes.
// - current_window_end_time is a local wall-clock reading that knows which
//   occurrence of a repeated hour it is; it changes only on a release,
//   setValueToNow and moveTimeValue.
// - "now" is the process clock (platform/clock.h), in host local time.
// - The ruler reads and writes no shared state.
// - A release that fails (an end late in 9999 has no "+1y" tick) stops where it
//   failed and is reported through report_unexpected_error, never thrown.

#include <platform/wallclock.h>

#include <QSlider>

#include <array>
#include <cstdint>

class QMouseEvent;
class QPaintEvent;

namespace plotara {

// The ruler's rules, free of widgets.
namespace ruler {

// One row of the scale: slider position, offset (days, hours) from the window
// end, tick label. Offsets are wall-clock arithmetic: a day keeps the time of
// day, an hour moves the clock reading.
struct ScaleRow {
    int slide_pos;
    int days;
    int hours;
    const char* label;
};
extern const std::array<ScaleRow, 9> SCALE;

using Keys = std::array<double, 9>;

// Piecewise-linear interpolation of u over ascending keys: clamped at both
// ends, exactly values[j] at keys[j] (the last j of equal keys), else
// v(j) + slope * (u - k(j)) with the slope computed first; NaN stays NaN.
double interpolate(double u, const Keys& keys, const Keys& values);

// Epoch seconds of the nine ticks for the window end: the end plus each row's
// offset on the wall clock, converted as the first occurrence of a repeated
// time and with the offset before a skipped one.
Keys tick_instants(const WallTime& end);

// The local date-time that slider position p stands for on the scale of `end`.
WallTime slider_to_time(double p, const WallTime& end);

// The slider position of the instant `now` on the scale of `end` (60..940).
double time_to_slider(double now, const WallTime& end);

// The value a left press at pixel px sets: min + (max - min) * px / width,
// truncated toward zero.
int press_value(int px, int width, int minimum, int maximum);

// Whole epoch seconds of a local date-time (fraction dropped toward zero).
std::int64_t whole_seconds(const WallTime& t);

// Painting geometry (integer pixels).
// Top row of the 8-pixel groove for a widget height.
int groove_top(int height);
// Width of the past part: width * split / 1000, truncated (product first).
int split_width(int width, double split);
// x of a slider position: position / maximum * width, truncated (division first).
int position_x(int position, int maximum, int width);

}  // namespace ruler

class TimeRuler : public QSlider {
    Q_OBJECT
signals:
    // -1: follow the current time again; else the chosen window end in whole
    // epoch seconds.
    void changed_endtime_signal(qint64 endtime);

public:
    explicit TimeRuler(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    WallTime slider2time(int new_slider_value) const;
    double time2slider() const;
    // Re-centres the scale on the instant; emits nothing. An instant without
    // a local date-time throws before anything changes.
    void moveTimeValue(double timestamp);
    // Re-centres the scale on now and emits -1.
    void setValueToNow();

    double splitValue = 500;
    WallTime current_window_end_time;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace plotara
