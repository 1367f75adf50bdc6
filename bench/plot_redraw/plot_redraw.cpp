// One full redraw of 16 curves x 43,210 points (pen width 2, one dashed
// curve) into a 1280x620 offscreen image: plotkit, and QCustomPlot 2.1 with
// adaptive sampling and fast polylines as the peer when it is available.
// Both draw without antialiasing. Prints the median of each and the ratio.
//
//   scripts/bench plot_redraw [repetitions]
#include <plotkit/plotkit.h>

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QPainter>

#ifdef PLOT_REDRAW_PEER
#include <qcustomplot.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr int kCurves = 16;
constexpr int kPoints = 43210;
constexpr int kWidth = 1280;
constexpr int kHeight = 620;
constexpr int kDashed = 5;  // the one dashed curve
const char* const kColors[10] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                 "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

struct DataSet {
    const char* name;
    QVector<double> x;
    std::vector<QVector<double>> y;
};

// Builds one shared time axis in one-second steps from t0 and sixteen curves over it; the
// generator has a fixed seed, so the random walk is the same on every run and for both renderers.
DataSet makeData(bool randomWalk) {
    DataSet d{randomWalk ? "random walk" : "smooth", {}, {}};
    const double t0 = 1700000000.0;
    d.x.resize(kPoints);
    for (int i = 0; i < kPoints; ++i) d.x[i] = t0 + i;
    std::mt19937 rng(12345);
    std::normal_distribution<double> step(0.0, 1.0);
    for (int c = 0; c < kCurves; ++c) {
        QVector<double> y(kPoints);
        double v = 0.0;
        for (int i = 0; i < kPoints; ++i) {
            if (randomWalk) {
                v += step(rng);
                y[i] = v;
            } else {
                const double t = static_cast<double>(i) / kPoints;
                // Sum of a slow sine with 1 + c periods over the whole range and a faster one with
                // 37 * (1 + c % 3) periods; for c = 4 that is 5 and 74 periods.
                y[i] = std::sin(2 * M_PI * (1 + c) * t + c) + 0.3 * std::sin(2 * M_PI * 37 * t * (1 + c % 3));
            }
        }
        // onto the 0..100 display scale, as the trend plot does
        const auto [lo, hi] = std::minmax_element(y.begin(), y.end());
        const double a = *lo, b = *hi;
        // Maps each curve's minimum to 5 and its maximum to 95, so a value halfway between them
        // lands on 50.
        for (double& v2 : y) v2 = 5 + 90 * (v2 - a) / (b - a);
        d.y.push_back(y);
    }
    return d;
}

// Seven labels over six equal steps; the last is set to `last` itself rather than computed, so it
// sits exactly on the right end. With first 1700000000 and last 1700043209 the step is 7201.5 s,
// and labels show the truncated whole second in local time.
QVector<plotkit::Tick> timeTicks(double first, double last) {
    QVector<plotkit::Tick> ticks;
    for (int i = 0; i < 7; ++i) {
        const double v = i < 6 ? first + i * (last - first) / 6 : last;
        const QDateTime dt = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(v));
        ticks.push_back({v, dt.toString("HH:mm:ss\nyyyy-MM-dd")});
    }
    return ticks;
}

