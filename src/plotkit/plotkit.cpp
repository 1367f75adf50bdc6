// Pens, the tick placement rule, the view box, the plot item and the widget.
#include "plotkit.h"

#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace plotkit {

// ---------------------------------------------------------------- pens

QPen mkPen(const QColor& color, Qt::PenStyle style, double width) {
    // A colour that is not valid falls back to black, so an unparsable name such as "notacolour"
    // still yields a usable pen.
    QPen pen(color.isValid() ? color : QColor(Qt::black));
    pen.setStyle(style);
    pen.setWidthF(width);
    // Cosmetic means the width stays in device pixels whatever transform the painter has, so
    // curves do not thicken when zoomed.
    pen.setCosmetic(true);
    return pen;
}

QPen mkPen(const QString& color, Qt::PenStyle style, double width) {
    return mkPen(QColor(color), style, width);
}

QPen mkPen(const char* color, Qt::PenStyle style, double width) {
    // The text is read as UTF-8 and then goes through the same QColor path as the QString
    // overload, with the same black fallback.
    return mkPen(QColor(QString::fromUtf8(color)), style, width);
}

QBrush mkBrush(int r, int g, int b, int a) {
    // Each channel is clamped into 0..255 rather than rejected, so mkBrush(300, -5, 10) gives
    // (255, 0, 10, 255).
    auto c = [](int v) { return std::clamp(v, 0, 255); };
    return QBrush(QColor(c(r), c(g), c(b), c(a)));
}

// ---------------------------------------------------------------- tick rule

namespace {

// Both ends are inclusive, so a tick exactly at either end of the visible range is drawn.
bool plainTickDrawn(double p, double pMin, double pMax) { return p >= pMin && p <= pMax; }

// The label is kept only if all four edges lie inside the axis rectangle; the orientation is not
// used, so a label poking out by a fraction of a pixel is dropped.
std::optional<QRectF> plainPlaceLabel(const QRectF& label, const QRectF& axis, Qt::Orientation) {
    if (label.left() >= axis.left() && label.right() <= axis.right() && label.top() >= axis.top() &&
        label.bottom() <= axis.bottom())
        return label;
    return std::nullopt;
}

const TickPlacementRule kPlainRule{&plainTickDrawn, &plainPlaceLabel};
// Starts at the plain rule; installTickPlacementRule relies on this starting value to detect
// whether anything has been installed yet.
std::atomic<const TickPlacementRule*> gRule{&kPlainRule};

}  // namespace

const TickPlacementRule& plainTickPlacementRule() { return kPlainRule; }

// Reads the pointer on every call, so axes laid out after an install see the new rule without
// being told.
const TickPlacementRule& tickPlacementRule() { return *gRule.load(); }

bool installTickPlacementRule(const TickPlacementRule* rule) {
    // An incomplete rule is refused before touching gRule, so a rule with a null function pointer
    // is never put in force.
    if (!rule || !rule->tickDrawn || !rule->placeLabel) return false;
    const TickPlacementRule* expected = &kPlainRule;
    // The exchange only succeeds while the plain rule is in force, so at most one custom rule is
    // ever put in force; on failure `expected` receives the rule currently in force.
    if (gRule.compare_exchange_strong(expected, rule)) return true;
    // A repeated install of the same rule counts as success; a different rule gets false and
    // leaves the current one in force.
    return expected == rule;
}

// ---------------------------------------------------------------- Item

Item::Item(QObject* parent) : QObject(parent) {}

// The item unlists itself so the plot never holds a dangling pointer, and the widget drops it as
// the drag target so further mouse moves do not call into a dead object.
Item::~Item() {
    if (plot_) plot_->items_.removeAll(this);
    if (plot_ && plot_->widget_) {
        if (plot_->widget_->dragItem_ == this) plot_->widget_->dragItem_ = nullptr;
        // The cached layer is invalidated only if this item was drawn into it; otherwise a plain
        // repaint removes it.
        plot_->widget_->markDirty(inLayer_);
    }
}

