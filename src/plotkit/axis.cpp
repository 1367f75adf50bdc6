// Axes: ticks (explicit or automatic), labels, tick marks, grid lines.
#include <plotkit/plotkit.h>
#include "plotkit_p.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace plotkit {

namespace {

// Index 0 holds the major tick length and index 1 the minor one.
constexpr double kTickLength[2] = {5.0, 3.0};  // major, minor
constexpr double kTextOffset = 2.0;            // between tick mark and label
constexpr int kMaxAutoTicks = 200;

// Every level other than 0 counts as minor, so level 2 also gets 3 px.
double tickLength(int level) { return kTickLength[level == 0 ? 0 : 1]; }

QString formatTick(double v, int decimals) {
    // -0.0 compares equal to 0.0, so this assignment turns a negative zero into a positive one
    // before formatting.
    if (v == 0.0) v = 0.0;  // no "-0"
    char buf[64];
    // Fixed notation of a huge value can need more than 64 characters; to_chars then fails and the
    // tick gets an empty text, which is never labelled.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return QString();
    return QString::fromLatin1(buf, static_cast<int>(r.ptr - buf));
}

// Evenly spaced round values over [lo, hi], about one per `spacing` pixels.
TickLevel autoTicks(double lo, double hi, double lengthPx, double spacing) {
    TickLevel out;
    // A non-finite view range gives no ticks at all.
    if (!std::isfinite(lo) || !std::isfinite(hi)) return out;
    const double span = hi - lo;
    // A zero or reversed span cannot be divided into steps, so it gets a single tick at lo with no
    // decimals.
    if (!(span > 0.0)) {
        out.push_back({lo, formatTick(lo, 0)});
        return out;
    }
    // At least two intervals are aimed for. Example: 500 px at 100 px spacing gives 5 wanted. A
    // range of 0..37 then gives raw 7.4 and mag 1.
    const double wanted = std::max(2.0, lengthPx / spacing);
    const double raw = span / wanted;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    // This picks the smallest of 1, 2, 5 or 10 times mag that is not below raw. Because raw is
    // below 10 * mag, the loop always ends by 10. In the example 10 >= 7.4, so the step is 10 and
    // the ticks are 0, 10, 20 and 30.
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * mag;
        if (step >= raw) break;
    }
    // A log10 or pow result that underflows or overflows leaves no usable step, so no ticks are
    // made.
    if (!(step > 0.0) || !std::isfinite(step)) return out;
    // Steps below 1 show as many decimals as their first significant digit needs: 0.2 gives 1,
    // 0.05 gives 2. The small epsilon keeps 0.1 at 1 decimal despite rounding in log10. The count
    // is capped at 15.
    const int decimals = step >= 1.0 ? 0 : std::min(15, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    // This is the first multiple of step at or above lo.
    const double first = std::ceil(lo / step) * step;
    // The loop stops at kMaxAutoTicks ticks whatever the range holds.
    for (int i = 0; i < kMaxAutoTicks; ++i) {
        const double v = first + i * step;
        // The tolerance lets a tick that equals hi survive the rounding of first + i * step.
        if (v > hi + step * 1e-9) break;
        out.push_back({v, formatTick(v, decimals)});
    }
    return out;
}

}  // namespace

// Only the left and bottom axes are visible by default. The axis is a QObject child of its plot.
AxisItem::AxisItem(const QString& name, PlotItem* plot)
    : QObject(plot),
      name_(name),
      plot_(plot),
      visible_(name == QLatin1String("left") || name == QLatin1String("bottom")),
      pen_(mkPen(QColor(150, 150, 150))),
      textPen_(mkPen(QColor(150, 150, 150))) {}

// Every name other than "bottom" or "top" gives a vertical axis.
Qt::Orientation AxisItem::orientation() const {
    return (name_ == QLatin1String("bottom") || name_ == QLatin1String("top")) ? Qt::Horizontal : Qt::Vertical;
}