// Takes a copy so the caller's order is kept; for an even count it returns the upper middle, e.g.
// the third of four values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs reps + 3 rounds and returns only the last reps timings; prepare is called every round but
// stays outside the timed interval.
std::vector<double> timeIt(int reps, const std::function<void()>& prepare, const std::function<void()>& draw) {
    std::vector<double> ms;
    for (int r = -3; r < reps; ++r) {  // three warm-up rounds
        prepare();
        const auto t0 = std::chrono::steady_clock::now();
        draw();
        const auto t1 = std::chrono::steady_clock::now();
        if (r >= 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return ms;
}

// Draws into the caller's image again and again without clearing it, so each round paints over the
// previous one.
double runOurs(const DataSet& d, int reps, QImage& image) {
    plotkit::PlotWidget w;
    w.resize(kWidth, kHeight);
    w.setBackground(QColor("#eaeaea"));
    auto* pi = w.getPlotItem();
    pi->setContentsMargins(0, 20, 0, 0);
    pi->showGrid(true, true, 0.3);
    auto* bottom = pi->getAxis("bottom");
    // Room for two lines of tick text, since the time labels carry a line break, plus 8 px.
    bottom->setFixedHeight(2 * QFontMetrics(bottom->tickFont()).height() + 8);
    // Major ticks only; the second list, for minor ticks, is empty.
    bottom->setTicks({timeTicks(d.x.front(), d.x.back()), {}});
    auto* left = pi->getAxis("left");
    QVector<plotkit::Tick> yt;
    for (int v = 0; v <= 100; v += 20) yt.push_back({double(v), QString::number(v)});
    left->setTicks({yt, {}});
    left->setShowValues(false);
    for (const char* name : {"left", "bottom", "right", "top"}) {
        pi->getAxis(name)->setPen(plotkit::mkPen("black"));
        pi->getAxis(name)->setTextPen(plotkit::mkPen("black"));
    }
    pi->setXRange(d.x.front(), d.x.back());
    w.getViewBox()->setYRange(0, 100);
    std::vector<plotkit::PlotCurve*> curves;
    for (int c = 0; c < kCurves; ++c)
        curves.push_back(
            w.plot({}, {}, plotkit::mkPen(kColors[c % 10], c == kDashed ? Qt::DashLine : Qt::SolidLine, 2)));
    const auto ms = timeIt(
        reps,
        [&] {  // new data for every curve: nothing cached survives
            // Setting fresh data before each round means the timed render cannot reuse anything
            // computed for the previous round's data.
            for (int c = 0; c < kCurves; ++c) curves[c]->setData(d.x, d.y[c]);
        },
        [&] {
            QPainter p(&image);
            w.render(p);
        });
    return median(ms);
}

#ifdef PLOT_REDRAW_PEER
// Unlike runOurs, the data is handed over once before timing and prepare does nothing, so only
// painting is measured.
double runPeer(const DataSet& d, int reps, QImage& image) {
    QCustomPlot plot;
    plot.resize(kWidth, kHeight);
    plot.setBackground(QBrush(QColor("#eaeaea")));
    plot.setPlottingHint(QCP::phFastPolylines, true);
    plot.setNotAntialiasedElements(QCP::aeAll);
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    for (const auto& t : timeTicks(d.x.front(), d.x.back())) ticker->addTick(t.value, t.text);
    plot.xAxis->setTicker(ticker);
    plot.xAxis->setRange(d.x.front(), d.x.back());
    plot.yAxis->setRange(0, 100);
    plot.yAxis->setTickLabels(false);
    for (int c = 0; c < kCurves; ++c) {
        QCPGraph* g = plot.addGraph();
        QPen pen(QColor(kColors[c % 10]), 2, c == kDashed ? Qt::DashLine : Qt::SolidLine);
        g->setPen(pen);
        g->setAdaptiveSampling(true);
        // The last argument tells QCustomPlot that the keys are already sorted, which they are
        // since x rises by one each step.
        g->setData(d.x, d.y[static_cast<std::size_t>(c)], true);
    }
    const auto ms = timeIt(
        reps, [] {},
        [&] {
            QCPPainter p(&image);
            plot.toPainter(&p, kWidth, kHeight);
        });
    return median(ms);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Renders without a display unless the caller already chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A missing or non-numeric count gives 25 or, through atoi returning 0, at least one
    // repetition.
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
    std::printf("plot_redraw: %d curves x %d points, %dx%d, pen width 2 (curve %d dashed), %d repetitions\n",
                kCurves, kPoints, kWidth, kHeight, kDashed, reps);
#ifndef PLOT_REDRAW_PEER
    std::printf("peer: QCustomPlot not built in (install libqcustomplot-dev and rebuild)\n");
#endif
    for (bool walk : {true, false}) {
        const DataSet d = makeData(walk);
        // One image per data set, shared by both renderers and never cleared between them.
        QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        const double ours = runOurs(d, reps, image);
#ifdef PLOT_REDRAW_PEER
        const double peer = runPeer(d, reps, image);
        std::printf("%-12s plotkit median %7.2f ms   QCustomPlot median %7.2f ms   ratio ours/peer %.2f\n", d.name,
                    ours, peer, ours / peer);
#else
        std::printf("%-12s plotkit median %7.2f ms\n", d.name, ours);
#endif
    }
    return 0;
}
