/*
 * Checks the plotkit widgets almost entirely without showing a window. It covers how the plot item
 * and view box lay themselves out as the widget resizes, and the mappings between data, scene,
 * device and item coordinates. It also tests the pen makers and the `decimate` routine, which
 * reduces samples to a few points per pixel column and splits them into runs at NaN. Curve, cursor
 * and text items, axis tick layout and a cached curve-layer render counter are covered too. Most
 * rendering checks compare `renderToImage` pixels against a white background or against the same
 * data drawn directly with QPainter. The `mouse`/`drag` helpers and the `Plot` fixture feed every
 * test that needs input or a standard layout.
 */
#include <plotkit/plotkit.h>

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <random>

using namespace plotkit;

namespace {

// Marks a missing sample; both the decimation and the curve drawing must treat it as a break in
// the line rather than a value.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Mouse events sent straight to a widget that is never shown.
void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
    // A release reports no buttons still held, while a press or move reports the given button as
    // held, so handlers see a consistent drag sequence.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    // Moves carry NoButton as the event's own button; the global position comes from mapToGlobal,
    // which works although the widget is never shown.
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), type == QEvent::MouseMove ? Qt::NoButton : button,
                  buttons, Qt::NoModifier);
    // sendEvent delivers synchronously, so callers can check the effect on the very next line.
    QApplication::sendEvent(w, &e);
}
// Only one move step, so the handler sees the whole displacement in a single event.
void drag(QWidget* w, QPoint from, QPoint to) {
    mouse(w, QEvent::MouseButtonPress, from);
    mouse(w, QEvent::MouseMove, to);
    mouse(w, QEvent::MouseButtonRelease, to);
}

// A plot laid out like the trend plot, never shown.
struct Plot {
    // Declared before pi and vb, so the widget exists when the initializer list asks it for its
    // plot item and view box.
    PlotWidget w;
    PlotItem* pi;
    ViewBox* vb;
    // pi and vb point into w and stay valid only as long as this Plot lives.
    Plot(int width = 400, int height = 300) : pi(w.getPlotItem()), vb(w.getViewBox()) {
        w.resize(width, height);
        // The 20 px top margin and 40 px bottom axis give a view box spanning scene y 20..260 in a
        // 400x300 widget, which the layout test checks.
        pi->setContentsMargins(0, 20, 0, 0);
        w.getPlotItem()->getAxis("bottom")->setFixedHeight(40);
        vb->setXRange(1000, 2000);
        vb->setYRange(0, 100);
    }
};

TEST(PlotKitGeometry, LayoutFollowsWidgetSizeWithoutShowing) {
    Plot p(400, 300);
    ASSERT_FALSE(p.w.isVisible());
    // Scene coordinates are widget pixels here, so view box edges can be compared directly with
    // the widget size.
    const QRectF v = p.vb->sceneBoundingRect();
    const QRectF bottom = p.pi->getAxis("bottom")->sceneBoundingRect();
    EXPECT_EQ(v.top(), 20);
    EXPECT_EQ(v.bottom(), 300 - 40);
    EXPECT_EQ(v.right(), 400);
    EXPECT_GT(v.left(), 0);  // the left axis takes room
    EXPECT_EQ(bottom.left(), v.left());
    EXPECT_EQ(bottom.right(), v.right());
    EXPECT_EQ(bottom.height(), 40);
    // The plot item fills the widget below the 20 px top margin: 400 wide and 300 - 20 = 280 high.
    EXPECT_EQ(p.pi->sceneBoundingRect(), QRectF(0, 20, 400, 280));
    EXPECT_FALSE(p.pi->getAxis("right")->isVisible());
    EXPECT_FALSE(p.pi->getAxis("top")->isVisible());
    EXPECT_EQ(p.pi->getAxis("nonsense"), nullptr);

    // Resizing alone triggers relayout; the left axis keeps its width, so all 400 extra pixels go
    // to the view box.
    p.w.resize(800, 300);
    EXPECT_EQ(p.vb->sceneBoundingRect().right(), 800);
    EXPECT_DOUBLE_EQ(p.vb->width(), 800 - v.left());
}

