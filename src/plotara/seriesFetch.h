#pragma once
// Reads of the TSDB: raw samples on the one-second grid, aggregated samples
// on a step grid, the in-place forward fill of gaps, and the local date-times
// the reads take as bounds.

#include <platform/arrays.h>

#include <korvid/korvid.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace plotara {

// The instant `ts` (epoch seconds, to the nearest microsecond) at the host's
// UTC offset of this moment (not of the instant). Throws std::out_of_range
// for a value that is not finite or whose date lies outside years 1 to 9999.
korvid::AwareDateTime ts_to_aware(double ts);

// The statement of the raw read: $1 the tag ids as integer[], $2 and $3 the
// inclusive bounds as timestamptz. Rows come by tag id, then time.
inline constexpr std::string_view kRawSamplesSql =
    "\n"
    "        SELECT FLOOR(EXTRACT(EPOCH FROM time_stamp))::bigint AS ts_sec, tag_id, value, value_quality\n"
    "        FROM public.tsdata\n"
    "        WHERE tag_id = ANY($1) AND time_stamp BETWEEN $2 AND $3\n"
    "        ORDER BY tag_id, time_stamp ASC\n"
    "    ";

// One selected sample of the raw read, as the server delivers it.
struct RawRow {
    std::int64_t ts_sec = 0;  // whole epoch seconds, rounded down
    std::int64_t tag_id = 0;
    std::optional<double> value;                // NULL: absent
    std::optional<std::int64_t> value_quality;  // NULL: absent (counts as good)
};

// Runs the raw statement and returns its rows. A failure rolls `conn` back
// (a failing rollback is dropped) and reaches the caller; after a successful
// read a non-autocommit connection is rolled back, so it is left idle.
std::vector<RawRow> fetch_tsdata_raw(korvid::Connection& conn, const std::vector<int>& tag_ids,
                                     const korvid::AwareDateTime& start, const korvid::AwareDateTime& end);

// Raw samples of the tags over [start, end] laid on the one-second grid;
// only good-quality samples, NaN elsewhere. Failures reach the caller.
SeriesBlock fetch_tsdata_aligned_numpy(korvid::Connection& conn, const std::vector<int>& tag_ids,
                                       const korvid::AwareDateTime& start, const korvid::AwareDateTime& end);

// Aggregates of `value_column` from `table` laid on the table's step grid.
// A failure of the read rolls a non-autocommit `conn` back and reaches the
// caller; a successful read leaves it idle as well.
SeriesBlock fetch_aggregated_tsdata_aligned_numpy(korvid::Connection& conn, std::string_view table,
                                                  std::string_view value_column, const std::vector<int>& tag_ids,
                                                  const korvid::AwareDateTime& start,
                                                  const korvid::AwareDateTime& end);

// Every NaN takes the last value before it; leading NaNs take first_fill_value.
void nan_forward_fill_1d_inplace(StridedSpan<float> arr, double first_fill_value = kNaN);

// Test seam: the monotonic stopwatch of the timing lines (seconds). A null
// function restores the system's. (ts_to_aware reads the process clock,
// platform/clock.h.)
using StopwatchFn = double (*)();
void set_stopwatch(StopwatchFn fn);

}  // namespace plotara
