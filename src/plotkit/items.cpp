// Curves, infinite lines and text items.
#include <plotkit/plotkit.h>
#include "plotkit_p.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace plotkit {

namespace {

// Clips segment a-b to r (Liang-Barsky); false when nothing is left.
bool clipSegment(QPointF& a, QPointF& b, const QRectF& r) {
    // t0 and t1 bound the part of the segment, as a fraction from a to b, that survives clipping.
    double t0 = 0.0, t1 = 1.0;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - r.left(), r.right() - a.x(), a.y() - r.top(), r.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
        // A segment parallel to this edge is either fully inside its half-plane or fully outside,
        // decided by q.
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        // Where the segment enters through an edge, the start is raised; where it leaves, the end
        // is lowered. If the two cross, nothing is left.
        if (p[i] < 0.0) {
            if (t > t1) return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return false;
            t1 = std::min(t1, t);
        }
    }
    // Both ends are computed from the unclipped start point, since a itself is overwritten.
    const QPointF a0 = a;
    if (t1 < 1.0) b = QPointF(a0.x() + t1 * dx, a0.y() + t1 * dy);
    if (t0 > 0.0) a = QPointF(a0.x() + t0 * dx, a0.y() + t0 * dy);
    return true;
}

// All edges count as inside.
bool inside(const QPointF& p, const QRectF& r) {
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

// Appends the dashes of `poly` as separate segments: the pattern (in units
// of `unit` pixels, dashes at even places) runs on along the whole polyline.
void appendDashes(const QPolygonF& poly, const QVector<qreal>& pattern, double unit, double offset,
                  QVector<QLineF>& out) {
    // Negative pattern entries count as 0 in the period, which is measured in pixels.
    const int n = pattern.size();
    double period = 0.0;
    for (qreal v : pattern) period += std::max<qreal>(v, 0) * unit;
    // An empty, zero-length or non-finite pattern falls back to solid segments.
    if (n == 0 || !(period > 0.0) || !std::isfinite(period)) {
        for (int i = 0; i + 1 < poly.size(); ++i) out.push_back(QLineF(poly[i], poly[i + 1]));
        return;
    }
    int k = 0;
    double left = std::max<qreal>(pattern[0], 0) * unit;
    auto advance = [&] {
        k = (k + 1) % n;
        left = std::max<qreal>(pattern[k], 0) * unit;
    };
    // The offset is in pattern units and wraps into one period, with negatives made positive.
    // Example: pattern {4, 2} at unit 2 has period 12. An offset of 5 gives skip 10, which uses up
    // the 8 px dash and leaves 2 px of the gap.
    double skip = std::fmod(offset * unit, period);
    if (skip < 0) skip += period;
    while (skip > 0) {
        if (skip >= left) {
            skip -= left;
            advance();
        } else {
            left -= skip;
            skip = 0;
        }
    }
    // The phase of the pattern carries over from one segment to the next, so dashes continue round
    // corners.
    for (int i = 0; i + 1 < poly.size(); ++i) {
        const QPointF a = poly[i], b = poly[i + 1];
        const double len = QLineF(a, b).length();
        double pos = 0.0;
        while (pos < len) {
            const double step = std::min(left, len - pos);
            // Even pattern places are dashes and odd ones are gaps.
            if (k % 2 == 0 && step > 0.0)
                out.push_back(QLineF(a + (b - a) * (pos / len), a + (b - a) * ((pos + step) / len)));
            pos += step;
            left -= step;
            // The tolerance advances the pattern when rounding leaves a tiny remainder, which
            // would otherwise cost an extra empty step.
            if (left <= 1e-9) advance();
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- PlotCurve

// The decimated path and the shapes built from it, valid for one data
// revision and one mapping.
struct PlotCurve::Cache {
    // The all-ones start value marks a new cache as not yet built for the curve's revision.
    std::uint64_t revision = ~std::uint64_t(0);
    ViewBox::Transform t;
    std::pair<double, double> xr;
    DecimatedPath path;
    QVector<QLineF> lines;              // solid pens: separate segments
    QVector<QPolygonF> polylines;       // other pens: one polyline per stretch
    QVector<QLineF> dashes;             // the dashes of the polylines for dashPen
    QPen dashPen;
    bool builtDashes = false;
    QVector<QPointF> dots;              // stretches of a single sample
    bool builtLines = false;
    bool builtPolylines = false;
};

// A curve built without a pen draws in white.
PlotCurve::PlotCurve(QObject* parent) : Item(parent), pen_(mkPen("white")) {}

PlotCurve::PlotCurve(const QVector<double>& x, const QVector<double>& y, const QPen& pen, QObject* parent)
    : Item(parent), pen_(pen) {
    setData(x, y);
}

// When the arrays differ in length, both are cut to the shorter one.
void PlotCurve::setData(const QVector<double>& x, const QVector<double>& y) {
    x_ = x;
    y_ = y;
    const int n = std::min(x_.size(), y_.size());
    if (x_.size() != n) x_.resize(n);
    if (y_.size() != n) y_.resize(n);
    const double* xs = x_.constData();  // const access keeps the array shared
    // A curve counts as ascending only if x[0] is finite and x never decreases. {1, 2, 2, 3}
    // passes; {1, NaN, 3} fails because comparisons with NaN are false. Only ascending curves get
    // the binary search in decimate.
    ascending_ = n == 0 || std::isfinite(xs[0]);
    for (int i = 1; i < n && ascending_; ++i) ascending_ = xs[i - 1] <= xs[i];  // false on NaN
    // The new revision makes the next paint decimate again.
    ++revision_;
    changed();
}

void PlotCurve::clear() { setData({}, {}); }

// A cosmetic pen keeps its width in pixels whatever the view scale. Only the dash cache depends on
// the pen, and it checks the pen's width and dashing at paint time.
void PlotCurve::setPen(const QPen& pen) {
    pen_ = pen;
    pen_.setCosmetic(true);
    changed();
}

void PlotCurve::paint(QPainter& painter) {
    if (x_.isEmpty() || !plotItem()) return;
    const ViewBox* vb = plotItem()->viewBox();
    const ViewBox::Transform t = vb->transform();
    const auto xr = vb->viewRange().x;
    if (!cache_) cache_ = std::make_shared<Cache>();
    Cache& c = *cache_;
    // A solid pen is drawn as separate segments; any other pen is built as polylines so dashes can
    // run on along them.
    const bool solid = pen_.style() == Qt::SolidLine;
    // Any change of the view transform or x range, such as a pan, zoom or resize, makes paint
    // decimate again.
    const bool sameMapping = c.t.x0 == t.x0 && c.t.sx == t.sx && c.t.left == t.left && c.t.y1 == t.y1 &&
                             c.t.sy == t.sy && c.t.top == t.top && c.xr == xr;
    if (c.revision != revision_ || !sameMapping) {
        decimate(x_.constData(), y_.constData(), static_cast<std::size_t>(x_.size()), t, xr.first, xr.second,
                 ascending_, c.path);
        c.revision = revision_;
        c.t = t;
        c.xr = xr;
        c.builtLines = c.builtPolylines = c.builtDashes = false;
    }
    // Points far outside the view are cut back to this rectangle, so the
    // painter never meets coordinates it cannot rasterise.
    const QRectF view = vb->sceneBoundingRect();
    // The guard is 64 px larger than the view on each side.
    const QRectF guard = view.adjusted(-64, -64, 64, 64);
    // A sample exactly on the right or bottom end of the range is drawn on
    // the view's last pixel, like grid lines there, not on the axis beyond.
    auto onView = [&view](QPointF pt) {
        return QPointF(detail::insideEdge(pt.x(), view.left(), view.right()),
                       detail::insideEdge(pt.y(), view.top(), view.bottom()));
    };
    // Only the shapes for the current pen style are built. Both kinds are marked stale whenever
    // the path is decimated again.
    if (solid ? !c.builtLines : !c.builtPolylines) {
        (solid ? c.lines.clear() : c.polylines.clear());
        c.dots.clear();
        const auto& pts = c.path.points;
        const int runs = c.path.runStarts.size();
        for (int r = 0; r < runs; ++r) {
            const int b = c.path.runStarts[r];
            const int e = r + 1 < runs ? c.path.runStarts[r + 1] : pts.size();
            // A run holding a single point has no segment, so it is drawn as a dot if it lies
            // within the guard.
            if (e - b == 1) {
                if (inside(pts[b], guard)) c.dots.push_back(onView(pts[b]));
                continue;
            }
            QPolygonF poly;
            for (int i = b; i + 1 < e; ++i) {
                QPointF p = pts[i], q = pts[i + 1];
                // Segments inside the guard are kept as they are, others are clipped to it, and
                // segments wholly outside are dropped.
                if (!(inside(p, guard) && inside(q, guard)) && !clipSegment(p, q, guard)) continue;
                p = onView(p);
                q = onView(q);
                if (solid) {
                    c.lines.push_back(QLineF(p, q));
                    continue;
                }
                // When clipping leaves the next segment starting somewhere other than where the
                // polyline ended, a new polyline begins, so no false joining line is drawn.
                if (!poly.isEmpty() && poly.back() != p) {
                    c.polylines.push_back(poly);
                    poly.clear();
                }
                if (poly.isEmpty()) poly.push_back(p);
                poly.push_back(q);
            }
            if (!poly.isEmpty()) c.polylines.push_back(poly);
        }
        (solid ? c.builtLines : c.builtPolylines) = true;
    }
    QPen pen = pen_;
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (solid) {
        if (!c.lines.isEmpty()) painter.drawLines(c.lines);
    } else if (pen.style() == Qt::NoPen) {
    } else {
        // Dashes are cut here and drawn as solid segments: the painter's own
        // dashing of wide pens is far slower.
        if (!c.builtDashes || c.dashPen.dashPattern() != pen.dashPattern() ||
            c.dashPen.widthF() != pen.widthF() || c.dashPen.dashOffset() != pen.dashOffset()) {
            c.dashes.clear();
            // Qt dash patterns are in units of pen width, with at least 1 px per unit.
            const double unit = std::max(1.0, pen.widthF());
            const QVector<qreal> pattern = pen.dashPattern();
            for (const QPolygonF& poly : c.polylines) appendDashes(poly, pattern, unit, pen.dashOffset(), c.dashes);
            c.dashPen = pen;
            c.builtDashes = true;
        }
        QPen solidPen = pen;
        solidPen.setStyle(Qt::SolidLine);
        painter.setPen(solidPen);
        if (!c.dashes.isEmpty()) painter.drawLines(c.dashes);
    }
    // Isolated samples are drawn as points with the curve's pen.
    if (!c.dots.isEmpty()) painter.drawPoints(c.dots.constData(), c.dots.size());
}

// ---------------------------------------------------------------- InfiniteLine

InfiniteLine::InfiniteLine(double pos, double angle, const QPen& pen, bool movable, QObject* parent)
    : Item(parent), value_(pos), angle_(angle), pen_(pen), movable_(movable) {
    pen_.setCosmetic(true);
}

// The line is vertical only when |angle| modulo 180 is exactly 90 (90, 270, -90). Every other
// angle is drawn and hit-tested as horizontal.
bool InfiniteLine::vertical() const { return std::fmod(std::fabs(angle_), 180.0) == 90.0; }

void InfiniteLine::setValue(double v) {
    // Setting an equal value emits nothing, which avoids repaints and positionChanged loops.
    if (v == value_) return;
    value_ = v;
    changed();
    emit positionChanged(this);
}

void InfiniteLine::setAngle(double degrees) {
    angle_ = degrees;
    changed();
}

void InfiniteLine::setMovable(bool movable) { movable_ = movable; }

void InfiniteLine::setPen(const QPen& pen) {
    pen_ = pen;
    pen_.setCosmetic(true);
    changed();
}

void InfiniteLine::paint(QPainter& painter) {
    if (!plotItem() || !std::isfinite(value_)) return;
    const ViewBox* vb = plotItem()->viewBox();
    const ViewBox::Transform t = vb->transform();
    const QRectF v = vb->sceneBoundingRect();
    painter.setPen(pen_);
    if (vertical()) {
        const double px = detail::insideEdge(t.toSceneX(value_), v.left(), v.right());
        // A line more than 16 px outside the view is not drawn.
        if (px < v.left() - 16 || px > v.right() + 16) return;
        painter.drawLine(QLineF(px, v.top(), px, v.bottom()));
    } else {
        const double py = detail::insideEdge(t.toSceneY(value_), v.top(), v.bottom());
        if (py < v.top() - 16 || py > v.bottom() + 16) return;
        painter.drawLine(QLineF(v.left(), py, v.right(), py));
    }
}

bool InfiniteLine::hitTest(const QPointF& s) const {
    // A line that is not movable never takes the pointer.
    if (!movable_ || !plotItem() || !std::isfinite(value_)) return false;
    const ViewBox* vb = plotItem()->viewBox();
    const ViewBox::Transform t = vb->transform();
    const QRectF v = vb->sceneBoundingRect();
    // The grab reach is at least 5 px and grows for wide pens: a 10 px pen gives 8 px.
    const double reach = std::max(5.0, pen_.widthF() / 2 + 3);
    if (vertical())
        return s.y() >= v.top() && s.y() <= v.bottom() && std::fabs(s.x() - t.toSceneX(value_)) <= reach;
    return s.x() >= v.left() && s.x() <= v.right() && std::fabs(s.y() - t.toSceneY(value_)) <= reach;
}

void InfiniteLine::dragStart(const QPointF& s) {
    const QPointF d = plotItem()->viewBox()->mapSceneToView(s);
    // The offset keeps the point where the line was grabbed, so the line does not jump to the
    // pointer when a drag starts.
    dragOffset_ = value_ - (vertical() ? d.x() : d.y());
    dragging_ = true;
}

void InfiniteLine::dragTo(const QPointF& s) {
    if (!plotItem()) return;
    const QPointF d = plotItem()->viewBox()->mapSceneToView(s);
    // Dragging goes through setValue, so positionChanged is emitted only when the value really
    // changes.
    setValue((vertical() ? d.x() : d.y()) + dragOffset_);
}

// ---------------------------------------------------------------- TextItem

TextItem::TextItem(const QString& text, const QColor& color, const QPointF& anchor, const QBrush& fill,
                   QObject* parent)
    : Item(parent), text_(text), color_(color), anchor_(anchor), fill_(fill) {}

void TextItem::setText(const QString& text) {
    text_ = text;
    changed();
}

void TextItem::setText(const QString& text, const QColor& color) {
    text_ = text;
    color_ = color;
    changed();
}

void TextItem::setColor(const QColor& color) {
    color_ = color;
    changed();
}

void TextItem::setAnchor(const QPointF& anchor) {
    anchor_ = anchor;
    changed();
}

void TextItem::setFill(const QBrush& fill) {
    fill_ = fill;
    changed();
}

void TextItem::setFont(const QFont& font) {
    font_ = font;
    changed();
}

void TextItem::setPos(const QPointF& pos) {
    pos_ = pos;
    changed();
}

namespace {
constexpr double kTextPad = 2.0;
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop;
}  // namespace

QRectF TextItem::sceneBoundingRect() const {
    const QFontMetricsF fm(font_);
    // Empty text still gets one line of height, so a filled box stays visible.
    const QSizeF textSize = text_.isEmpty() ? QSizeF(0, fm.height()) : fm.boundingRect(QRectF(), kTextFlags, text_).size();
    const QSizeF size(textSize.width() + 2 * kTextPad, textSize.height() + 2 * kTextPad);
    // pos_ is in view coordinates while the item belongs to a plot, and is used as scene
    // coordinates otherwise.
    const QPointF at = plotItem() ? plotItem()->viewBox()->mapViewToScene(pos_) : pos_;
    // The anchor is a fraction of the box: (0, 0) puts the top-left corner at pos, (1, 1) the
    // bottom-right corner, (0.5, 0.5) the centre.
    return QRectF(at - QPointF(anchor_.x() * size.width(), anchor_.y() * size.height()), size);
}

void TextItem::paint(QPainter& painter) {
    const QRectF box = sceneBoundingRect();
    // Only text that can show is handed to the painter, which cannot place
    // text at coordinates far outside the view.
    if (!std::isfinite(box.left()) || !std::isfinite(box.top())) return;
    // Text whose box misses the view, grown by 1 px, is not drawn.
    if (!box.intersects(plotItem()->viewBox()->sceneBoundingRect().adjusted(-1, -1, 1, 1))) return;
    if (fill_.style() != Qt::NoBrush) painter.fillRect(box, fill_);
    if (text_.isEmpty()) return;
    painter.setFont(font_);
    // An invalid colour falls back to black.
    painter.setPen(color_.isValid() ? color_ : QColor(Qt::black));
    painter.drawText(box.adjusted(kTextPad, kTextPad, -kTextPad, -kTextPad), kTextFlags, text_);
}

}  // namespace plotkit