TEST(PlotKitGeometry, MappingsRoundTrip) {
    Plot p;
    const QRectF v = p.vb->sceneBoundingRect();
    // The y axis is flipped: data y 100 lands on the top edge and y 0 on the bottom edge.
    EXPECT_EQ(p.vb->mapViewToScene({1000, 100}), v.topLeft());
    EXPECT_EQ(p.vb->mapViewToScene({2000, 0}), v.bottomRight());
    // The last point lies outside both ranges, checking that the mappings extrapolate linearly
    // instead of clamping.
    for (QPointF d : {QPointF(1000, 0), QPointF(1234.5, 37.25), QPointF(2000, 100), QPointF(2500, -1)}) {
        const QPointF s = p.vb->mapViewToScene(d);
        const QPointF back = p.vb->mapSceneToView(s);
        EXPECT_NEAR(back.x(), d.x(), 1e-9);
        EXPECT_NEAR(back.y(), d.y(), 1e-9);
        EXPECT_EQ(p.vb->mapViewToDevice(d), s);  // widget pixels are scene coordinates
        const QPointF item = p.vb->mapFromView(d);
        // Item coordinates are scene coordinates shifted by the view box's top-left corner.
        EXPECT_EQ(item, s - v.topLeft());
        EXPECT_NEAR(p.vb->mapToView(item).x(), d.x(), 1e-9);
    }
    EXPECT_EQ(p.w.mapToScene(QPoint(7, 9)), QPointF(7, 9));
}

TEST(PlotKitGeometry, DegenerateRangesAndSizesStayFinite) {
    Plot p;
    // A zero-width range would make a plain scale factor divide by zero.
    p.vb->setXRange(1500, 1500);  // a window of one sample
    p.vb->setYRange(5, 5);
    EXPECT_EQ(p.vb->viewRange().x, std::make_pair(1500.0, 1500.0));
    const QPointF s = p.vb->mapViewToScene({1500, 5});
    EXPECT_TRUE(std::isfinite(s.x()) && std::isfinite(s.y()));
    // A collapsed range places its single value at the horizontal centre of the view box.
    EXPECT_DOUBLE_EQ(s.x(), p.vb->sceneBoundingRect().center().x());
    const QPointF d = p.vb->mapSceneToView(s);
    EXPECT_DOUBLE_EQ(d.x(), 1500);

    p.vb->setXRange(30, 10);  // reversed ends are sorted
    EXPECT_EQ(p.vb->viewRange().x, std::make_pair(10.0, 30.0));
    // A NaN end leaves the previous range untouched rather than poisoning it.
    p.vb->setXRange(NaN, 10);  // ignored
    EXPECT_EQ(p.vb->viewRange().x, std::make_pair(10.0, 30.0));

    // With a zero-size view box, mapping back to data space must not produce infinities from a
    // zero width.
    p.w.resize(0, 0);
    EXPECT_EQ(p.vb->width(), 0);
    const QPointF z = p.vb->mapSceneToView({3, 4});
    EXPECT_TRUE(std::isfinite(z.x()) && std::isfinite(z.y()));
    // drawing a degenerate plot must not fail either
    p.w.plot({1, 2, 3}, {1, NaN, 3}, mkPen("red"));
    p.w.resize(50, 30);
    EXPECT_FALSE(p.w.renderToImage().isNull());
    // values far beyond any pixel are drawn without trouble
    p.w.resize(300, 200);
    p.vb->setXRange(1, 4);
    // These values map to scene coordinates far outside any integer or pixel range; painting must
    // still produce an image.
    p.w.plot({1, 2, 3, 4, 1e300}, {1e308, -1e308, 5, 1e300, 7}, mkPen("blue", Qt::DashLine, 2));
    p.w.plot({-1e300, 2, 3}, {5, 6, -1e300}, mkPen("blue", Qt::SolidLine, 3));
    EXPECT_FALSE(p.w.renderToImage().isNull());
}

TEST(PlotKitPens, MakersGiveCosmeticPensAndBrushes) {
    // Colour is parsed from a hex string; width 3 is kept as given, and the pen is cosmetic, so
    // its width is in device pixels regardless of transform.
    const QPen a = mkPen("#ff7f0e", Qt::DashLine, 3);
    EXPECT_EQ(a.color(), QColor(255, 127, 14));
    EXPECT_EQ(a.style(), Qt::DashLine);
    EXPECT_EQ(a.widthF(), 3);
    EXPECT_TRUE(a.isCosmetic());
    EXPECT_EQ(mkPen("white").color(), QColor(Qt::white));
    // An unknown colour name falls back to black rather than an invalid colour.
    EXPECT_EQ(mkPen("no-such-colour").color(), QColor(Qt::black));
    EXPECT_EQ(mkBrush(255, 255, 255, 0).color(), QColor(255, 255, 255, 0));
}

// ------------------------------------------------------------ decimation

struct Sample {
    // Parallel arrays; y may hold NaN, and x and y are expected to be the same length.
    std::vector<double> x, y;
};

