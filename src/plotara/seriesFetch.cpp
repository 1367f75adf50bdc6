#include "seriesFetch.h"

#include <platform/clock.h>
#include <platform/log.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace plotara {
namespace {

std::atomic<StopwatchFn> g_stopwatch{nullptr};

double stopwatch() {
    if (const StopwatchFn fn = g_stopwatch.load()) return fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Milliseconds with one digit after the point, independent of the C locale.
std::string ms_text(double seconds) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, seconds * 1000.0, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

// Writes the timing line of a read when it took more than one second.
void log_slow_read(std::string_view what, std::string_view count_name, double t0, double q0, double q1, double t1,
                   std::size_t n_tags, std::size_t n_times) {
    if ((t1 - t0) * 1000.0 <= 1000.0) return;
    std::string line;
    line.reserve(160);
    line.append("[").append(what).append("] | total: ").append(ms_text(t1 - t0));
    line.append(" ms | SQL: ").append(ms_text(q1 - q0));
    line.append(" ms | numpy: ").append(ms_text(t1 - q1));
    line.append(" ms | tags: ").append(std::to_string(n_tags));
    line.append(" | ").append(count_name).append(": ").append(std::to_string(n_times));
    line.append(" | points: ").append(std::to_string(n_tags * n_times));
    log().info("{}", line);
}

// Tag id to column; an id listed twice maps to its last column.
std::unordered_map<int, std::size_t> columns_of(const std::vector<int>& tag_ids) {
    std::unordered_map<int, std::size_t> map;
    map.reserve(tag_ids.size());
    for (std::size_t j = 0; j < tag_ids.size(); ++j) map[tag_ids[j]] = j;
    return map;
}

// The tag's column, looked up once per run of rows of one tag.
class ColumnLookup {
public:
    explicit ColumnLookup(const std::vector<int>& tag_ids) : map_(columns_of(tag_ids)) {}
    // The column of `tag`, or -1 when it was not requested.
    std::ptrdiff_t operator()(std::int32_t tag) {
        if (tag != last_tag_) {
            last_tag_ = tag;
            const auto it = map_.find(tag);
            last_col_ = it == map_.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
        }
        return last_col_;
    }

private:
    std::unordered_map<int, std::size_t> map_;
    std::int64_t last_tag_ = std::numeric_limits<std::int64_t>::min();
    std::ptrdiff_t last_col_ = -1;
};

SeriesBlock empty_block() { return {TimeVec{}, FloatMatrix(0, 0)}; }

// The four columns of the raw statement.
const std::vector<korvid::Column> kRawColumns = {korvid::Column::Integer, korvid::Column::Integer,
                                                 korvid::Column::Number, korvid::Column::Integer};
enum RawColumn { kTsSec = 0, kTagId = 1, kValue = 2, kQuality = 3 };

// The raw statement, row by row. Ends the read transaction of a
// non-autocommit connection on every path.
template <class OnRow>
void run_raw(korvid::Connection& conn, const std::vector<int>& tag_ids, const korvid::AwareDateTime& start,
             const korvid::AwareDateTime& end, OnRow&& on_row) {
    try {
        conn.stream(kRawSamplesSql, korvid::Params().int_array(tag_ids).timestamptz(start).timestamptz(end),
                    kRawColumns, on_row);
    } catch (...) {
        try {
            conn.rollback();
        } catch (...) {
        }
        throw;
    }
    if (!conn.autocommit()) conn.rollback();
}

// Wall-clock seconds from 0001-01-01 to 9999-12-31 23:59:59.
constexpr std::int64_t kMinWallSec = -62135596800LL;
constexpr std::int64_t kMaxWallSec = 253402300799LL;

}  // namespace

void set_stopwatch(StopwatchFn fn) { g_stopwatch.store(fn); }

// ------------------------------------------------------------ ts_to_aware

korvid::AwareDateTime ts_to_aware(double ts) {
    if (!std::isfinite(ts) || std::fabs(ts) > 1e15) throw std::out_of_range("timestamp out of range for date-time");
    const auto now = static_cast<std::time_t>(now_seconds());
    ::tzset();
    std::tm local{};
    if (!::localtime_r(&now, &local)) throw std::runtime_error("local time of the host not available");
    const auto offset = static_cast<int>(local.tm_gmtoff);

    const double whole = std::floor(ts);
    const auto micros = static_cast<std::int64_t>(std::nearbyint((ts - whole) * 1e6));  // ties to even
    const std::int64_t epoch_us = static_cast<std::int64_t>(whole) * 1000000 + micros;
    const std::int64_t wall_sec = korvid::floor_div(epoch_us, 1000000) + offset;
    if (wall_sec < kMinWallSec || wall_sec > kMaxWallSec)
        throw std::out_of_range("timestamp out of range for date-time");
    return korvid::AwareDateTime{epoch_us, offset};
}

// ------------------------------------------------------------ raw samples

std::vector<RawRow> fetch_tsdata_raw(korvid::Connection& conn, const std::vector<int>& tag_ids,
                                     const korvid::AwareDateTime& start, const korvid::AwareDateTime& end) {
    std::vector<RawRow> rows;
    run_raw(conn, tag_ids, start, end, [&](const korvid::Row& r) {
        RawRow& row = rows.emplace_back();
        row.ts_sec = r.integer(kTsSec);
        row.tag_id = r.integer(kTagId);
        if (!r.is_null(kValue)) row.value = r.number(kValue);
        if (!r.is_null(kQuality)) row.value_quality = r.integer(kQuality);
    });
    return rows;
}

SeriesBlock fetch_tsdata_aligned_numpy(korvid::Connection& conn, const std::vector<int>& tag_ids,
                                       const korvid::AwareDateTime& start, const korvid::AwareDateTime& end) {
    if (tag_ids.empty()) return empty_block();
    const double t0 = stopwatch();

    ColumnLookup column_of(tag_ids);
    const std::size_t n_tags = tag_ids.size();
    const std::int64_t start_ts = start.epoch_us / 1000000;  // toward zero
    const std::int64_t end_ts = end.epoch_us / 1000000;
    const std::size_t n_times = end_ts >= start_ts ? static_cast<std::size_t>(end_ts - start_ts + 1) : 0;

    SeriesBlock out;
    out.times.resize(n_times);
    for (std::size_t k = 0; k < n_times; ++k) out.times[k] = start_ts + static_cast<std::int64_t>(k);
    out.values = FloatMatrix(n_times, n_tags);

    // The working columns, filled as the rows arrive. A tag usually has one
    // sample a second: reserving that much costs address space only.
    std::vector<std::int64_t> ts_col;
    std::vector<std::int32_t> tag_col;
    std::vector<float> value_col;
    std::vector<std::int32_t> quality_col;
    const std::size_t expected = std::min<std::size_t>(n_times, std::size_t{1} << 24) * n_tags;
    ts_col.reserve(expected);
    tag_col.reserve(expected);
    value_col.reserve(expected);
    quality_col.reserve(expected);
    const std::int32_t high_good = korvid::Quality::HIGH_GOOD;

    const double q0 = stopwatch();
    run_raw(conn, tag_ids, start, end, [&](const korvid::Row& r) {
        ts_col.push_back(r.integer(kTsSec));
        tag_col.push_back(r.int32(kTagId));
        value_col.push_back(r.is_null(kValue) ? kNaN32 : static_cast<float>(r.number(kValue)));
        quality_col.push_back(r.is_null(kQuality) ? high_good : r.int32(kQuality));
    });
    const double q1 = stopwatch();
    if (ts_col.empty()) return out;

    // Quality test and placement in one pass. Rows come by tag, then time,
    // so of several samples of a tag in one second the last one stays.
    const std::int32_t high_mask = korvid::Quality::HIGH_MASK;
    float* cells = out.values.data();
    bool any_good = false;
    for (std::size_t i = 0; i < ts_col.size(); ++i) {
        if ((quality_col[i] & high_mask) != high_good) continue;
        any_good = true;
        const std::ptrdiff_t col = column_of(tag_col[i]);
        if (col < 0) continue;
        const std::int64_t row = ts_col[i] - start_ts;
        if (row < 0 || static_cast<std::uint64_t>(row) >= n_times) continue;
        cells[static_cast<std::size_t>(row) * n_tags + static_cast<std::size_t>(col)] = value_col[i];
    }
    if (!any_good) return out;

    log_slow_read("fetch_tsdata_aligned_numpy", "seconds", t0, q0, q1, stopwatch(), n_tags, n_times);
    return out;
}

// ------------------------------------------------------------ aggregates

namespace {

// Ends the read of a failed aggregate fetch; a failure of the rollback itself
// is dropped, the first error is the one reported.
void end_failed_read(korvid::Connection& conn) {
    try {
        if (!conn.autocommit()) conn.rollback();
    } catch (...) {
    }
}

// The bucket seconds of `table`; an unknown table ends the read and throws
// korvid's error.
int table_step(korvid::Connection& conn, std::string_view table) {
    try {
        return korvid::aggregate_table_step(table);
    } catch (...) {
        end_failed_read(conn);
        throw;
    }
}

std::vector<korvid::AggregateRow> read_aggregates(korvid::Connection& conn, std::string_view table,
                                                  std::string_view value_column, const std::vector<int>& tag_ids,
                                                  const korvid::AwareDateTime& start,
                                                  const korvid::AwareDateTime& end) {
    std::vector<korvid::AggregateRow> rows;
    try {
        rows = korvid::fetch_aggregated_tsdata_raw(conn, table, value_column, tag_ids, start, end);
    } catch (...) {
        end_failed_read(conn);
        throw;
    }
    if (!conn.autocommit()) conn.rollback();  // nothing to send when already idle
    return rows;
}

}  // namespace

SeriesBlock fetch_aggregated_tsdata_aligned_numpy(korvid::Connection& conn, std::string_view table,
                                                  std::string_view value_column, const std::vector<int>& tag_ids,
                                                  const korvid::AwareDateTime& start,
                                                  const korvid::AwareDateTime& end) {
    if (tag_ids.empty()) {
        log().warn("tag_ids 为空");
        return empty_block();
    }
    if (start > end) {
        log().error("start({}) > end({})", start.text(), end.text());
        return empty_block();
    }
    const double t0 = stopwatch();

    const int step = table_step(conn, table);
    const auto [start_ts, end_ts] = korvid::align_time_range(start, end, step, 0);
    const std::size_t n_times = end_ts >= start_ts ? static_cast<std::size_t>((end_ts - start_ts) / step + 1) : 0;
    const std::size_t n_tags = tag_ids.size();

    SeriesBlock out;
    out.times.resize(n_times);
    for (std::size_t k = 0; k < n_times; ++k) out.times[k] = start_ts + static_cast<std::int64_t>(k) * step;
    out.values = FloatMatrix(n_times, n_tags);
    ColumnLookup column_of(tag_ids);

    const double q0 = stopwatch();
    const std::vector<korvid::AggregateRow> rows = read_aggregates(conn, table, value_column, tag_ids, start, end);
    const double q1 = stopwatch();

    float* cells = out.values.data();
    for (const korvid::AggregateRow& row : rows) {
        const std::int64_t slot = korvid::floor_div(row.time_stamp - start_ts, step);
        if (slot < 0 || static_cast<std::uint64_t>(slot) >= n_times) continue;
        const std::ptrdiff_t col = column_of(row.tag_id);
        if (col < 0) continue;
        cells[static_cast<std::size_t>(slot) * n_tags + static_cast<std::size_t>(col)] = static_cast<float>(row.value);
    }

    log_slow_read("fetch_aggregated_tsdata_aligned_numpy", "steps", t0, q0, q1, stopwatch(), n_tags, n_times);
    return out;
}

// ------------------------------------------------------------ forward fill

void nan_forward_fill_1d_inplace(StridedSpan<float> arr, double first_fill_value) {
    // One pass: each NaN takes the last value seen, or the fill value before
    // the first one. Values (infinities included) never change.
    float last = static_cast<float>(first_fill_value);
    for (float& v : arr) {
        if (std::isnan(v))
            v = last;
        else
            last = v;
    }
}

}  // namespace plotara
