#pragma once
// plotkit: a small 2-D plotting component on QPainter.
//
// A PlotWidget is a plain QWidget; its own coordinates play the role of
// "scene" coordinates (the scene of a widget is the widget itself, its
// viewport is the widget too). It shows one PlotItem: a data area (ViewBox)
// framed by four axes "left", "bottom", "right" and "top", of which only the
// left and the bottom axes are shown. Items (curves, infinite lines, text)
// live in data coordinates of the view box and are clipped to it.
//
// Geometry is a pure function of the widget's size and the settings, so every
// mapping works before the widget is ever shown. A range with equal ends is
// accepted: the mappings then use a span of 1 centred on that value.
//
// Drawing: curves are decimated per pixel column (first, min, max and last
// sample of each column), a NaN y value breaks the line, solid pens are drawn
// as separate segments, all pens are cosmetic and antialiasing is off. The
// widget keeps the rendered curve layer and redraws it only after a change.

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QObject>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVector>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QImage;
class QPainter;
class QWheelEvent;

namespace plotkit {

class PlotItem;
class PlotWidget;

// ---------------------------------------------------------------- pens

// A cosmetic pen (its width stays in pixels at any zoom). The colour is a
// "#rrggbb" text or a colour name ("black", "white", "red", ...); a text Qt
// cannot parse gives black.
QPen mkPen(const QString& color, Qt::PenStyle style = Qt::SolidLine, double width = 1.0);
QPen mkPen(const char* color, Qt::PenStyle style = Qt::SolidLine, double width = 1.0);
QPen mkPen(const QColor& color, Qt::PenStyle style = Qt::SolidLine, double width = 1.0);
// A solid brush; each channel 0..255.
QBrush mkBrush(int r, int g, int b, int a = 255);

// ---------------------------------------------------------------- tick rule

// Process-wide rule that every axis consults when it lays out its ticks:
// which tick positions are drawn and where (whether) a tick label is drawn.
// Positions and rectangles are in scene coordinates (logical pixels).
struct TickPlacementRule {
    // true when a tick at position p along the axis is drawn; pMin <= pMax
    // are the positions of the two ends of the visible range.
    bool (*tickDrawn)(double p, double pMin, double pMax);
    // Where the label is drawn, or nullopt to leave it out. `label` is the
    // rectangle the axis gives the label (centred on a horizontal axis's
    // tick, beside a vertical axis's tick), `axis` is the axis's rectangle.
    std::optional<QRectF> (*placeLabel)(const QRectF& label, const QRectF& axis,
                                        Qt::Orientation orientation);
};

// The component's own rule: a tick is drawn when pMin <= p <= pMax; a label
// is drawn only when it lies wholly inside the axis's rectangle.
const TickPlacementRule& plainTickPlacementRule();
// The rule currently in force (the plain one until another is installed).
const TickPlacementRule& tickPlacementRule();
// Puts `rule` in force for every axis, laid out from now on, for the rest of
// the process. Returns false and changes nothing when `rule` is null or
// incomplete, or when a different rule is already in force. Installing the
// rule that is already in force returns true.
bool installTickPlacementRule(const TickPlacementRule* rule);

// ---------------------------------------------------------------- items

// Base of everything drawn inside the view box. Items belong to the plot
// once added (Qt parent = the PlotItem).
class Item : public QObject {
    Q_OBJECT
public:
    explicit Item(QObject* parent = nullptr);
    ~Item() override;

    double zValue() const { return z_; }
    void setZValue(double z);            // higher is drawn on top
    bool isVisible() const { return visible_; }
    void setVisible(bool visible);
    void show() { setVisible(true); }
    void hide() { setVisible(false); }
    PlotItem* plotItem() const { return plot_; }

protected:
    friend class PlotItem;
    friend class PlotWidget;
    // Draws the item; the painter is clipped to the view box.
    virtual void paint(QPainter& painter) = 0;
    // Movable items: whether a press at `scenePos` grabs the item, and the
    // drag that follows (scene positions).
    virtual bool hitTest(const QPointF& scenePos) const;
    virtual void dragStart(const QPointF& scenePos);
    virtual void dragTo(const QPointF& scenePos);
    // Curves are cached in a layer below the other items.
    virtual bool isCurve() const { return false; }
    // Call after any change that alters what the item draws.
    void changed();

private:
    PlotItem* plot_ = nullptr;
    double z_ = 0.0;
    bool visible_ = true;
    std::uint64_t order_ = 0;  // insertion order, breaks z ties
    bool inLayer_ = false;     // drawn into the widget's cached layer
};

// A curve through (x, y) samples. A NaN y value is a missing sample: it has no
// point of its own and the line is broken there (never bridged). x should be
// ascending for the fast path; other orders are drawn correctly but slower.
class PlotCurve : public Item {
    Q_OBJECT
public:
    explicit PlotCurve(QObject* parent = nullptr);
    PlotCurve(const QVector<double>& x, const QVector<double>& y, const QPen& pen = mkPen("white"),
              QObject* parent = nullptr);