void Item::setZValue(double z) {
    // An unchanged z returns early, which avoids a needless repaint and a cache invalidation.
    if (z == z_) return;
    z_ = z;
    // A z change can reorder items and move them into or out of the cached layer, hence reorder =
    // true.
    if (plot_) plot_->itemChanged(this, true);
}

void Item::setVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    changed();
}

bool Item::hitTest(const QPointF&) const { return false; }
void Item::dragStart(const QPointF&) {}
void Item::dragTo(const QPointF&) {}

void Item::changed() {
    // An item not added to a plot has nothing to repaint.
    if (plot_) plot_->itemChanged(this, false);
}

// ---------------------------------------------------------------- ViewBox

ViewBox::ViewBox(PlotItem* plot) : QObject(plot), plot_(plot) {}

void ViewBox::setMouseEnabled(bool x, bool y) {
    // Only flags are stored; they are read at the next press or wheel event, so nothing is
    // repainted here.
    mouseX_ = x;
    mouseY_ = y;
}

namespace {

bool setRangePair(std::pair<double, double>& r, double lo, double hi, double padding) {
    // Returns whether the range changed. A NaN or infinite end leaves the range untouched.
    if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
    // Reversed ends are swapped, so setXRange(10, 0) stores {0, 10}.
    if (hi < lo) std::swap(lo, hi);
    // Padding widens both sides by a fraction of the span: lo 0, hi 10, padding 0.1 gives pad 1
    // and {-1, 11}. Zero, negative or NaN padding adds nothing.
    if (std::isfinite(padding) && padding > 0.0) {
        const double pad = (hi - lo) * padding;
        lo -= pad;
        hi += pad;
    }
    // Setting the same range reports no change, so callers emit no signal and skip the relayout.
    if (r.first == lo && r.second == hi) return false;
    r = {lo, hi};
    return true;
}

// A span that can be divided by: equal ends become a span of 1 around them.
std::pair<double, double> usable(std::pair<double, double> r) {
    // Equal ends, or a span that overflows to infinity, become a span of 1 starting half a unit
    // below the low end, e.g. {3, 3} becomes {2.5, 3.5}.
    if (r.second - r.first > 0.0 && std::isfinite(r.second - r.first)) return r;
    return {r.first - 0.5, r.first + 0.5};
}

}  // namespace

void ViewBox::setXRange(double lo, double hi, double padding) {
    // Layout and the rangeChanged signal happen only on a real change, so repeated pans that end
    // on the same range stay quiet.
    if (setRangePair(range_.x, lo, hi, padding)) {
        plot_->invalidateLayout();
        emit rangeChanged();
    }
}

void ViewBox::setYRange(double lo, double hi, double padding) {
    if (setRangePair(range_.y, lo, hi, padding)) {
        plot_->invalidateLayout();
        emit rangeChanged();
    }
}

QRectF ViewBox::sceneBoundingRect() const { return plot_->layout().view; }
double ViewBox::width() const { return plot_->layout().view.width(); }
double ViewBox::height() const { return plot_->layout().view.height(); }

// The x axis runs left to right from x0, and y is flipped so the top of the range sits at the top
// edge. Example: view left 50, width 200, x range {0, 10} gives sx 20, and x = 5 maps to 150.
ViewBox::Transform ViewBox::transform() const {
    const QRectF v = plot_->layout().view;
    const auto xr = usable(range_.x);
    const auto yr = usable(range_.y);
    Transform t;
    t.x0 = xr.first;
    t.left = v.left();
    t.sx = v.width() / (xr.second - xr.first);
    t.y1 = yr.second;
    t.top = v.top();
    // A zero-height view gives sy = 0; toDataY then returns y1 instead of dividing by zero.
    t.sy = v.height() / (yr.second - yr.first);
    return t;
}

QPointF ViewBox::mapViewToScene(const QPointF& p) const {
    const Transform t = transform();
    return {t.toSceneX(p.x()), t.toSceneY(p.y())};
}

