/*
 * Implements the edge-label rule as pure functions of numbers and hands them to plotkit as one
 * TickPlacementRule when the library loads. tick_drawn widens the axis range by kTolerance so a
 * tick that rounding put a hair past an end still counts. label_left moves an overhanging label
 * inward at most once, then drops it if it no longer overlaps the axis. _PATCHED makes _apply run
 * once.
 */
#include "axisEdgeFix.h"

#include <platform/log.h>
#include <plotkit/plotkit.h>

#include <exception>

namespace plotara::axisEdgeFix {

bool _PATCHED = false;

bool tick_drawn(double p, double pMin, double pMax) {
    return pMin - kTolerance <= p && p <= pMax + kTolerance;
}

// On axis [0, 100], a label at 95 with width 10 ends at 105 and moves to 90; one at -10 with width
// 120 moves to 0 and is kept.
std::optional<double> label_left(double left, double width, double axisLeft, double axisRight) {
    if (width > 0.0) {
        // At most one move, the left end first: a label sticking out past
        // both ends starts at the left end.
        if (left < axisLeft)
            left = axisLeft;
        else if (left + width > axisRight)
            left = axisRight - width;
    }
    const double right = left + width;
    // A label only touching an end (right == axisLeft) is dropped; a zero or negative width skips
    // the moves.
    if (right <= axisLeft || left >= axisRight) return std::nullopt;
    return left;
}

std::optional<QRectF> place_label(const QRectF& label, const QRectF& axis) {
    const auto left = label_left(label.left(), label.width(), axis.left(), axis.right());
    if (!left) return std::nullopt;
    QRectF placed = label;
    placed.moveLeft(*left);
    return placed;
}

namespace {

std::optional<QRectF> placeLabelAnyAxis(const QRectF& label, const QRectF& axis, Qt::Orientation) {
    return place_label(label, axis);
}

const plotkit::TickPlacementRule kRule{&tick_drawn, &placeLabelAnyAxis};

}  // namespace

void _apply() {
    // _PATCHED is set only after a successful install, so a failed or refused install is tried
    // again on a later call.
    if (_PATCHED) return;
    try {
        if (!plotkit::installTickPlacementRule(&kRule)) {
            log().warn("axisEdgeFix: plotkit::AxisItem tick layout already follows another rule; "
                       "the edge-label rule is not applied");
            return;
        }
    } catch (const std::exception& e) {
        log().warn("axisEdgeFix: the edge-label rule cannot be applied: {}", e.what());
        return;
    }
    _PATCHED = true;
    log().info("axisEdgeFix: plotkit::AxisItem::layoutTicks now follows the edge-label rule: "
               "edge tick markers keep their position and labels shift inward");
}

namespace {
// Loading the library puts the rule in force.
const bool kAppliedOnLoad = (_apply(), true);
}  // namespace

}  // namespace plotara::axisEdgeFix