// This setter and each one below changes something that affects the axis size or drawing, so it
// invalidates the plot layout.
void AxisItem::setVisible(bool visible) {
    visible_ = visible;
    plot_->invalidateLayout();
}

void AxisItem::setTickFont(const QFont& font) {
    font_ = font;
    plot_->invalidateLayout();
}

void AxisItem::setAutoExpandTextSpace(bool on) {
    autoExpand_ = on;
    plot_->invalidateLayout();
}

void AxisItem::setStopAxisAtTick(bool atMin, bool atMax) {
    stopAtMin_ = atMin;
    stopAtMax_ = atMax;
    plot_->invalidateLayout();
}

void AxisItem::setShowValues(bool show) {
    showValues_ = show;
    plot_->invalidateLayout();
}

// On a vertical axis the height is ignored, but the layout is still invalidated.
void AxisItem::setFixedHeight(double px) {
    if (orientation() == Qt::Horizontal) fixedSize_ = px;
    plot_->invalidateLayout();
}

// On a horizontal axis the width is ignored, in the same way as setFixedHeight.
void AxisItem::setFixedWidth(double px) {
    if (orientation() == Qt::Vertical) fixedSize_ = px;
    plot_->invalidateLayout();
}

// Both sizes come from the plot layout, so they are 0 while the axis is hidden.
double AxisItem::height() const { return sceneBoundingRect().height(); }
double AxisItem::width() const { return sceneBoundingRect().width(); }

// Non-empty levels replace the automatic ticks. An empty vector brings the automatic ticks back,
// as effectiveTicks shows.
void AxisItem::setTicks(const QVector<TickLevel>& levels) {
    ticks_ = levels;
    plot_->invalidateLayout();
}

void AxisItem::setPen(const QPen& pen) {
    pen_ = pen;
    plot_->invalidateLayout();
}

void AxisItem::setTextPen(const QPen& pen) {
    textPen_ = pen;
    plot_->invalidateLayout();
}

// The rectangle is the layout slot of whichever of the plot's four axis slots holds this axis. It
// is empty when the axis is hidden or sits in none of them.
QRectF AxisItem::sceneBoundingRect() const {
    const auto& l = plot_->layout();
    for (int i = 0; i < 4; ++i)
        if (plot_->axes_[i] == this) return visible_ ? l.axis[i] : QRectF();
    return QRectF();
}

QVector<TickLevel> AxisItem::effectiveTicks(double lengthPx) const {
    // Explicit ticks win over automatic ones.
    if (!ticks_.isEmpty()) return ticks_;
    const ViewRange r = plot_->viewBox()->viewRange();
    const auto range = orientation() == Qt::Horizontal ? r.x : r.y;
    // Automatic ticks form a single level, about one per 100 px on horizontal axes and one per 50
    // px on vertical ones.
    return {autoTicks(range.first, range.second, lengthPx, orientation() == Qt::Horizontal ? 100.0 : 50.0)};
}

// The extent is the tallest label on a horizontal axis and the widest on a vertical one, measured
// with the axis font.
double AxisItem::textExtent(double lengthPx) const {
    if (!showValues_) return 0.0;
    const QFontMetricsF fm(font_);
    double extent = 0.0;
    for (const auto& level : effectiveTicks(lengthPx)) {
        for (const Tick& t : level) {
            if (t.text.isEmpty()) continue;
            const QSizeF s = fm.boundingRect(QRectF(), Qt::AlignCenter, t.text).size();
            extent = std::max(extent, orientation() == Qt::Horizontal ? s.height() : s.width());
        }
    }
    // A horizontal axis keeps at least one line of text height even when every label is empty.
    if (orientation() == Qt::Horizontal) extent = std::max(extent, fm.height());
    // With auto-expand the space only ever grows, so a vertical axis does not shrink and jitter
    // the plot when narrower labels come in. The value is cached in a field changed from this
    // const method.
    if (autoExpand_) {
        grownTextSpace_ = std::max(grownTextSpace_, extent);
        extent = grownTextSpace_;
    }
    return extent;
}