QPointF ViewBox::mapSceneToView(const QPointF& s) const {
    const Transform t = transform();
    return {t.toDataX(s.x()), t.toDataY(s.y())};
}

QPointF ViewBox::mapToView(const QPointF& itemPos) const {
    // Item coordinates are relative to the view box's top-left corner, so they are shifted into
    // scene coordinates before the inverse mapping.
    return mapSceneToView(itemPos + plot_->layout().view.topLeft());
}

QPointF ViewBox::mapFromView(const QPointF& dataPos) const {
    return mapViewToScene(dataPos) - plot_->layout().view.topLeft();
}

// The widget is its own scene, so device and scene coordinates coincide.
QPointF ViewBox::mapViewToDevice(const QPointF& dataPos) const { return mapViewToScene(dataPos); }
QPointF ViewBox::mapDeviceToView(const QPointF& devicePos) const { return mapSceneToView(devicePos); }

// ---------------------------------------------------------------- PlotItem

namespace {
// The index order is shared by axes_ and Layout::axis, and layout() and paintBase rely on it: 0
// left, 1 bottom, 2 right, 3 top.
const char* const kAxisNames[4] = {"left", "bottom", "right", "top"};
}

PlotItem::PlotItem(PlotWidget* widget) : QObject(widget), widget_(widget), viewBox_(new ViewBox(this)) {
    for (int i = 0; i < 4; ++i) axes_[i] = new AxisItem(QString::fromLatin1(kAxisNames[i]), this);
}

PlotItem::~PlotItem() {
    // The items are still QObject children and are deleted after this body runs; clearing plot_
    // first makes their destructors skip this plot and its widget.
    for (Item* item : items_) item->plot_ = nullptr;
    items_.clear();
    widget_ = nullptr;
}

AxisItem* PlotItem::getAxis(const QString& name) const {
    // The match is exact and case-sensitive, so "Left" returns nullptr.
    for (int i = 0; i < 4; ++i)
        if (name == QLatin1String(kAxisNames[i])) return axes_[i];
    return nullptr;
}

void PlotItem::setMenuEnabled(bool enabled) { menuEnabled_ = enabled; }

void PlotItem::setContentsMargins(double left, double top, double right, double bottom) {
    margins_ = QMarginsF(left, top, right, bottom);
    invalidateLayout();
}

void PlotItem::showGrid(bool x, bool y, double alpha) {
    gridX_ = x;
    gridY_ = y;
    // A NaN or infinite alpha becomes 0 before clamping; 1.5 becomes 1.
    gridAlpha_ = std::clamp(std::isfinite(alpha) ? alpha : 0.0, 0.0, 1.0);
    if (widget_) widget_->markDirty(true);
}

void PlotItem::addItem(Item* item) {
    // Adding an item to the plot it already belongs to does nothing; an item in another plot is
    // removed from it first.
    if (!item || item->plot_ == this) return;
    if (item->plot_) item->plot_->removeItem(item);
    item->plot_ = this;
    // A growing insertion counter breaks z ties, so at equal z a later-added item draws above an
    // earlier one.
    item->order_ = nextOrder_++;
    // Reparenting makes the plot own the item and delete it with itself.
    item->setParent(this);
    items_.push_back(item);
    itemChanged(item, true);
}

void PlotItem::removeItem(Item* item) {
    if (!item || item->plot_ != this) return;
    items_.removeAll(item);
    item->plot_ = nullptr;
    // The QObject parent is cleared, so ownership goes back to the caller.
    item->setParent(nullptr);
    if (widget_) {
        if (widget_->dragItem_ == item) widget_->dragItem_ = nullptr;
        widget_->markDirty(item->inLayer_);
    }
    // Reset so that a later addItem starts outside the cached layer until the next paint decides.
    item->inLayer_ = false;
}

PlotCurve* PlotItem::plot(const QVector<double>& x, const QVector<double>& y, const QPen& pen) {
    auto* curve = new PlotCurve(x, y, pen);
    addItem(curve);
    return curve;
}