// Brute force: per pixel column, min and max scene y of the finite samples.
std::map<double, std::pair<double, double>> columnExtents(const Sample& s, const ViewBox::Transform& t) {
    // Reference result for decimation, keyed by floor of scene x so that all samples in one pixel
    // column share a key. Non-finite y values are skipped. The extents are in scene y, so the
    // exact form of the transform does not matter for the comparison.
    std::map<double, std::pair<double, double>> ext;
    for (std::size_t i = 0; i < s.x.size(); ++i) {
        if (!std::isfinite(s.y[i])) continue;
        const double col = std::floor(t.toSceneX(s.x[i]));
        const double sy = t.toSceneY(s.y[i]);
        // A new column starts as (sy, sy); an existing one only widens.
        auto [it, fresh] = ext.try_emplace(col, sy, sy);
        if (!fresh) {
            it->second.first = std::min(it->second.first, sy);
            it->second.second = std::max(it->second.second, sy);
        }
    }
    return ext;
}

TEST(PlotKitDecimation, KeepsEveryColumnsExtremesAndNeverBridgesNaN) {
    // A fixed seed makes the random walk and its NaN positions identical on every run.
    std::mt19937 rng(7);
    std::normal_distribution<double> step(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Sample s;
    double v = 50;
    for (int i = 0; i < 5000; ++i) {
        s.x.push_back(i);
        v += step(rng);
        // About 3% of samples become isolated NaNs, so many columns contain a gap somewhere inside
        // them.
        s.y.push_back(u(rng) < 0.03 ? NaN : v);
    }
    // a gap that covers whole columns, and a column that starts with NaN
    for (int i = 2000; i < 2300; ++i) s.y[i] = NaN;
    ViewBox::Transform t;
    t.x0 = 0;
    t.sx = 0.1;  // 10 samples per pixel column
    t.left = 0;
    t.y1 = 100;
    t.sy = 2;
    t.top = 0;
    DecimatedPath path;
    // The visible range 0..4999 covers every sample, and `true` declares x sorted.
    decimate(s.x.data(), s.y.data(), s.x.size(), t, 0, 4999, true, path);

    // every column keeps its min and max
    std::map<double, std::pair<double, double>> got;
    // Rebuilds per-column extents from the decimated points; equality with the brute-force map
    // means decimation keeps the actual extreme samples, not approximations.
    for (int k = 0; k < path.points.size(); ++k) {
        const double col = std::floor(path.points[k].x());
        auto [it, fresh] = got.try_emplace(col, path.points[k].y(), path.points[k].y());
        if (!fresh) {
            it->second.first = std::min(it->second.first, path.points[k].y());
            it->second.second = std::max(it->second.second, path.points[k].y());
        }
    }
    EXPECT_EQ(got, columnExtents(s, t));
    // The bound allows a few points per column yet stays well below the 5000 input samples.
    EXPECT_LE(path.points.size(), 4 * 500 + 4 * 200);  // decimated, not one point per sample

    // consecutive points of a run join samples with no NaN between them,
    // and every NaN lies between two runs
    const int runs = path.runStarts.size();
    // Run r spans points from runStarts[r] up to the next run's start, or to the end of the points
    // for the last run.
    for (int r = 0; r < runs; ++r) {
        const int b = path.runStarts[r];
        const int e = r + 1 < runs ? path.runStarts[r + 1] : path.points.size();
        // sourceIndex maps each point back to its sample; every sample between two joined points
        // must be finite, or the drawn segment would cross a gap.
        for (int k = b; k + 1 < e; ++k)
            for (int i = path.sourceIndex[k]; i <= path.sourceIndex[k + 1]; ++i)
                ASSERT_FALSE(std::isnan(s.y[i])) << "segment bridges the NaN at " << i;
        if (r + 1 < runs) {
            bool gap = false;
            // Between the last point of one run and the first point of the next, at least one
            // sample must be NaN; otherwise the split is spurious.
            for (int i = path.sourceIndex[e - 1] + 1; i < path.sourceIndex[e]; ++i) gap = gap || std::isnan(s.y[i]);
            EXPECT_TRUE(gap) << "runs split without a NaN";
        }
    }
}

TEST(PlotKitDecimation, ColumnStartingWithNaNStillDrawsItsSamples) {
    // one pixel column: NaN, 10, 30, 20 -> a run of the three finite samples
    const std::vector<double> x{0.0, 0.2, 0.4, 0.6};
    const std::vector<double> y{NaN, 10, 30, 20};
    ViewBox::Transform t;
    t.sx = 1;
    t.sy = 1;
    t.y1 = 0;
    DecimatedPath path;
    decimate(x.data(), y.data(), x.size(), t, 0, 1, true, path);
    ASSERT_EQ(path.runStarts.size(), 1);
    // The leading NaN is dropped and the three finite samples stay in order as one run.
    EXPECT_EQ(path.sourceIndex, (QVector<int>{1, 2, 3}));

    // a single finite sample between NaNs is a run of its own
    const std::vector<double> y2{NaN, 10, NaN, 20};
    // The same path object is reused; the exact results below show that decimate replaces its
    // previous contents rather than appending.
    decimate(x.data(), y2.data(), x.size(), t, 0, 1, true, path);
    EXPECT_EQ(path.runStarts, (QVector<int>{0, 1}));
    // Samples 1 and 3 each form a one-point run, since NaNs surround them.
    EXPECT_EQ(path.sourceIndex, (QVector<int>{1, 3}));
}

TEST(PlotKitDecimation, VisitsOnlyTheVisibleRangeAndOneSampleBeyond) {
    std::vector<double> x, y;
    for (int i = 0; i < 100; ++i) {
        x.push_back(i);
        y.push_back(i);
    }
    ViewBox::Transform t;
    t.sx = 10;
    t.sy = 1;
    DecimatedPath path;
    // With sorted x, the first kept sample is 40 (just before 40.5) and the last is 51 (just after
    // 50.5), so segments reach both edges of the view.
    decimate(x.data(), y.data(), x.size(), t, 40.5, 50.5, true, path);
    EXPECT_EQ(path.sourceIndex.front(), 40);
    EXPECT_EQ(path.sourceIndex.back(), 51);
    // unsorted x: everything is visited
    decimate(x.data(), y.data(), x.size(), t, 40.5, 50.5, false, path);
    // With sx 10 every sample has its own column, so all 100 samples survive when x is not
    // declared sorted.
    EXPECT_EQ(path.points.size(), 100);
}

// Painted rows per pixel column of the view box, as (top, bottom) or none.
std::vector<std::pair<int, int>> paintedColumns(const QImage& img, const QRect& area, QRgb bg) {
    // For each column of the area, the first and last rows that differ from the background; (-1,
    // -1) means the column is empty.
    std::vector<std::pair<int, int>> cols;
    for (int x = area.left(); x <= area.right(); ++x) {
        int top = -1, bottom = -1;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (img.pixel(x, y) != bg) {
                if (top < 0) top = y;
                bottom = y;
            }
        }
        cols.emplace_back(top, bottom);
    }
    return cols;
}

