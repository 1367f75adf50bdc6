#pragma once
// Reads of the TSDB: raw samples on the one-second grid, aggregated samples
// on a step grid, the in-place forward fill of gaps, and the local date-times
// the reads take as bounds.

#include "arrays.h"

#include <korvid/korvid.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace plotara {

// The instant `ts` (epoch seconds) at the host's UTC offset of this moment.
korvid::AwareDateTime ts_to_aware(double ts);

// Raw samples of the tags over [start, end] laid on the one-second grid;
// only good-quality samples, NaN elsewhere. Failures reach the caller.
SeriesBlock fetch_tsdata_aligned_numpy(korvid::Connection& conn, const std::vector<int>& tag_ids,
                                       const korvid::AwareDateTime& start, const korvid::AwareDateTime& end);

// Aggregates of `value_column` from `table` laid on the table's step grid.
SeriesBlock fetch_aggregated_tsdata_aligned_numpy(korvid::Connection& conn, std::string_view table,
                                                  std::string_view value_column, const std::vector<int>& tag_ids,
                                                  const korvid::AwareDateTime& start,
                                                  const korvid::AwareDateTime& end);

// Every NaN takes the last value before it; leading NaNs take first_fill_value.
void nan_forward_fill_1d_inplace(StridedSpan<float> arr, double first_fill_value = kNaN);

}  // namespace plotara