    // Replaces the data; the shorter length wins when x and y differ.
    // Empty arrays clear the curve. The arrays are shared, not copied.
    void setData(const QVector<double>& x, const QVector<double>& y);
    void clear();
    const QVector<double>& xData() const { return x_; }
    const QVector<double>& yData() const { return y_; }
    void setPen(const QPen& pen);
    QPen pen() const { return pen_; }

    // Revision of the data: grows with every setData/clear.
    std::uint64_t dataRevision() const { return revision_; }

protected:
    void paint(QPainter& painter) override;
    bool isCurve() const override { return true; }

private:
    QVector<double> x_;
    QVector<double> y_;
    QPen pen_;
    bool ascending_ = true;
    std::uint64_t revision_ = 0;
    // decimated path, kept while data and mapping are unchanged
    struct Cache;
    std::shared_ptr<Cache> cache_;
};

// An infinite straight line at `value` (x for a vertical line, angle 90; y for
// a horizontal one, angle 0). A movable line is dragged with the left button
// along its value axis.
class InfiniteLine : public Item {
    Q_OBJECT
public:
    explicit InfiniteLine(double pos = 0.0, double angle = 90.0, const QPen& pen = mkPen("yellow"),
                          bool movable = false, QObject* parent = nullptr);

    double value() const { return value_; }
    void setValue(double v);  // emits positionChanged when the value changes
    void setPos(double v) { setValue(v); }
    double angle() const { return angle_; }
    void setAngle(double degrees);  // 90 vertical, anything else horizontal
    bool isMovable() const { return movable_; }
    void setMovable(bool movable);
    void setPen(const QPen& pen);
    QPen pen() const { return pen_; }
    bool isDragging() const { return dragging_; }

signals:
    // On every change of position, by a drag or by setValue.
    void positionChanged(plotkit::InfiniteLine* line);

protected:
    void paint(QPainter& painter) override;
    bool hitTest(const QPointF& scenePos) const override;
    void dragStart(const QPointF& scenePos) override;
    void dragTo(const QPointF& scenePos) override;

private:
    bool vertical() const;
    double value_;
    double angle_;
    QPen pen_;
    bool movable_;
    bool dragging_ = false;
    double dragOffset_ = 0.0;
    friend class PlotWidget;
};

// Text at a point in data coordinates, drawn at a fixed pixel size. The anchor
// is the fraction of the text's own box that sits at the position: (0, 0) the
// top-left corner, (0, 1) the bottom-left, (0.5, 0.5) the centre.
class TextItem : public Item {
    Q_OBJECT
public:
    explicit TextItem(const QString& text = QString(), const QColor& color = QColor(Qt::black),
                      const QPointF& anchor = QPointF(0, 0), const QBrush& fill = QBrush(),
                      QObject* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    void setText(const QString& text, const QColor& color);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    QPointF anchor() const { return anchor_; }
    void setAnchor(const QPointF& anchor);
    QBrush fill() const { return fill_; }
    void setFill(const QBrush& fill);
    QFont font() const { return font_; }
    void setFont(const QFont& font);
    QPointF pos() const { return pos_; }  // data coordinates
    void setPos(const QPointF& pos);
    void setPos(double x, double y) { setPos(QPointF(x, y)); }

    // The box the text is drawn in, in scene coordinates.
    QRectF sceneBoundingRect() const;

protected:
    void paint(QPainter& painter) override;

private:
    QString text_;
    QColor color_;
    QPointF anchor_;
    QBrush fill_;
    QFont font_;
    QPointF pos_;
};

// ---------------------------------------------------------------- view box

struct ViewRange {
    std::pair<double, double> x;
    std::pair<double, double> y;
};

// The data area: maps data coordinates to scene (= widget pixel) coordinates.
class ViewBox : public QObject {
    Q_OBJECT
public:
    explicit ViewBox(PlotItem* plot);