PlotScene* PlotItem::scene() const { return widget_ ? widget_->scene() : nullptr; }

QRectF PlotItem::sceneBoundingRect() const { return layout().plot; }

void PlotItem::invalidateLayout() {
    // Only a flag is set; the geometry is recomputed lazily at the next layout() call.
    layoutValid_ = false;
    if (widget_) widget_->markDirty(true);
}

void PlotItem::itemChanged(Item* item, bool reorder) {
    if (!widget_) return;
    // Curves and whatever sits in the cached layer need the layer redrawn; a
    // change of order can move items in or out of it.
    widget_->markDirty(reorder || item->inLayer_ || item->isCurve());
}

const PlotItem::Layout& PlotItem::layout() const {
    const QSizeF size = widget_ ? QSizeF(widget_->size()) : QSizeF();
    // The cache is also keyed by widget size, so a resize recomputes the geometry even without
    // invalidateLayout. With no widget the size is empty.
    if (layoutValid_ && size == layout_.size) return layout_;
    Layout l;
    l.size = size;
    QRectF plot(0, 0, size.width(), size.height());
    plot = plot.marginsRemoved(margins_);
    // Margins larger than the widget clamp the plot to zero size instead of a negative one.
    if (plot.width() < 0) plot.setWidth(0);
    if (plot.height() < 0) plot.setHeight(0);
    l.plot = plot;
    auto thick = [&](int i) {
        const AxisItem* a = axes_[i];
        // A hidden axis takes no space, and its thickness depends on the length it runs along,
        // because its ticks do.
        if (!a->visible_) return 0.0;
        const double length = a->orientation() == Qt::Horizontal ? plot.width() : plot.height();
        return a->thickness(length);
    };
    const double leftW = thick(0), bottomH = thick(1), rightW = thick(2), topH = thick(3);
    QRectF view(plot.left() + leftW, plot.top() + topH, plot.width() - leftW - rightW,
                plot.height() - topH - bottomH);
    if (view.width() < 0) view.setWidth(0);
    if (view.height() < 0) view.setHeight(0);
    l.view = view;
    // Vertical axes span the view's height and horizontal ones its width, so the four corner
    // squares belong to no axis.
    l.axis[0] = QRectF(plot.left(), view.top(), leftW, view.height());
    l.axis[1] = QRectF(view.left(), view.bottom(), view.width(), bottomH);
    l.axis[2] = QRectF(view.right(), view.top(), rightW, view.height());
    l.axis[3] = QRectF(view.left(), plot.top(), view.width(), topH);
    layout_ = l;
    layoutValid_ = true;
    return layout_;
}

QVector<Item*> PlotItem::sortedItems() const {
    QVector<Item*> sorted = items_;
    // Lower z sorts first and is therefore painted first, beneath the rest; equal z falls back to
    // insertion order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Item* a, const Item* b) {
        if (a->zValue() != b->zValue()) return a->zValue() < b->zValue();
        return a->order_ < b->order_;
    });
    return sorted;
}

void PlotItem::paintItems(QPainter& painter, const QVector<Item*>& items) const {
    if (items.isEmpty()) return;
    // One extra pixel right and below, so that lines exactly on the far ends
    // of the range stay visible.
    const QRectF clip = layout().view.adjusted(0, 0, 1, 1);
    painter.save();
    painter.setClipRect(clip);
    // Antialiasing is forced off for items whatever the caller's painter had; save/restore puts
    // the caller's settings back.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (Item* item : items)
        if (item->isVisible()) item->paint(painter);
    painter.restore();
}

void PlotItem::paintBase(QPainter& painter) const {
    for (int i = 0; i < 4; ++i) {
        // Left and right (0, 2) carry y ticks and so follow gridY_; bottom and top follow gridX_.
        const bool grid = (i == 0 || i == 2) ? gridY_ : gridX_;
        if (grid && axes_[i]->visible_) axes_[i]->paintGrid(painter, gridAlpha_);
    }
}