TEST(PlotKitDecimation, RendersLikeEverySegmentDrawnByHand) {
    // Small case: 3000 samples over 200 pixel columns, with gaps.
    PlotWidget w;
    // Axes are hidden and margins set, so the view box is a plain area that both images clip to.
    w.resize(220, 140);
    w.setBackground(Qt::white);
    PlotItem* pi = w.getPlotItem();
    pi->getAxis("left")->hide();
    pi->getAxis("bottom")->hide();
    pi->setContentsMargins(10, 10, 10, 10);
    ViewBox* vb = w.getViewBox();
    vb->setXRange(0, 2999);
    vb->setYRange(-40, 40);
    std::mt19937 rng(3);
    std::normal_distribution<double> step(0.0, 1.5);
    QVector<double> x, y;
    double v = 0;
    for (int i = 0; i < 3000; ++i) {
        x.push_back(i);
        v = std::clamp(v + step(rng), -35.0, 35.0);
        // Samples 1000..1199 form a wide gap spanning many columns, and every 97th sample is a
        // single NaN.
        y.push_back((i >= 1000 && i < 1200) || i % 97 == 0 ? NaN : v);
    }
    const QPen pen = mkPen("black", Qt::SolidLine, 1);
    w.plot(x, y, pen);
    const QImage ours = w.renderToImage();

    // Reference image: each finite-to-finite segment drawn on its own with the same pen, so NaN
    // gaps are never bridged.
    QImage brute(w.size(), QImage::Format_ARGB32_Premultiplied);
    brute.fill(Qt::white);
    {
        QPainter p(&brute);
        // The clip is widened by one pixel so that lines on the right and bottom edges are not cut
        // off.
        p.setClipRect(vb->sceneBoundingRect().adjusted(0, 0, 1, 1));
        p.setPen(pen);
        for (int i = 0; i + 1 < x.size(); ++i)
            if (!std::isnan(y[i]) && !std::isnan(y[i + 1]))
                p.drawLine(vb->mapViewToScene({x[i], y[i]}), vb->mapViewToScene({x[i + 1], y[i + 1]}));
    }
    const QRect area = vb->sceneBoundingRect().toRect();
    const auto a = paintedColumns(ours, area, QColor(Qt::white).rgb());
    const auto b = paintedColumns(brute, area, QColor(Qt::white).rgb());
    ASSERT_EQ(a.size(), b.size());
    // Qt's rasteriser may put a pixel of a near-horizontal step into the
    // neighbouring column, so each column is compared against the union of
    // the other image's column and its two neighbours.
    auto within = [](const std::vector<std::pair<int, int>>& in, const std::vector<std::pair<int, int>>& ref,
                     std::size_t c) {
        // An empty column is always acceptable.
        if (in[c].first < 0) return true;
        int top = INT_MAX, bottom = INT_MIN;
        // Neighbours c-1..c+1, clamped at both ends of the column list.
        for (std::size_t k = c == 0 ? 0 : c - 1; k <= std::min(c + 1, ref.size() - 1); ++k) {
            if (ref[k].first < 0) continue;
            top = std::min(top, ref[k].first);
            bottom = std::max(bottom, ref[k].second);
        }
        // Also allows one row of slack above and below the neighbours' union.
        return top != INT_MAX && in[c].first >= top - 1 && in[c].second <= bottom + 1;
    };
    int emptyInGap = 0;
    for (std::size_t c = 0; c < a.size(); ++c) {
        EXPECT_TRUE(within(a, b, c)) << "column " << c << " draws outside the data";
        EXPECT_TRUE(within(b, a, c)) << "column " << c << " misses data";
        // Data x at the centre of column c; columns at least 5 samples inside the 1000..1200 gap
        // must stay blank.
        const double dataX = vb->mapSceneToView({area.left() + c + 0.5, 0}).x();
        if (dataX > 1005 && dataX < 1195) {
            EXPECT_LT(a[c].first, 0) << "the gap is bridged at column " << c;
            ++emptyInGap;
        }
    }
    // Ensures the gap check actually ran on several columns.
    EXPECT_GT(emptyInGap, 5);
}