    // Mouse panning (drag) and zooming (wheel) per axis; both on by default.
    void setMouseEnabled(bool x, bool y);
    bool mouseEnabledX() const { return mouseX_; }
    bool mouseEnabledY() const { return mouseY_; }

    // Ranges are kept in ascending order; a non-finite end leaves the range
    // unchanged. `padding` is a fraction of the span added on both sides.
    void setXRange(double lo, double hi, double padding = 0.0);
    void setYRange(double lo, double hi, double padding = 0.0);
    ViewRange viewRange() const { return range_; }

    double width() const;   // pixels
    double height() const;  // pixels
    QRectF sceneBoundingRect() const;

    QPointF mapSceneToView(const QPointF& scenePos) const;
    QPointF mapToView(const QPointF& itemPos) const;  // item coords: (0, 0) = top-left of the box
    QPointF mapViewToScene(const QPointF& dataPos) const;
    QPointF mapFromView(const QPointF& dataPos) const;  // data -> item coords
    QPointF mapViewToDevice(const QPointF& dataPos) const;  // data -> widget pixels
    QPointF mapDeviceToView(const QPointF& devicePos) const;

    // The mapping in use. A zero span is replaced by a span of 1 centred on
    // the value, so nothing is ever divided by zero.
    struct Transform {
        double x0 = 0.0, sx = 0.0, left = 0.0;  // scene x = left + (x - x0) * sx
        double y1 = 0.0, sy = 0.0, top = 0.0;   // scene y = top + (y1 - y) * sy
        double toSceneX(double x) const { return left + (x - x0) * sx; }
        double toSceneY(double y) const { return top + (y1 - y) * sy; }
        double toDataX(double s) const { return sx != 0.0 ? x0 + (s - left) / sx : x0; }
        double toDataY(double s) const { return sy != 0.0 ? y1 - (s - top) / sy : y1; }
    };
    Transform transform() const;

signals:
    void rangeChanged();

private:
    friend class PlotItem;
    friend class PlotWidget;
    PlotItem* plot_;
    ViewRange range_{{0.0, 1.0}, {0.0, 1.0}};
    bool mouseX_ = true;
    bool mouseY_ = true;
};

// ---------------------------------------------------------------- axes

struct Tick {
    double value;
    QString text;  // may hold line breaks
};
using TickLevel = QVector<Tick>;

class AxisItem : public QObject {
    Q_OBJECT
public:
    AxisItem(const QString& name, PlotItem* plot);

    QString name() const { return name_; }
    Qt::Orientation orientation() const;  // horizontal for "bottom"/"top"

    bool isVisible() const { return visible_; }
    void setVisible(bool visible);
    void show() { setVisible(true); }
    void hide() { setVisible(false); }

    void setTickFont(const QFont& font);
    QFont tickFont() const { return font_; }
    // Let the space for labels grow when wider (or taller) labels appear.
    void setAutoExpandTextSpace(bool on);
    bool autoExpandTextSpace() const { return autoExpand_; }
    // Whether the axis line stops at the first/last tick (off: full length).
    void setStopAxisAtTick(bool atMin, bool atMax);
    // Show or hide the tick values; tick marks and grid lines stay.
    void setShowValues(bool show);
    bool showValues() const { return showValues_; }
    // Fixed size across the axis (height of a horizontal axis, width of a
    // vertical one); a negative value returns to the automatic size.
    void setFixedHeight(double px);
    void setFixedWidth(double px);
    double height() const;
    double width() const;

    // Explicit ticks: levels[0] the major ticks, levels[1] the minor ones.
    // An empty list returns to automatic ticks.
    void setTicks(const QVector<TickLevel>& levels);
    QVector<TickLevel> ticks() const { return ticks_; }

    void setPen(const QPen& pen);  // axis line and tick marks
    QPen pen() const { return pen_; }
    void setTextPen(const QPen& pen);  // labels
    QPen textPen() const { return textPen_; }

    // The axis's rectangle in scene coordinates (empty while hidden).
    QRectF sceneBoundingRect() const;