double AxisItem::thickness(double lengthPx) const {
    // A fixed size of 0 or more overrides the measured one.
    if (fixedSize_ >= 0.0) return fixedSize_;
    const double text = textExtent(lengthPx);
    // Example: a 5 px tick, a 2 px offset and 20 px of text give 5 + 2 + 20 + 1 = 28 px. Without
    // text the thickness is just 5 px.
    return tickLength(0) + (text > 0.0 ? kTextOffset + text + 1.0 : 0.0);
}

// The label is centred on pos along the axis and placed one major tick plus the text offset (7 px)
// away from the view-side edge. Names other than bottom, top or left take the right-axis branch.
QRectF AxisItem::labelRectFor(const Tick& t, double pos) const {
    const QFontMetricsF fm(font_);
    const QSizeF s = fm.boundingRect(QRectF(), Qt::AlignCenter, t.text).size();
    const QRectF r = sceneBoundingRect();
    const double gap = tickLength(0) + kTextOffset;
    if (name_ == QLatin1String("bottom")) return QRectF(pos - s.width() / 2, r.top() + gap, s.width(), s.height());
    if (name_ == QLatin1String("top"))
        return QRectF(pos - s.width() / 2, r.bottom() - gap - s.height(), s.width(), s.height());
    if (name_ == QLatin1String("left"))
        return QRectF(r.right() - gap - s.width(), pos - s.height() / 2, s.width(), s.height());
    return QRectF(r.left() + gap, pos - s.height() / 2, s.width(), s.height());
}

// Tick values are mapped to scene positions. The placement rule drops ticks outside the axis span
// and places or rejects each label.
QVector<AxisItem::DrawnTick> AxisItem::layoutTicks() const {
    QVector<DrawnTick> out;
    if (!visible_) return out;
    const QRectF rect = sceneBoundingRect();
    const ViewBox::Transform t = plot_->viewBox()->transform();
    const ViewRange r = plot_->viewBox()->viewRange();
    const bool horizontal = orientation() == Qt::Horizontal;
    auto position = [&](double v) { return horizontal ? t.toSceneX(v) : t.toSceneY(v); };
    const auto range = horizontal ? r.x : r.y;
    // Taking min and max makes the span independent of direction, since on a vertical axis higher
    // values map to smaller scene y.
    const double a = position(range.first), b = position(range.second);
    const double pMin = std::min(a, b), pMax = std::max(a, b);
    const TickPlacementRule& rule = tickPlacementRule();
    const auto levels = effectiveTicks(horizontal ? rect.width() : rect.height());
    for (int level = 0; level < levels.size(); ++level) {
        for (const Tick& tick : levels[level]) {
            // Non-finite tick values are skipped.
            if (!std::isfinite(tick.value)) continue;
            const double p = position(tick.value);
            // A tick the rule rejects is neither marked nor labelled.
            if (!rule.tickDrawn(p, pMin, pMax)) continue;
            DrawnTick d{tick.value, p, level, tick.text, QRectF(), false};
            if (showValues_ && !tick.text.isEmpty()) {
                // When the rule returns no rectangle, the tick mark is still drawn but without its
                // label.
                if (auto placed = rule.placeLabel(labelRectFor(tick, p), rect, orientation())) {
                    d.labelRect = *placed;
                    d.labelShown = true;
                }
            }
            out.push_back(d);
        }
    }
    return out;
}

