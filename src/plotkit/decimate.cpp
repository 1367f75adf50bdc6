// Per-pixel-column decimation of a curve.
#include <plotkit/plotkit.h>

#include <algorithm>
#include <cmath>

namespace plotkit {

namespace {

// One stretch of consecutive finite samples that fall into one pixel column.
struct Chunk {
    // open marks a chunk still collecting samples; flush emits it and closes it.
    bool open = false;
    double column = 0.0;
    // first and last are the column's first and last sample. lo holds the sample with the smallest
    // scene y and hi the one with the largest.
    int first = 0, last = 0, lo = 0, hi = 0;  // sample indexes
    double yLo = 0.0, yHi = 0.0;              // scene y of lo / hi
};

}  // namespace

// Each pixel column is reduced to at most four points: its first, lowest, highest and last
// samples. Non-finite samples end a run. The output holds the scene points, their source indexes
// and the point index where each run starts.
void decimate(const double* x, const double* y, std::size_t n, const ViewBox::Transform& t,
              double xMin, double xMax, bool ascending, DecimatedPath& out) {
    out.clear();
    std::size_t begin = 0;
    std::size_t end = n;
    // With ascending x, a binary search limits the work to the view range. The range is widened by
    // one sample on each side so the segments crossing the view edges are still drawn.
    if (ascending && n > 0) {
        begin = static_cast<std::size_t>(std::lower_bound(x, x + n, xMin) - x);
        if (begin > 0) --begin;
        end = static_cast<std::size_t>(std::upper_bound(x, x + n, xMax) - x);
        if (end < n) ++end;
        if (begin >= end) return;
    }
    // The reservation is capped at 8192 points, so a huge visible range does not allocate its
    // whole size up front.
    out.points.reserve(static_cast<int>(std::min<std::size_t>(end - begin, 8192)));

    bool inRun = false;
    int lastEmitted = -1;
    Chunk c;

    auto put = [&](int i) {
        // Repeated indexes are emitted once. A column with a single sample, where first, lo, hi
        // and last are equal, gives one point.
        if (i == lastEmitted) return;
        out.points.push_back(QPointF(t.toSceneX(x[i]), t.toSceneY(y[i])));
        out.sourceIndex.push_back(i);
        lastEmitted = i;
    };
    auto flush = [&] {
        if (!c.open) return;
        if (!inRun) {
            out.runStarts.push_back(out.points.size());
            inRun = true;
        }
        put(c.first);
        // lo and hi are emitted in index order, so the path keeps time order inside the column.
        if (c.lo < c.hi) {
            put(c.lo);
            put(c.hi);
        } else {
            put(c.hi);
            put(c.lo);
        }
        put(c.last);
        c.open = false;
    };

    for (std::size_t k = begin; k < end; ++k) {
        const double xi = x[k];
        const double yi = y[k];
        // A NaN or infinite sample closes the current column and ends the run, which leaves a gap
        // in the curve.
        if (!std::isfinite(xi) || !std::isfinite(yi)) {
            flush();
            inRun = false;
            continue;
        }
        const int i = static_cast<int>(k);
        const double sx = t.toSceneX(xi);
        const double sy = t.toSceneY(yi);
        // The same applies when the mapping overflows, for example from an extreme zoom.
        if (!std::isfinite(sx) || !std::isfinite(sy)) {  // beyond what a pixel can hold
            flush();
            inRun = false;
            continue;
        }
        // Samples share a column when their scene x has the same floor, e.g. 10.2 and 10.9.
        const double col = std::floor(sx);
        if (c.open && col == c.column) {
            c.last = i;
            // Only the extremes are tracked; intermediate samples of the column are dropped.
            if (sy < c.yLo) {
                c.yLo = sy;
                c.lo = i;
            } else if (sy > c.yHi) {
                c.yHi = sy;
                c.hi = i;
            }
            continue;
        }
        flush();
        c.open = true;
        c.column = col;
        c.first = c.last = c.lo = c.hi = i;
        c.yLo = c.yHi = sy;
    }
    flush();
}

}  // namespace plotkit