    // The ticks as the axis draws them now, after the tick placement rule.
    struct DrawnTick {
        double value;
        double pos;       // scene coordinate along the axis
        int level;        // 0 major, 1 minor, ...
        QString text;
        QRectF labelRect; // where the label is drawn (valid when labelShown)
        bool labelShown;
    };
    QVector<DrawnTick> layoutTicks() const;

private:
    friend class PlotItem;
    QVector<TickLevel> effectiveTicks(double lengthPx) const;
    double textExtent(double length) const;  // space the labels need across the axis
    double thickness(double length) const;   // size across the axis
    void paint(QPainter& painter) const;
    void paintGrid(QPainter& painter, double opacity) const;
    QRectF labelRectFor(const Tick& t, double pos) const;

    QString name_;
    PlotItem* plot_;
    bool visible_;
    QFont font_;
    bool autoExpand_ = false;
    bool stopAtMin_ = false;
    bool stopAtMax_ = false;
    bool showValues_ = true;
    double fixedSize_ = -1.0;
    mutable double grownTextSpace_ = 0.0;
    QVector<TickLevel> ticks_;
    QPen pen_;
    QPen textPen_;
};

// ---------------------------------------------------------------- plot item

class PlotScene;

class PlotItem : public QObject {
    Q_OBJECT
public:
    explicit PlotItem(PlotWidget* widget);
    ~PlotItem() override;

    ViewBox* getViewBox() const { return viewBox_; }
    ViewBox* viewBox() const { return viewBox_; }
    // "left", "bottom", "right" or "top"; nullptr for any other name.
    AxisItem* getAxis(const QString& name) const;

    // This component shows no menus of its own; the flags are kept for
    // callers that switch them off.
    void setMenuEnabled(bool enabled);
    bool menuEnabled() const { return menuEnabled_; }
    void removeControlMenu() { controlMenu_ = false; }
    bool hasControlMenu() const { return controlMenu_; }
    void hideButtons() { buttons_ = false; }
    bool buttonsVisible() const { return buttons_; }

    // Space in pixels between the widget's edges and the plot (axes included).
    void setContentsMargins(double left, double top, double right, double bottom);
    QMarginsF contentsMargins() const { return margins_; }

    // Grid lines across the view box at the major ticks, at `alpha` (0..1).
    void showGrid(bool x, bool y, double alpha = 0.3);

    void setXRange(double lo, double hi, double padding = 0.0) { viewBox_->setXRange(lo, hi, padding); }
    void setYRange(double lo, double hi, double padding = 0.0) { viewBox_->setYRange(lo, hi, padding); }
    ViewRange viewRange() const { return viewBox_->viewRange(); }

    void addItem(Item* item);
    void removeItem(Item* item);  // the caller owns the item again
    QVector<Item*> items() const { return items_; }
    PlotCurve* plot(const QVector<double>& x = {}, const QVector<double>& y = {},
                    const QPen& pen = mkPen("white"));

    PlotScene* scene() const;
    PlotWidget* widget() const { return widget_; }
    // The plot item (axes and view box together) in scene coordinates.
    QRectF sceneBoundingRect() const;
    QRectF boundingRect() const { return sceneBoundingRect(); }

    // Draws the whole plot (background excluded) at the current geometry.
    void paint(QPainter& painter);

private:
    friend class ViewBox;
    friend class AxisItem;
    friend class Item;
    friend class PlotWidget;
    struct Layout {
        QSizeF size;
        QRectF plot;
        QRectF view;
        QRectF axis[4];  // left, bottom, right, top
    };
    const Layout& layout() const;
    void invalidateLayout();
    void itemChanged(Item* item, bool reorder);
    QVector<Item*> sortedItems() const;
    void paintBase(QPainter& painter) const;  // grid
    void paintItems(QPainter& painter, const QVector<Item*>& items) const;
    void paintAxes(QPainter& painter) const;