// Dashed pens are cut into dashes by the curve; the result matches the
// painter's own dashing of the same polyline.
TEST(PlotKitDecimation, DashedPensLookLikeThePaintersDashes) {
    // Each dash pattern gets a fresh widget so results do not carry over between styles.
    for (Qt::PenStyle style : {Qt::DashLine, Qt::DotLine, Qt::DashDotLine, Qt::DashDotDotLine}) {
        PlotWidget w;
        w.resize(320, 120);
        w.setBackground(Qt::white);
        w.getPlotItem()->getAxis("left")->hide();
        w.getPlotItem()->getAxis("bottom")->hide();
        ViewBox* vb = w.getViewBox();
        vb->setXRange(0, 300);
        vb->setYRange(0, 100);
        QVector<double> x, y;
        for (int i = 0; i <= 300; ++i) {
            x.push_back(i);
            // The flat first half sits on one pixel row, where dash gaps can be counted.
            y.push_back(i < 150 ? 30 : 30 + (i - 150) * 0.4);  // flat, then rising
        }
        const QPen pen = mkPen("black", style, 2);
        w.plot(x, y, pen);
        const QImage ours = w.renderToImage();

        QImage ref(w.size(), QImage::Format_ARGB32_Premultiplied);
        ref.fill(Qt::white);
        {
            QPainter p(&ref);
            p.setClipRect(vb->sceneBoundingRect().adjusted(0, 0, 1, 1));
            p.setPen(pen);
            // The reference is one polyline, so the painter's dash pattern runs continuously
            // across all vertices.
            QPolygonF poly;
            for (int i = 0; i < x.size(); ++i) poly << vb->mapViewToScene({x[i], y[i]});
            p.drawPolyline(poly);
        }
        int painted = 0, differing = 0, gaps = 0;
        const QRgb white = QColor(Qt::white).rgb();
        for (int yy = 0; yy < ref.height(); ++yy)
            for (int xx = 0; xx < ref.width(); ++xx) {
                painted += ref.pixel(xx, yy) != white;
                differing += (ref.pixel(xx, yy) != white) != (ours.pixel(xx, yy) != white);
            }
        // Scene row of data y 30, the row of the flat part.
        const int row = static_cast<int>(vb->mapViewToScene({0, 30}).y());
        // Counts painted-to-white transitions along that row over the flat part; more than 5 shows
        // the line really is dashed.
        for (int xx = 1; xx < 140; ++xx)
            gaps += ours.pixel(xx, row) == white && ours.pixel(xx - 1, row) != white;
        EXPECT_GT(gaps, 5) << "style " << style;
        // Fewer than a tenth of the reference's painted pixels may differ from the plot's image.
        EXPECT_LT(differing, painted / 10) << "style " << style << ": " << differing << " of " << painted;
    }
}

// ------------------------------------------------------------ items

