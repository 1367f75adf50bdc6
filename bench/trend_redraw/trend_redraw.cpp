// One full redraw of the trend plot as the feed triggers it: 16 tag rows x
// 43,210 one-second samples (the longest raw window), the rows' pens as the
// tag table gives them (width 2, one dashed and one dotted row, one hovered
// row drawn at width 4, a gap in one column), scaled by each row's limits,
// then painted into a 1280x620 image. Prints the median of the data step,
// the painting step and the whole.
//
//   scripts/bench trend_redraw [repetitions]
#include <plotara/trendPlot2.h>

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace plotara;

namespace {

constexpr int kTags = 16;
constexpr std::size_t kSamples = 43210;

void load_window() {
    TimeVec t(kSamples);
    FloatMatrix m(kSamples, kTags);
    std::mt19937 rng(7);
    std::normal_distribution<float> step(0.0f, 1.0f);
    for (int c = 0; c < kTags; ++c) {
        float v = 0;
        for (std::size_t i = 0; i < kSamples; ++i) {
            v += step(rng);
            m.at(i, static_cast<std::size_t>(c)) = (c == 3 && i > 10000 && i < 12000) ? kNaN32 : v;
        }
    }
    for (std::size_t i = 0; i < kSamples; ++i) t[i] = 1700000000 + static_cast<std::int64_t>(i);
    graph_data_global.address.clear();
    for (int c = 0; c < kTags; ++c) graph_data_global.address[c + 1] = c;
    graph_data_global.time_array = std::make_shared<const TimeVec>(std::move(t));
    graph_data_global.data_array = std::make_shared<const FloatMatrix>(std::move(m));
    for (int r = 0; r < kTags; ++r) {
        TableDatum& d = table_data_global.tableData[static_cast<std::size_t>(r)];
        d.DBID = r + 1;
        d.TagName = QString("TAG%1").arg(r);
        d.LowerLimit = -150;
        d.UpperLimit = 150;
    }
    table_data_global.tableData[5].LineStyle = Qt::DashLine;
    table_data_global.tableData[9].LineStyle = Qt::DotLine;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    load_window();
    GraphWidget w;
    w.resize(1280, 620);
    w.set_hovered_row(7);
    QImage image(1280, 620, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> data_ms, paint_ms, total_ms;
    for (int r = 0; r < reps + 1; ++r) {
        // a new window each time, as the feed publishes one
        graph_data_global.time_array = std::make_shared<const TimeVec>(*graph_data_global.time_array);
        const auto t0 = std::chrono::steady_clock::now();
        w.on_graph_data_ready();
        const auto t1 = std::chrono::steady_clock::now();
        static_cast<QWidget&>(w).render(&image);  // through paintEvent, as on screen
        const auto t2 = std::chrono::steady_clock::now();
        if (r == 0) continue;  // warm-up
        data_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        paint_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        total_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    }
    std::printf("trend redraw, %d tags x %zu samples, 1280x620, %d repetitions\n", kTags, kSamples, reps);
    std::printf("  data (scale, curves, ticks, cursor, labels) median %7.2f ms\n", median(data_ms));
    std::printf("  painting                                    median %7.2f ms\n", median(paint_ms));
    std::printf("  whole redraw                                median %7.2f ms\n", median(total_ms));
    return 0;
}
