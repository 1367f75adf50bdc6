// Series reads against their floor.
//
// Seeds a TSDB with tsdb-sim (16 tags, 12 hours of 1-second samples, 30 days
// of minute aggregates before them), then times
//   - fetch_tsdata_aligned_numpy over 16 tags x 43,200 s and
//   - fetch_aggregated_tsdata_aligned_numpy over 16 tags x 43,200 minutes
// each against its floor: the same SELECT run as COPY ... TO STDOUT (FORMAT
// binary) through libpq with every row discarded. Prints the medians, the
// ratio ours/floor (target <= 1.3) and the peak resident memory.
//
// Run: scripts/bench series_fetch [--runs N] [--no-seed] [--dbname NAME]
// (the server comes from the PG* variables; scripts/bench starts one).

#include "benchutil.h"
#include "pgenv.h"
#include <platform/log.h>
#include <plotara/seriesFetch.h>

#include <korvid/korvid.h>

#include <libpq-fe.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using plotara::bench::median;
using plotara::bench::now_ms;
using plotara::bench::peak_mb;

constexpr std::int64_t kEnd = 1767225600;           // 2026-01-01 00:00 UTC, end of the seeded history
constexpr std::int64_t kRawFrom = kEnd - 12 * 3600;  // first raw second
constexpr std::int64_t kSeconds = 43200;
constexpr std::int64_t kMinutes = 43200;
constexpr std::int64_t kAggFrom = kRawFrom - kMinutes * 60;  // first minute aggregate

using Options = plotara::bench::DbOptions;

void seed(const Options& o) {
    plotara::bench::seed_with_tsdb_sim(o.dbname, {"--tags", "16", "--raw-hours", "12", "--minutely-days", "30",
                                                  "--hourly-days", "0", "--daily-days", "0", "--end",
                                                  std::to_string(kEnd)});
}

// The floor: the SELECT through COPY in binary, every row dropped. Returns
// the number of rows.
long long copy_and_discard(PGconn* c, const std::string& select) {
    const std::string sql = "COPY (" + select + ") TO STDOUT (FORMAT binary)";
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) != PGRES_COPY_OUT) {
        const std::string err = PQerrorMessage(c);
        PQclear(r);
        throw std::runtime_error("COPY failed: " + err);
    }
    PQclear(r);
    long long messages = 0;
    char* buf = nullptr;
    int n;
    while ((n = PQgetCopyData(c, &buf, 0)) > 0) {
        ++messages;
        PQfreemem(buf);
    }
    if (n == -2) throw std::runtime_error(std::string("COPY read failed: ") + PQerrorMessage(c));
    while ((r = PQgetResult(c)) != nullptr) {
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok) throw std::runtime_error(std::string("COPY failed: ") + PQerrorMessage(c));
    }
    return messages > 0 ? messages - 1 : 0;  // the trailer comes as a message of its own
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

std::string int_array_literal(const std::vector<int>& ids) {
    std::string s = "'{";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) s.push_back(',');
        s.append(std::to_string(ids[i]));
    }
    return s + "}'::int[]";
}

std::string ts_literal(const korvid::AwareDateTime& t) {
    return std::string("'").append(t.text()).append("'::timestamptz");
}

std::size_t filled_cells(const plotara::SeriesBlock& b) {
    return static_cast<std::size_t>(
        std::count_if(b.values.storage().begin(), b.values.storage().end(), [](float v) { return !std::isnan(v); }));
}

// Peak resident memory of the process so far.
struct Figures {
    double ours;
    double floor;
};

// Alternates ours and the floor, one warm-up round first.
Figures measure(int runs, const std::function<void()>& ours, const std::function<void()>& floor) {
    ours();
    floor();
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        double t = now_ms();
        ours();
        a.push_back(now_ms() - t);
        t = now_ms();
        floor();
        b.push_back(now_ms() - t);
    }
    return {median(a), median(b)};
}

void report(const char* what, const Figures& f) {
    const double ratio = f.ours / f.floor;
    std::printf("%-10s ours %8.1f ms   floor %8.1f ms   ratio %.2f  (target <= 1.30: %s)\n", what, f.ours, f.floor,
                ratio, ratio <= 1.3 ? "met" : "MISSED");
}

int run(const Options& o) {
    if (o.seed) seed(o);
    plotara::log().set_level(spdlog::level::warn);  // every read here is slow enough for a timing line

    // Not autocommit: each read then also ends its transaction.
    const korvid::ConnectionPtr conn = korvid::get_conn(plotara::test::settings_from_env(o.dbname, false));

    std::vector<int> tags;
    for (const auto& t : korvid::get_all_tags(*conn)) {
        if (tags.size() == 16) break;
        tags.push_back(t.tag_id);
    }
    if (tags.size() != 16) throw std::runtime_error("the database holds fewer than 16 tags");

    // Raw: 16 tags x 43,200 s.
    const auto raw_start = plotara::ts_to_aware(static_cast<double>(kRawFrom));
    const auto raw_end = plotara::ts_to_aware(static_cast<double>(kRawFrom + kSeconds - 1));
    const std::string raw_select = replace_all(
        replace_all(replace_all(std::string(plotara::kRawSamplesSql), "$1", int_array_literal(tags)), "$2",
                    ts_literal(raw_start)),
        "$3", ts_literal(raw_end));

    // Aggregates: 16 tags x 43,200 minutes, read the way korvid reads them.
    const auto agg_start = plotara::ts_to_aware(static_cast<double>(kAggFrom));
    const auto agg_end = plotara::ts_to_aware(static_cast<double>(kAggFrom + (kMinutes - 1) * 60));
    const std::string agg_select = "SELECT time_stamp, tag_id, avg_value FROM public.tsdata_minutely WHERE tag_id = "
                                   "ANY(" + int_array_literal(tags) + ") AND time_stamp >= " + ts_literal(agg_start) +
                                   " AND time_stamp <= " + ts_literal(agg_end) + " ORDER BY tag_id, time_stamp";

    plotara::SeriesBlock raw, agg;
    long long raw_rows = 0, agg_rows = 0;
    const Figures fr = measure(
        o.runs, [&] { raw = plotara::fetch_tsdata_aligned_numpy(*conn, tags, raw_start, raw_end); },
        [&] { raw_rows = copy_and_discard(conn->native(), raw_select); });
    const double peak_after_raw = peak_mb();
    const Figures fa = measure(
        o.runs,
        [&] {
            agg = plotara::fetch_aggregated_tsdata_aligned_numpy(*conn, "tsdata_minutely", "avg_value", tags,
                                                                 agg_start, agg_end);
        },
        [&] { agg_rows = copy_and_discard(conn->native(), agg_select); });

    std::printf("series_fetch: 16 tags, medians of %d runs each\n", o.runs);
    std::printf("raw        %zu x %zu grid, %zu cells filled; floor %lld rows\n", raw.values.rows(),
                raw.values.cols(), filled_cells(raw), raw_rows);
    std::printf("aggregated %zu x %zu grid, %zu cells filled; floor %lld rows\n", agg.values.rows(),
                agg.values.cols(), filled_cells(agg), agg_rows);
    report("raw", fr);
    report("aggregated", fa);
    std::printf("peak memory (ru_maxrss) after the raw reads %.1f MB, at the end %.1f MB\n", peak_after_raw,
                peak_mb());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return plotara::bench::db_bench_main(argc, argv, {7, true, "tsdb_bench_series"}, "series_fetch_bench", run);
}
