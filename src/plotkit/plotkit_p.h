#pragma once
// Internal helpers of plotkit.

#ifndef PLOTKIT_BUILDING
#error "plotkit_p.h is private to plotkit's own sources"
#endif

namespace plotkit::detail {

// A one-pixel line at `pos` on a span [lo, hi] of pixel edges lands on the
// pixel right of (or below) pos; one exactly on the far edge would fall just
// outside the span, so it is drawn on the span's last pixel instead.
inline double insideEdge(double pos, double lo, double hi) {
    return (pos > hi - 1.0 && pos <= hi && hi - 1.0 >= lo) ? hi - 1.0 : pos;
}

}  // namespace plotkit::detail