TEST(PlotKitCurve, DataPenAndVisibility) {
    Plot p;
    QVector<double> t{1000, 1001, 1002};
    PlotCurve* c = p.w.plot(t, {1, NaN, 3}, mkPen("#1f77b4", Qt::DotLine, 2));
    EXPECT_EQ(c->xData(), t);
    // QVector is implicitly shared, so the curve holds the same buffer as the caller's array.
    EXPECT_TRUE(c->xData().isSharedWith(t));  // the time array is shared, not copied
    EXPECT_TRUE(std::isnan(c->yData()[1]));
    EXPECT_EQ(c->pen().style(), Qt::DotLine);
    EXPECT_TRUE(c->isVisible());
    c->setVisible(false);
    EXPECT_FALSE(c->isVisible());
    // Empty arrays are accepted and leave both data arrays empty.
    c->setData({}, {});
    EXPECT_TRUE(c->xData().isEmpty());
    EXPECT_TRUE(c->yData().isEmpty());
    EXPECT_EQ(c->plotItem(), p.pi);
}

TEST(PlotKitCursor, SignalsOnSetAndOnDrag) {
    Plot p;
    // The line starts at 0 and is then moved to 1500 by setValue.
    auto* line = new InfiniteLine(0, 90, mkPen(QColor(255, 0, 0), Qt::SolidLine, 2), true);
    p.w.addItem(line);
    // Counts positionChanged emissions across setValue and drags.
    QSignalSpy spy(line, &InfiniteLine::positionChanged);
    line->setValue(1500);
    EXPECT_EQ(spy.count(), 1);
    line->setValue(1500);  // no change, no signal
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(line->value(), 1500);

    // drag: press on the line, move 50 px right, release
    const QPointF at = p.vb->mapViewToScene({1500, 50});
    const QPoint press = at.toPoint();
    // The move also goes 7 px down; only the horizontal part may change the value.
    drag(&p.w, press, press + QPoint(50, 7));
    EXPECT_GE(spy.count(), 2);
    const double expected = p.vb->mapSceneToView(at + QPointF(50, 0)).x();
    // The tolerance is one pixel in data units: 1000 data units divided by the view box width.
    EXPECT_NEAR(line->value(), expected, 1000.0 / p.vb->width());
    EXPECT_FALSE(line->isDragging());

    // a press away from the line does not grab it
    const int before = spy.count();
    // Panning is turned off as well, so a missed press leaves both the view and the line
    // unchanged.
    p.vb->setMouseEnabled(false, false);
    drag(&p.w, (at + QPointF(-100, 0)).toPoint(), (at + QPointF(-60, 0)).toPoint());
    EXPECT_EQ(spy.count(), before);
}

TEST(PlotKitInteraction, MouseSwitchesAndWheelHandler) {
    Plot p;
    const auto before = p.vb->viewRange();
    const QPoint mid = p.vb->sceneBoundingRect().center().toPoint();
    // panning with mouse on
    drag(&p.w, mid, mid + QPoint(40, 0));
    EXPECT_LT(p.vb->viewRange().x.first, before.x.first);

    p.vb->setXRange(1000, 2000);
    p.vb->setMouseEnabled(false, false);
    drag(&p.w, mid, mid + QPoint(40, 30));
    // An angle delta of 240 is two standard 120-unit wheel notches.
    QWheelEvent wheel(QPointF(mid), QPointF(p.w.mapToGlobal(mid)), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&p.w, &wheel);
    // With mouse interaction disabled, neither the drag nor the wheel changes either range.
    EXPECT_EQ(p.vb->viewRange().x, std::make_pair(1000.0, 2000.0));
    EXPECT_EQ(p.vb->viewRange().y, std::make_pair(0.0, 100.0));

    // a scene wheel handler takes every wheel event
    QPointF seen;
    int delta = 0;
    // The handler sees scene position and delta, then ignores the event.
    p.w.scene()->setWheelHandler([&](SceneWheelEvent* e) {
        seen = e->scenePos();
        delta = e->delta();
        e->ignore();
    });
    p.vb->setMouseEnabled(true, true);
    QWheelEvent wheel2(QPointF(mid), QPointF(p.w.mapToGlobal(mid)), QPoint(), QPoint(0, -120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&p.w, &wheel2);
    EXPECT_EQ(seen, QPointF(mid));
    EXPECT_EQ(delta, -120);
    EXPECT_FALSE(wheel2.isAccepted());
    // Although the mouse is enabled again, the handler takes the event, so the view box does not
    // zoom.
    EXPECT_EQ(p.vb->viewRange().x, std::make_pair(1000.0, 2000.0));
}

TEST(PlotKitText, AnchorPlacesTheBoxAtItsPosition) {
    Plot p;
    // Starts with empty text and a fully transparent fill; the text is set after the item is
    // added.
    auto* top = new TextItem("", QColor(Qt::black), {0, 0}, mkBrush(255, 255, 255, 0));
    auto* bottom = new TextItem("12.5", QColor(Qt::black), {0, 1});
    p.w.addItem(top);
    p.w.addItem(bottom);
    top->setText("100");
    top->setPos(1000, 100);
    bottom->setPos(1000, 0);
    top->setZValue(100);
    EXPECT_EQ(top->pos(), QPointF(1000, 100));
    // Anchor (0, 0) puts the box's top-left at the position; anchor (0, 1) puts its bottom-left
    // there, as the next check shows.
    EXPECT_EQ(top->sceneBoundingRect().topLeft(), p.vb->mapViewToScene({1000, 100}));
    EXPECT_EQ(bottom->sceneBoundingRect().bottomLeft(), p.vb->mapViewToScene({1000, 0}));
    QFont f("Arial", 12);
    f.setBold(true);
    bottom->setFont(f);
    EXPECT_TRUE(bottom->font().bold());
    EXPECT_EQ(top->zValue(), 100);
}

TEST(PlotKitText, TextFarOutsideTheViewIsNotDrawn) {
    Plot p;
    p.w.setBackground(Qt::white);
    // Data x 0 maps far to the left of the view box.
    p.vb->setXRange(1700000000, 1700000300);  // text at x = 0 lies ~1e9 pixels away
    // An opaque black fill makes any drawn part of the box show up as non-white.
    auto* t = new TextItem("WWWWWWWW", QColor(Qt::black), {0, 0}, mkBrush(0, 0, 0, 255));
    t->setPos(0, 50);
    p.w.addItem(t);
    const QImage img = p.w.renderToImage();
    // Inset by 2 px so the view box's border and the axes are not counted.
    const QRect inner = p.vb->sceneBoundingRect().toRect().adjusted(2, 2, -2, -2);
    int painted = 0;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x) painted += img.pixel(x, y) != QColor(Qt::white).rgb();
    EXPECT_EQ(painted, 0);
    t->setPos(1700000100, 50);  // inside: drawn
    const QImage shown = p.w.renderToImage();
    // Once inside the range, the centre of the text's box is painted.
    EXPECT_NE(shown.pixel(t->sceneBoundingRect().center().toPoint()), QColor(Qt::white).rgb());
}