    PlotWidget* widget_;
    ViewBox* viewBox_;
    AxisItem* axes_[4];
    QVector<Item*> items_;
    std::uint64_t nextOrder_ = 0;
    QMarginsF margins_;
    bool gridX_ = false;
    bool gridY_ = false;
    double gridAlpha_ = 0.3;
    bool menuEnabled_ = true;
    bool controlMenu_ = true;
    bool buttons_ = true;
    mutable Layout layout_;
    mutable bool layoutValid_ = false;
};

// ---------------------------------------------------------------- scene

// A wheel event in scene coordinates, handed to a scene's wheel handler.
class SceneWheelEvent {
public:
    SceneWheelEvent(const QPointF& scenePos, int delta, Qt::Orientation orientation,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
        : pos_(scenePos), delta_(delta), orientation_(orientation), modifiers_(modifiers) {}
    QPointF scenePos() const { return pos_; }
    int delta() const { return delta_; }  // eighths of a degree, 120 per notch
    Qt::Orientation orientation() const { return orientation_; }
    Qt::KeyboardModifiers modifiers() const { return modifiers_; }
    void accept() { accepted_ = true; }
    void ignore() { accepted_ = false; }
    bool isAccepted() const { return accepted_; }
    void setAccepted(bool a) { accepted_ = a; }

private:
    QPointF pos_;
    int delta_;
    Qt::Orientation orientation_;
    Qt::KeyboardModifiers modifiers_;
    bool accepted_ = true;
};

// The scene of a PlotWidget: the widget's own coordinate space. A wheel
// handler, when set, receives every wheel event over the widget in place of
// the plot's own wheel handling (zooming).
class PlotScene : public QObject {
    Q_OBJECT
public:
    using WheelHandler = std::function<void(SceneWheelEvent*)>;
    explicit PlotScene(PlotWidget* widget);
    void setWheelHandler(WheelHandler handler) { wheelHandler_ = std::move(handler); }
    const WheelHandler& wheelHandler() const { return wheelHandler_; }
    QRectF sceneRect() const;
    PlotWidget* widget() const { return widget_; }

private:
    PlotWidget* widget_;
    WheelHandler wheelHandler_;
};

// ---------------------------------------------------------------- widget

class PlotWidget : public QWidget {
    Q_OBJECT
public:
    explicit PlotWidget(QWidget* parent = nullptr);
    ~PlotWidget() override;

    PlotItem* getPlotItem() const { return plotItem_; }
    PlotItem* plotItem() const { return plotItem_; }
    ViewBox* getViewBox() const { return plotItem_->viewBox(); }
    PlotScene* scene() const { return scene_; }
    // The widget is its own viewport; scene coordinates are widget coordinates.
    QWidget* viewport() { return this; }
    QPointF mapToScene(const QPoint& viewportPos) const { return QPointF(viewportPos); }
    QPoint mapFromScene(const QPointF& scenePos) const { return scenePos.toPoint(); }

    // Makes a curve from x and y, adds it and returns it.
    PlotCurve* plot(const QVector<double>& x = {}, const QVector<double>& y = {},
                    const QPen& pen = mkPen("white"));
    void addItem(Item* item) { plotItem_->addItem(item); }
    void removeItem(Item* item) { plotItem_->removeItem(item); }

    void setBackground(const QColor& color);
    QColor background() const { return background_; }

    // Draws the whole plot at the widget's current size into `painter`
    // (no cached layer is used). For images, printing and benchmarks.
    void render(QPainter& painter);
    QImage renderToImage();

    // Times the curve layer was rendered (for tests of "redraw only on change").
    std::uint64_t layerRenderCount() const { return layerRenders_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    friend class PlotItem;
    friend class Item;
    void markDirty(bool layer);

    PlotItem* plotItem_;
    PlotScene* scene_;
    QColor background_{Qt::black};
    // cached rendering of background, grid, axes and the curve layer
    struct Frame;
    std::unique_ptr<Frame> frame_;
    std::uint64_t layerRenders_ = 0;
    // mouse interaction
    Item* dragItem_ = nullptr;
    bool panning_ = false;
    QPointF panLast_;
};

// ---------------------------------------------------------------- decimation

// A decimated path: points in scene coordinates, split into runs (a run is a
// connected stretch between NaN gaps). Run r spans points
// [runStarts[r], runStarts[r+1]) (the last one up to points.size()).
struct DecimatedPath {
    QVector<QPointF> points;
    QVector<int> runStarts;
    QVector<int> sourceIndex;  // sample index of each point
    void clear() { points.clear(); runStarts.clear(); sourceIndex.clear(); }
};

// Decimates the samples (x[i], y[i]), i < n, mapped by `t`, per pixel column
// (floor of the scene x): in each column every stretch of consecutive finite
// samples keeps its first, min, max and last sample (min and max in their
// order). A NaN ends the run; a NaN or infinite x drops its sample the same
// way. With ascending x only the samples within [xMin, xMax] and one beyond
// each end are visited.
void decimate(const double* x, const double* y, std::size_t n, const ViewBox::Transform& t,
              double xMin, double xMax, bool ascending, DecimatedPath& out);

}  // namespace plotkit