// Grid lines follow only the major (level 0) ticks. The opacity is clamped to 0..1 and scales the
// pen's own alpha: 0.3 on an opaque pen gives alpha 0.3.
void AxisItem::paintGrid(QPainter& painter, double opacity) const {
    const QRectF v = plot_->viewBox()->sceneBoundingRect();
    QColor c = pen_.color();
    c.setAlphaF(std::clamp(opacity, 0.0, 1.0) * c.alphaF());
    QPen pen(c);
    pen.setCosmetic(true);
    pen.setWidth(1);
    painter.save();
    painter.setPen(pen);
    // Antialiasing is off so the 1 px cosmetic lines stay on whole pixels.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const DrawnTick& d : layoutTicks()) {
        if (d.level != 0) continue;
        if (orientation() == Qt::Horizontal) {
            const double x = detail::insideEdge(d.pos, v.left(), v.right());
            painter.drawLine(QLineF(x, v.top(), x, v.bottom()));
        } else {
            const double y = detail::insideEdge(d.pos, v.top(), v.bottom());
            painter.drawLine(QLineF(v.left(), y, v.right(), y));
        }
    }
    painter.restore();
}

void AxisItem::paint(QPainter& painter) const {
    const QRectF r = sceneBoundingRect();
    const QVector<DrawnTick> ticks = layoutTicks();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen = pen_;
    pen.setCosmetic(true);
    painter.setPen(pen);
    const bool horizontal = orientation() == Qt::Horizontal;
    // axis line
    double from = horizontal ? r.left() : r.top();
    double to = horizontal ? r.right() : r.bottom();
    // The start values are the opposite ends, so any drawn tick moves them. When there are no
    // ticks they go unused.
    double firstTick = to, lastTick = from;
    for (const DrawnTick& d : ticks) {
        firstTick = std::min(firstTick, d.pos);
        lastTick = std::max(lastTick, d.pos);
    }
    // The axis line is shortened to the outer ticks only when at least one tick is drawn.
    if (!ticks.isEmpty()) {
        // "min"/"max" ends follow the data direction: on a vertical axis the
        // minimum lies at the bottom.
        if (horizontal) {
            if (stopAtMin_) from = firstTick;
            if (stopAtMax_) to = lastTick;
        } else {
            if (stopAtMax_) from = firstTick;
            if (stopAtMin_) to = lastTick;
        }
    }
    // edge is the side of the axis rectangle that faces the view, where the axis line and tick
    // roots lie.
    const double edge = name_ == QLatin1String("bottom") ? r.top()
                        : name_ == QLatin1String("top")  ? r.bottom()
                        : name_ == QLatin1String("left") ? r.right()
                                                         : r.left();
    // Bottom and right ticks grow toward +y or +x, top and left toward -y or -x, so every tick
    // points away from the view.
    const double out = (name_ == QLatin1String("bottom") || name_ == QLatin1String("right")) ? 1.0 : -1.0;
    if (horizontal)
        painter.drawLine(QLineF(from, edge, to, edge));
    else
        painter.drawLine(QLineF(edge, from, edge, to));
    // tick marks
    for (const DrawnTick& d : ticks) {
        // Major ticks are 5 px long, minor ones 3 px, signed by out.
        const double len = tickLength(d.level) * out;
        if (horizontal) {
            // Tick marks use the same inside-edge mapping as grid lines, so a tick at the range
            // end lands on the same pixel as its grid line.
            const double x = detail::insideEdge(d.pos, r.left(), r.right());
            painter.drawLine(QLineF(x, edge, x, edge + len));
        } else {
            const double y = detail::insideEdge(d.pos, r.top(), r.bottom());
            painter.drawLine(QLineF(edge, y, edge + len, y));
        }
    }
    // labels
    if (showValues_) {
        painter.setFont(font_);
        QPen tp = textPen_;
        tp.setCosmetic(true);
        painter.setPen(tp);
        // Only labels that layoutTicks placed are drawn, at the rectangle it chose.
        for (const DrawnTick& d : ticks)
            if (d.labelShown) painter.drawText(d.labelRect, Qt::AlignCenter, d.text);
    }
    painter.restore();
}

}  // namespace plotkit