// ------------------------------------------------------------ axes

TEST(PlotKitAxis, ExplicitTicksAndThePlainEdgeBehaviour) {
    Plot p(600, 300);
    AxisItem* ax = p.pi->getAxis("bottom");
    ax->setFixedHeight(60);  // room for two lines of labels
    QVector<Tick> major;
    // Seven ticks evenly spaced over 1000..2000, each with a two-line label.
    for (int i = 0; i <= 6; ++i) major.push_back({1000.0 + i * 1000.0 / 6, QStringLiteral("12:00:0%1\n2024-01-01").arg(i)});
    // Lies just past the end of the range, so layout drops it.
    major.push_back({2000.0 + 1e-6, "beyond"});
    ax->setTicks({major, {}});
    ASSERT_EQ(ax->ticks().size(), 2);
    const auto drawn = ax->layoutTicks();
    ASSERT_EQ(drawn.size(), 7);  // the one beyond the end is left out
    // The first and last ticks sit exactly on the view box edges.
    EXPECT_EQ(drawn.front().pos, p.vb->sceneBoundingRect().left());
    EXPECT_EQ(drawn.back().pos, p.vb->sceneBoundingRect().right());
    // without the edge rule, the end labels stick out and are skipped
    EXPECT_FALSE(drawn.front().labelShown);
    EXPECT_FALSE(drawn.back().labelShown);
    for (int i = 1; i < 6; ++i) {
        EXPECT_TRUE(drawn[i].labelShown);
        EXPECT_EQ(drawn[i].labelRect.center().x(), drawn[i].pos);
    }
    // nor are labels that reach below the axis
    ax->setFixedHeight(12);
    for (const auto& d : ax->layoutTicks()) EXPECT_FALSE(d.labelShown);
    ax->setFixedHeight(60);
    // hidden values keep tick marks but draw no labels
    ax->setShowValues(false);
    for (const auto& d : ax->layoutTicks()) EXPECT_FALSE(d.labelShown);
    // Hiding values keeps all seven tick marks.
    EXPECT_EQ(ax->layoutTicks().size(), 7);
}

