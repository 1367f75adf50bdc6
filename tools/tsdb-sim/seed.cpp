// Seeding: catalogue, raw history and aggregates in one transaction.
//
// Timeline, with E the end of history:
//   [R0, E)         1-second raw samples; R0 = E - raw hours, on a whole hour
//   buckets >= R0   aggregates computed from those raw samples (closed ones)
//   buckets < R0    aggregate-only history, computed from the same signals
// The bucket that is still open at E is left to `live`, which completes it.

#include "model.h"
#include "sim.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <iostream>

namespace tsdbsim {
namespace {

// Points evaluated per synthesised bucket: every second for minutes, every
// minute for hours, every quarter hour for days.
int64_t synth_stride(const Level& l) { return l.width == 60 ? 1 : l.width == 3600 ? 60 : 900; }

// Writes every second in [from, to) for each signal, one tag after another, in a single COPY. Gap
// seconds write no row, and a missing value or quality becomes NULL. With 16 tags and 12 hours, at
// most 691200 rows are written.
long long copy_raw(Conn& c, const std::vector<Signal>& signals, int64_t from, int64_t to) {
    CopyWriter w(c, "public.tsdata", "time_stamp, tag_id, value, value_quality");
    for (const Signal& s : signals) {
        for (int64_t t = from; t < to; ++t) {
            const Sample smp = s.sample(t);
            if (!smp.present) continue;
            w.row(4);
            w.timestamptz(t);
            w.int4(s.tag_id());
            // The conditional is used only to pick which writer call runs.
            smp.value ? w.float8(*smp.value) : w.null();
            smp.quality ? w.int4(*smp.quality) : w.null();
        }
    }
    return w.finish();
}

// Each bucket starts at from + k·width and is summarised from points taken every stride seconds;
// for hourly buckets that is 60 points, at b, b+60 and so on. Only samples that count feed the
// statistics, and a bucket with none of them writes no row. `from` must be bucket-aligned for rows
// to sit on bucket boundaries.
long long copy_synthesised(Conn& c, const Level& l, const std::vector<Signal>& signals, int64_t from, int64_t to) {
    CopyWriter w(c, l.table, "time_stamp, tag_id, first_value, avg_value, max_value, min_value");
    const int64_t stride = synth_stride(l);
    for (const Signal& s : signals) {
        for (int64_t b = from; b < to; b += l.width) {
            int n = 0;
            double first = 0, sum = 0, mx = 0, mn = 0;
            for (int64_t t = b; t < b + l.width; t += stride) {
                const Sample smp = s.sample(t);
                if (!smp.counts()) continue;
                const double v = *smp.value;
                // The first counting sample seeds max and min; otherwise they would start from 0
                // and report 0 for all-positive or all-negative data.
                if (n == 0) first = mx = mn = v;
                sum += v;
                mx = std::max(mx, v);
                mn = std::min(mn, v);
                ++n;
            }
            if (n == 0) continue;
            w.row(6);
            w.timestamptz(b);
            w.int4(s.tag_id());
            w.float8(first);
            w.float8(sum / n);
            w.float8(mx);
            w.float8(mn);
        }
    }
    return w.finish();
}

long long count_rows(Conn& c, const std::string& table) {
    return c.query("SELECT count(*) FROM " + table).integer(0, 0);
}

std::string utc(int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

// All database writes happen in one transaction, so a throw before COMMIT leaves the previous
// contents in place once the connection closes.
int run_seed(const Options& o) {
    require_tsdb_name(o.conn.dbname);
    const auto started = std::chrono::steady_clock::now();
    Conn c(o.conn);
    require_schema(c);

    const int64_t end = o.end ? *o.end : static_cast<int64_t>(std::time(nullptr));
    // raw_from is rounded down to a whole hour. For example, end 10:30:15 with 12 raw hours gives
    // 22:30:15 the previous day, which becomes 22:00:00. With raw_hours 0, raw_from equals end and
    // no raw rows are written.
    const int64_t raw_from = o.raw_hours > 0 ? floor_to(end - int64_t{o.raw_hours} * 3600, 3600) : end;
    const int level_days[3] = {o.minutely_days, o.hourly_days, o.daily_days};

    c.exec("BEGIN");
    const bool has_data =
        c.query("SELECT EXISTS (SELECT 1 FROM public.tag_info) OR EXISTS (SELECT 1 FROM public.tsdata)"
                " OR EXISTS (SELECT 1 FROM public.tsdata_minutely) OR EXISTS (SELECT 1 FROM public.tsdata_hourly)"
                " OR EXISTS (SELECT 1 FROM public.tsdata_daily)")
            .boolean(0, 0);
    // Any row in any of the five tables counts as existing data.
    if (has_data && !o.replace)
        throw std::runtime_error("database \"" + o.conn.dbname +
                                 "\" already holds data (use --replace to empty and reseed it)");
    if (has_data)
        c.exec("TRUNCATE public.tsdata, public.tsdata_minutely, public.tsdata_hourly, public.tsdata_daily, "
               "public.tag_info");

    const std::vector<TagSpec> catalogue = make_catalogue(o.tags, o.deleted);
    std::vector<Signal> signals;
    std::vector<int> active_ids;
    for (const TagSpec& t : catalogue) {
        // Deleted tags are catalogued but get no signal. A tag without a unit binds NULL for $4.
        c.query("INSERT INTO public.tag_info (tag_id, tag_name, description, deleted)"
                " VALUES ($1, $2, jsonb_build_object('desc', $3::text, 'unit', $4::text), $5)",
                {std::to_string(t.id), t.name, t.desc, t.unit, t.deleted ? "true" : "false"});
        if (t.deleted) continue;
        signals.emplace_back(o.seed, t.id, t.model);
        active_ids.push_back(t.id);
    }

    const long long raw_rows = copy_raw(c, signals, raw_from, end);
    long long agg_rows[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const Level& l = kLevels[i];
        // Aggregate-only history: buckets before R0 that closed by E.
        const int64_t synth_from = floor_to(raw_from - int64_t{level_days[i]} * 86400, l.width);
        // This is the first bucket start at or after raw_from. For minutely and hourly buckets it
        // equals raw_from, because raw_from is on an hour. For daily buckets at 22:00 it is the
        // next midnight, so the day containing raw_from is synthesised entirely from the signals.
        const int64_t first_raw_bucket = floor_to(raw_from - 1, l.width) + l.width;
        // The upper bound stops at the bucket that is still open at end, leaving it to live.
        copy_synthesised(c, l, signals, synth_from, std::min(first_raw_bucket, floor_to(end, l.width)));
        // Closed buckets inside the raw window come from the raw samples.
        complete_buckets(c, l, first_raw_bucket, floor_to(end, l.width), active_ids);
        // The count covers the whole table, so it includes both synthesised and raw-derived rows.
        agg_rows[i] = count_rows(c, l.table);
    }
    c.exec("COMMIT");
    // ANALYZE runs after COMMIT so that the planner statistics see the committed data.
    c.exec("ANALYZE public.tsdata, public.tsdata_minutely, public.tsdata_hourly, public.tsdata_daily, "
           "public.tag_info");

    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "seeded " << o.conn.dbname << ": " << catalogue.size() << " tags (" << o.deleted
              << " deleted), raw " << raw_rows << " rows " << utc(raw_from) << " .. " << utc(end)
              << " UTC, minutely " << agg_rows[0] << ", hourly " << agg_rows[1] << ", daily " << agg_rows[2]
              << " rows, " << std::fixed << std::setprecision(1) << secs << " s\n";
    return 0;
}

}  // namespace tsdbsim
