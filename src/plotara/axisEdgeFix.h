#pragma once
// The axis edge-label rule: ticks lying on the ends of an axis survive
// rounding, and tick labels sticking out past an end are shifted inward.
// Loading this library puts the rule in force for every plotkit axis of the
// process (once); nothing else of it needs to be called.

#include <QRectF>

#include <optional>

namespace plotara::axisEdgeFix {

// Absolute tolerance, in the axis's drawing units (logical pixels).
inline constexpr double kTolerance = 1e-9;

// True once the rule is in force; never set back.
extern bool _PATCHED;

// Puts the rule in force for every plotkit axis, at most once per process.
// Logs one info line on success, a warning when the rule cannot be applied.
void _apply();

// The rule itself, as pure functions of numbers.
// A tick at position p is drawn when pMin - 1e-9 <= p <= pMax + 1e-9.
bool tick_drawn(double p, double pMin, double pMax);
// The new left edge of a label [left, left + width] on an axis spanning
// [axisLeft, axisRight], or nullopt when the label is left out.
std::optional<double> label_left(double left, double width, double axisLeft, double axisRight);
// The same on rectangles: only the horizontal placement changes.
std::optional<QRectF> place_label(const QRectF& label, const QRectF& axis);

}  // namespace plotara::axisEdgeFix