TEST(PlotKitAxis, FontPensAndHeight) {
    Plot p;
    AxisItem* ax = p.pi->getAxis("bottom");
    QFont f;
    f.setPointSize(17);
    ax->setTickFont(f);
    EXPECT_EQ(ax->tickFont().pointSize(), 17);
    ax->setFixedHeight(55);
    EXPECT_EQ(ax->height(), 55);
    ax->setPen(mkPen("white"));
    ax->setTextPen(mkPen("white"));
    EXPECT_EQ(ax->pen().color(), QColor(Qt::white));
    EXPECT_EQ(ax->textPen().color(), QColor(Qt::white));
    AxisItem* right = p.pi->getAxis("right");
    // A hidden axis accepts a pen but lays out no ticks.
    right->setPen(mkPen("black"));  // hidden axes take pens as well
    EXPECT_TRUE(right->layoutTicks().isEmpty());
    // automatic ticks when none are set
    EXPECT_FALSE(p.pi->getAxis("left")->layoutTicks().isEmpty());
}

TEST(PlotKitAxis, GridAndCursorOnTheFarEndsStayVisible) {
    Plot p(400, 300);
    p.w.setBackground(Qt::white);
    p.pi->showGrid(true, true, 1.0);
    p.pi->getAxis("bottom")->setTicks({{{1000, "a"}, {2000, "b"}}, {}});
    p.pi->getAxis("left")->setTicks({{{0, "0"}, {100, "100"}}, {}});
    p.pi->getAxis("left")->setPen(mkPen("black"));
    p.pi->getAxis("bottom")->setPen(mkPen("black"));
    const QImage img = p.w.renderToImage();
    const QRect v = p.vb->sceneBoundingRect().toRect();  // pixels left..right-1, top..bottom-1
    const QRgb white = QColor(Qt::white).rgb();
    const int midY = v.center().y(), midX = v.center().x();
    // Grid lines at the range ends must fall on the first and last pixel column and row inside the
    // view box, not be clipped away.
    EXPECT_NE(img.pixel(v.left(), midY), white);
    EXPECT_NE(img.pixel(v.left() + v.width() - 1, midY), white);  // grid at the last time
    EXPECT_NE(img.pixel(midX, v.top()), white);                    // grid at 100
    EXPECT_NE(img.pixel(midX, v.top() + v.height() - 1), white);   // grid at 0

    auto* line = new InfiniteLine(2000, 90, mkPen(QColor(255, 0, 0), Qt::SolidLine, 1));
    p.w.addItem(line);
    // The red cursor at 2000 is drawn on the last pixel column and shows there above the grid.
    EXPECT_EQ(p.w.renderToImage().pixel(v.left() + v.width() - 1, midY + 3), QColor(255, 0, 0).rgb());

    // thin curves along the low end of the y range and the far end of the x range
    const QRgb green = QColor(0, 128, 0).rgb(), blue = QColor(0, 0, 255).rgb();
    p.w.plot({1000, 2000}, {0, 0}, mkPen("green", Qt::SolidLine, 1));
    p.w.plot({1500, 2000, 2000}, {50, 50, 80}, mkPen("blue", Qt::DashLine, 1));
    const QImage curves = p.w.renderToImage();
    // A curve at y 0 lands on the bottom pixel row of the view box.
    EXPECT_EQ(curves.pixel(midX, v.top() + v.height() - 1), green);
    int blueOnLastColumn = 0;
    // The vertical part of the dashed curve at x 2000 lies on the last column; because it is
    // dashed, only some pixels are expected.
    for (int y = v.top(); y < v.top() + v.height(); ++y) blueOnLastColumn += curves.pixel(v.left() + v.width() - 1, y) == blue;
    EXPECT_GT(blueOnLastColumn, 0);
}

TEST(PlotKitRedraw, CurveLayerIsRenderedOnlyAfterAChange) {
    Plot p;
    PlotCurve* c = p.w.plot({1000, 1500, 2000}, {10, 90, 20}, mkPen("red", Qt::SolidLine, 2));
    auto* line = new InfiniteLine(1200, 90, mkPen("red", Qt::SolidLine, 2), true);
    p.w.addItem(line);
    // This test shows the widget, since it counts renders of the cached curve layer during real
    // repaints.
    p.w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p.w));
    p.w.repaint();
    // The baseline is taken after a first repaint, so the initial render is excluded.
    const auto base = p.w.layerRenderCount();
    p.w.repaint();
    EXPECT_EQ(p.w.layerRenderCount(), base);
    line->setValue(1300);  // above the curve layer: no re-render of the layer
    p.w.repaint();
    EXPECT_EQ(p.w.layerRenderCount(), base);
    // Changing the curve's data re-renders the layer exactly once.
    c->setData({1000, 2000}, {5, 6});
    p.w.repaint();
    EXPECT_EQ(p.w.layerRenderCount(), base + 1);
    // A pen change also re-renders the layer once.
    c->setPen(mkPen("blue", Qt::SolidLine, 4));
    p.w.repaint();
    EXPECT_EQ(p.w.layerRenderCount(), base + 2);
}

}  // namespace