void PlotItem::paintAxes(QPainter& painter) const {
    for (const AxisItem* a : axes_)
        if (a->visible_) a->paint(painter);
}

void PlotItem::paint(QPainter& painter) {
    // The grid goes under the items and the axes over them, the same order paintEvent uses for the
    // cached layer.
    paintBase(painter);
    paintItems(painter, sortedItems());
    paintAxes(painter);
}

// ---------------------------------------------------------------- PlotScene

PlotScene::PlotScene(PlotWidget* widget) : QObject(widget), widget_(widget) {}

// widget_ must outlive the scene; the rect follows the widget's current size.
QRectF PlotScene::sceneRect() const { return QRectF(QPointF(0, 0), QSizeF(widget_->size())); }

// ---------------------------------------------------------------- PlotWidget

struct PlotWidget::Frame {
    QImage image;
    bool valid = false;
};

PlotWidget::PlotWidget(QWidget* parent)
    : QWidget(parent), plotItem_(new PlotItem(this)), scene_(new PlotScene(this)), frame_(new Frame) {
    // paintEvent covers the whole widget with the cached image, so Qt need not erase the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

PlotWidget::~PlotWidget() {
    dragItem_ = nullptr;
    delete plotItem_;  // its items first, while the widget is still whole
    plotItem_ = nullptr;
}

PlotCurve* PlotWidget::plot(const QVector<double>& x, const QVector<double>& y, const QPen& pen) {
    return plotItem_->plot(x, y, pen);
}

void PlotWidget::setBackground(const QColor& color) {
    background_ = color;
    markDirty(true);
}

void PlotWidget::markDirty(bool layer) {
    // A change with layer = false only schedules a repaint; the cached image is reused and only
    // the items drawn on top at each paint are painted again.
    if (layer && frame_) frame_->valid = false;
    update();
}

void PlotWidget::render(QPainter& painter) {
    painter.save();
    // Fills the full widget area with the background and draws through PlotItem::paint, bypassing
    // the cached frame.
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size())), background_);
    plotItem_->paint(painter);
    painter.restore();
}

QImage PlotWidget::renderToImage() {
    // Sized in logical pixels with no device pixel ratio, unlike the on-screen cache.
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    render(painter);
    return image;
}

void PlotWidget::paintEvent(QPaintEvent*) {
    const QVector<Item*> sorted = plotItem_->sortedItems();
    // The cached layer holds everything up to the first item that is not a
    // curve; the rest is drawn on top at every paint.
    int split = 0;
    while (split < sorted.size() && sorted[split]->isCurve()) ++split;
    // Only a leading run of curves is cached: with z-sorted [curveA, text, curveB] the split is 1,
    // so curveB is repainted each time to stay above the text. inLayer_ records this for later
    // change handling.
    for (int i = 0; i < sorted.size(); ++i) sorted[i]->inLayer_ = i < split;

    const qreal dpr = devicePixelRatioF();
    // Physical pixel size, e.g. 400x300 logical at ratio 2 gives 800x600.
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (!frame_->valid || frame_->image.size() != pixels) {
        // The image is reallocated only when the pixel size changes; an invalid cache reuses the
        // buffer.
        if (frame_->image.size() != pixels) frame_->image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set, the painter below works in logical coordinates at full resolution.
        frame_->image.setDevicePixelRatio(dpr);
        QPainter p(&frame_->image);
        p.fillRect(QRectF(QPointF(0, 0), QSizeF(size())), background_);
        plotItem_->paintBase(p);
        plotItem_->paintItems(p, sorted.mid(0, split));
        plotItem_->paintAxes(p);
        frame_->valid = true;
        ++layerRenders_;
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), frame_->image);
    // Non-curve items and any curves above them are painted over the cached image on every paint.
    plotItem_->paintItems(painter, sorted.mid(split));
}

void PlotWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The resize already changes the size key in layout(); this also invalidates the cached layer
    // and schedules a repaint.
    plotItem_->invalidateLayout();
}

void PlotWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPointF pos = mapToScene(event->pos());
    const QVector<Item*> sorted = plotItem_->sortedItems();
    // Walks from the top of the z order, so the item drawn uppermost gets the press.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        if ((*it)->isVisible() && (*it)->hitTest(pos)) {
            dragItem_ = *it;
            dragItem_->dragStart(pos);
            event->accept();
            return;
        }
    }
    ViewBox* vb = plotItem_->viewBox();
    // Panning starts only inside the view box and when at least one axis accepts the mouse.
    if ((vb->mouseEnabledX() || vb->mouseEnabledY()) && vb->sceneBoundingRect().contains(pos)) {
        panning_ = true;
        panLast_ = pos;
        event->accept();
        return;
    }
    event->ignore();
}

void PlotWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = mapToScene(event->pos());
    if (dragItem_) {
        dragItem_->dragTo(pos);
        event->accept();
        return;
    }
    if (panning_) {
        ViewBox* vb = plotItem_->viewBox();
        // Both points use the range as it stands before this move, so the data point under the
        // cursor follows it. Example: x range {0, 10}, cursor moves from data 4 to 5, giving {-1,
        // 9}.
        const QPointF a = vb->mapSceneToView(panLast_);
        const QPointF b = vb->mapSceneToView(pos);
        const ViewRange r = vb->viewRange();
        if (vb->mouseEnabledX()) vb->setXRange(r.x.first - (b.x() - a.x()), r.x.second - (b.x() - a.x()));
        if (vb->mouseEnabledY()) vb->setYRange(r.y.first - (b.y() - a.y()), r.y.second - (b.y() - a.y()));
        panLast_ = pos;
        event->accept();
        return;
    }
    event->ignore();
}

void PlotWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (dragItem_) {
        // The line's dragging flag is cleared here, which is why PlotWidget is its friend.
        if (auto* line = qobject_cast<InfiniteLine*>(dragItem_)) line->dragging_ = false;
        dragItem_ = nullptr;
    }
    panning_ = false;
    // The event is ignored even after a drag or pan has ended.
    event->ignore();
}

void PlotWidget::wheelEvent(QWheelEvent* event) {
    const QPoint angle = event->angleDelta();
    // Vertical unless only the horizontal delta is non-zero; an all-zero delta counts as vertical.
    const bool vertical = angle.y() != 0 || angle.x() == 0;
    const QPointF pos = event->position();
    if (scene_->wheelHandler()) {
        SceneWheelEvent se(pos, vertical ? angle.y() : angle.x(), vertical ? Qt::Vertical : Qt::Horizontal,
                           event->modifiers());
        // The handler replaces zooming entirely and decides acceptance itself.
        scene_->wheelHandler()(&se);
        event->setAccepted(se.isAccepted());
        return;
    }
    ViewBox* vb = plotItem_->viewBox();
    if (!vb->sceneBoundingRect().contains(pos) || !(vb->mouseEnabledX() || vb->mouseEnabledY())) {
        event->ignore();
        return;
    }
    // One notch up (120) gives 0.999^120, about 0.887, which zooms in; a negative delta zooms out.
    const double factor = std::pow(0.999, vertical ? angle.y() : angle.x());
    const QPointF c = vb->mapSceneToView(pos);
    const ViewRange r = vb->viewRange();
    if (vb->mouseEnabledX())
        vb->setXRange(c.x() + (r.x.first - c.x()) * factor, c.x() + (r.x.second - c.x()) * factor);
    if (vb->mouseEnabledY())
        vb->setYRange(c.y() + (r.y.first - c.y()) * factor, c.y() + (r.y.second - c.y()) * factor);
    event->accept();
}

// Passes straight to QWidget; a drag or pan in progress continues past the edge until release.
void PlotWidget::leaveEvent(QEvent* event) { QWidget::leaveEvent(event); }

}  // namespace plotkit
