// One running-mode tick of the chart data feed.
//
// 1. GUI-thread cost of a right extension over 16 tags with a 12-hour raw
//    window loaded: cut, merge and publish (no database, no plot), against
//    the floor of a plain copy of the same bytes. Target: ratio <= 4.
// 2. End-to-end latency of running mode against a local PostgreSQL (PG*
//    variables, e.g. from scripts/pg-sandbox env) over a 12-hour window seeded
//    and live-fed by tsdb-sim (built next to this program; SQL seeding when it
//    is missing), with the feed's own one-second refresh timer. Each
//    publication (current_data_ready_signal) is timed from the start of the
//    series read that produced it, which the feed's read seam records, and is
//    counted under the strategy that the read's range shows: the whole window
//    (reload) or a piece at its right end (right extension). A tick skipped
//    while a read is out therefore never shortens the figure of the read.
//
// Run: scripts/bench feed_tick [ticks]   (default 30 ticks)

#include "benchutil.h"
#include "pgenv.h"
#include "tsdbcfg.h"
#include <platform/clock.h>
#include <plotara/feedTimer.h>
#include <plotara/sharedState.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace plotara;
using Clock = std::chrono::steady_clock;
using plotara::bench::median;

namespace {

constexpr int kTags = 16;
constexpr int kWindow = 43200;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void set_rows(const std::vector<int>& tags) {
    for (std::size_t i = 0; i < table_data_global.tableData.size(); ++i)
        table_data_global.tableData[i].DBID = i < tags.size() ? tags[i] : -1;
}

// ---------------------------------------------------------------- merge cost

void bench_merge() {
    std::vector<int> tags;
    for (int i = 1; i <= kTags; ++i) tags.push_back(i);
    set_rows(tags);
    auto& ti = table_data_global.timeInfo;
    ti.running_mode = RUNNING_MODE;
    ti.duration_sec = kWindow;
    FeedSeams seams;
    seams.connect = [](const korvid::ConnSettings&, const std::atomic<bool>&) {
        return std::make_shared<korvid::Connection>(nullptr, true);
    };
    DispDataTimer feed(seams);
    feed.change_reader();

    const std::int64_t t0 = 1'700'000'000;
    TimeVec times(kWindow);
    FloatMatrix values(kWindow, kTags);
    for (int r = 0; r < kWindow; ++r) {
        times[static_cast<std::size_t>(r)] = t0 + r;
        for (int c = 0; c < kTags; ++c) values.at(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) = float(r + c);
    }
    graph_data_global.time_array = std::make_shared<const TimeVec>(std::move(times));
    graph_data_global.data_array = std::make_shared<const FloatMatrix>(std::move(values));
    feed._pending_dispatch_addrs = feed.address;
    feed._dispatch_unit = feed.sample_unit;
    feed._notify_data_ready();

    const int rounds = 400;
    std::vector<double> ours, floor;
    volatile std::size_t sink = 0;
    for (int i = 0; i < rounds; ++i) {
        // The piece a tick one second later reads: fifth-last cached time to the new end.
        const TimeVec& cached = *graph_data_global.time_array;
        const std::int64_t end = cached.back() + 1;
        const std::int64_t from = cached[cached.size() - 5];
        TimeVec pt;
        for (std::int64_t t = from; t <= end; ++t) pt.push_back(t);
        FloatMatrix pv(pt.size(), kTags, 1.0f);
        auto st = std::make_shared<const TimeVec>(std::move(pt));
        auto sv = std::make_shared<const FloatMatrix>(std::move(pv));
        feed._extend_start = end - kWindow;
        feed._extend_end = end;
        feed._current_live = true;

        auto a = Clock::now();
        feed._on_append_right(st, sv);
        auto b = Clock::now();
        ours.push_back(micros(b - a));

        // Floor: copy the same bytes (time axis and matrix) into new arrays.
        const auto& t = *graph_data_global.time_array;
        const auto& m = *graph_data_global.data_array;
        a = Clock::now();
        auto ct = std::make_shared<const TimeVec>(t);
        auto cm = std::make_shared<const FloatMatrix>(m.rows(), m.cols(), m.storage());
        b = Clock::now();
        sink = sink + ct->size() + cm->size();
        floor.push_back(micros(b - a));
    }
    const double mo = median(ours), mf = median(floor);
    std::printf("right extension, %d tags x %zu rows (%zu cells):\n", kTags, graph_data_global.time_array->size(),
                graph_data_global.data_array->size());
    std::printf("  ours  median %.1f us\n  floor median %.1f us (plain copy of the same bytes)\n  ratio %.2f (target <= 4)\n",
                mo, mf, mo / mf);
}

// ---------------------------------------------------------------- tick latency

using plotara::test::env_or;

// What the latency run learns through the feed's seams. The series reads run
// on the feed's pool thread, the clock reads wherever the feed makes them; the
// publications are matched to their reads on this (GUI) thread.
class FeedRecord {
public:
    struct Read {
        std::int64_t from = 0, to = 0;  // the range asked for, epoch seconds
        Clock::time_point started;
        bool done = false;                 // a block came back (a failed read never finishes)
        std::optional<std::int64_t> last;  // the block's last time
        bool taken = false;                // matched to a publication, or passed over by a later one
    };

    std::size_t read_started(std::int64_t from, std::int64_t to) {
        Read r;
        r.from = from;
        r.to = to;
        r.started = Clock::now();
        std::lock_guard guard(m_);
        reads_.push_back(r);
        return reads_.size() - 1;
    }

    void read_done(std::size_t id, const TimeVec& times) {
        std::lock_guard guard(m_);
        reads_[id].done = true;
        if (!times.empty()) reads_[id].last = times.back();
    }

    void clock_read(double local, std::optional<std::int64_t> server) {
        std::lock_guard guard(m_);
        clock_.push_back({local, server});
    }

    // The read behind a publication whose time axis ends at `last`: the
    // newest finished read not matched yet whose block ends there (the whole
    // window and a right extension both end with the block they read). The
    // unmatched reads before it were discarded or failed; none when the
    // publication made no read.
    std::optional<Read> take_read(std::optional<std::int64_t> last) {
        std::lock_guard guard(m_);
        for (std::size_t i = reads_.size(); i-- > 0;) {
            if (reads_[i].taken || !reads_[i].done || reads_[i].last != last) continue;
            for (std::size_t j = 0; j <= i; ++j)
                if (!std::exchange(reads_[j].taken, true) && j < i) ++passed_over_;
            return reads_[i];
        }
        return std::nullopt;
    }

    std::size_t passed_over() const {
        std::lock_guard guard(m_);
        return passed_over_;
    }

    // The clock reads that gave the server second `second`, as a line of the
    // report: when each was made on the local clock and how far apart.
    std::string describe_second(std::int64_t second, double at_s) const {
        std::lock_guard guard(m_);
        std::vector<double> locals;
        for (const auto& c : clock_)
            if (c.server == second) locals.push_back(c.local);
        char buf[160];
        int n = std::snprintf(buf, sizeof buf, "reload at +%.1f s: server second %lld read %zu times, local clock at",
                              at_s, static_cast<long long>(second), locals.size());
        std::string out(buf, static_cast<std::size_t>(n));
        for (const double l : locals) {
            n = std::snprintf(buf, sizeof buf, " .%03d", static_cast<int>((l - std::floor(l)) * 1000));
            out.append(buf, static_cast<std::size_t>(n));
        }
        if (locals.size() >= 2) {
            n = std::snprintf(buf, sizeof buf, " (%.3f s apart)", locals.back() - locals[locals.size() - 2]);
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    struct ClockRead {
        double local;  // local wall clock just before the read, epoch seconds
        std::optional<std::int64_t> server;
    };

    mutable std::mutex m_;
    std::vector<Read> reads_;
    std::vector<ClockRead> clock_;
    std::size_t passed_over_ = 0;
};

korvid::ConnSettings settings(const std::string& db) { return plotara::test::settings_from_env(db); }

// Creates the schema and 12 hours of raw samples of tags 1 to 16 ending a
// little after now, without the simulator.
void seed_with_sql(korvid::ConnectionPtr admin, const std::string& db, int ticks) {
    admin->execute("CREATE DATABASE " + db);
    auto c = korvid::get_conn(settings(db));
    std::ifstream in(env_or("PLOTARA_SCHEMA", PLOTARA_SCHEMA_PATH));
    std::stringstream ss;
    ss << in.rdbuf();
    // One statement per call: split the schema at the ends of its statements.
    const std::string schema = ss.str();
    std::size_t at = 0;
    while (at < schema.size()) {
        std::size_t end = schema.find(";\n", at);
        if (end == std::string::npos) end = schema.size();
        const std::string stmt = schema.substr(at, end - at);
        at = end + 2;
        if (stmt.find("CREATE") != std::string::npos) c->execute(stmt);
    }
    c->execute("INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) "
               "SELECT ts, tag, sin(extract(epoch FROM ts) / 600.0 + tag), 192 "
               "FROM generate_series(date_trunc('second', now()) - interval '12 hours', "
               "date_trunc('second', now()) + make_interval(secs => $1), interval '1 second') AS ts, "
               "generate_series(1, 16) AS tag",
               korvid::Params().int32(ticks + 120));
    c->execute("ANALYZE tsdata");
}

// Runs tsdb-sim (next to this program) to completion; false when it is missing or fails.
bool run_sim(const QStringList& args) {
    const QString sim = QCoreApplication::applicationDirPath() + "/tsdb-sim";
    if (!QFileInfo::exists(sim)) return false;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(sim, args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void bench_latency(int ticks) {
    const std::string db = "tsdb_bench_feed_" + std::to_string(::getpid());
    korvid::ConnectionPtr admin;
    try {
        admin = korvid::get_conn(settings(env_or("PGDATABASE", "postgres")));
    } catch (const std::exception& e) {
        std::printf("tick latency: skipped, no server (%s)\n", e.what());
        return;
    }
    const QString qdb = QString::fromStdString(db);
    const auto a = Clock::now();
    // The simulator seeds 12 hours of raw data and then feeds one sample a
    // second, as a live plant would; without it, SQL seeds the same window.
    QProcess live;
    const bool simulated = run_sim({"create", "--dbname", qdb}) &&
                           run_sim({"seed", "--dbname", qdb, "--tags", QString::number(kTags), "--raw-hours", "12",
                                    "--minutely-days", "1", "--hourly-days", "1", "--daily-days", "1"});
    if (simulated) {
        live.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        live.start(QCoreApplication::applicationDirPath() + "/tsdb-sim", {"live", "--dbname", qdb});
        live.waitForStarted();
        std::printf("seeded %d tags x 12 h with tsdb-sim in %.1f s; live feed running\n", kTags,
                    micros(Clock::now() - a) / 1e6);
    } else {
        admin->execute("DROP DATABASE IF EXISTS " + db);
        seed_with_sql(admin, db, ticks);
        std::printf("seeded %d tags x 12 h with SQL in %.1f s\n", kTags, micros(Clock::now() - a) / 1e6);
    }
    std::vector<int> tags;
    {
        auto c = korvid::get_conn(settings(db));
        for (const auto& t : korvid::get_all_tags(*c))
            if (static_cast<int>(tags.size()) < kTags) tags.push_back(t.tag_id);
        if (tags.empty())
            for (int i = 1; i <= kTags; ++i) tags.push_back(i);
    }

    {
        korvid::ConnSettings s = settings(db);
        s.autocommit = false;  // as the demo's config.ini
        plotara::test::use_settings(s);
    }
    graph_data_global.address.clear();
    graph_data_global.time_array = std::make_shared<const TimeVec>();
    graph_data_global.data_array = std::make_shared<const FloatMatrix>();
    set_rows(tags);
    auto& ti = table_data_global.timeInfo;
    ti.running_mode = RUNNING_MODE;
    ti.duration_sec = kWindow;
    ti.fresh_rate = 1;

    auto record = std::make_shared<FeedRecord>();
    FeedSeams seams;
    seams.reads.raw = [record, read = seams.reads.raw](korvid::Connection& c, const std::vector<int>& ids,
                                                    const korvid::AwareDateTime& from,
                                                    const korvid::AwareDateTime& to) {
        const std::size_t id = record->read_started(from.epoch_us / 1000000, to.epoch_us / 1000000);
        SeriesBlock block = read(c, ids, from, to);
        record->read_done(id, block.times);
        return block;
    };
    seams.server_now = [record](korvid::Connection* c) {
        const double local = now_epoch();
        const auto server = _fetch_server_now(c);
        record->clock_read(local, server);
        return server;
    };
    {
        DispDataTimer feed(seams);
        std::map<std::string, std::vector<double>> by_strategy;  // latency in ms
        std::vector<std::string> reload_notes;
        double initial_ms = -1;
        int published = 0, without_read = 0, unmoved_reloads = 0;
        SharedTimes previous;
        const auto t0 = Clock::now();
        QEventLoop loop;
        QObject::connect(&feed, &DispDataTimer::current_data_ready_signal, [&] {
            const auto at = Clock::now();
            const SharedTimes shown = graph_data_global.time_array;
            std::optional<std::int64_t> last;
            if (!shown->empty()) last = shown->back();
            const auto read = record->take_read(last);
            if (!read) {
                ++without_read;  // a cut of the loaded window
            } else {
                const double ms = micros(at - read->started) / 1000;
                if (initial_ms < 0) {
                    initial_ms = ms;
                } else {
                    const bool whole = read->to - read->from >= kWindow;
                    const char* strategy = whole                                               ? "reload_all"
                                           : previous && !previous->empty() && read->from > previous->front()
                                               ? "right_extend"
                                               : "left_extend";
                    by_strategy[strategy].push_back(ms);
                    const double at_s = micros(at - t0) / 1e6;
                    if (whole && previous && !previous->empty() && read->to <= previous->back()) {
                        // The window did not move past the one already loaded:
                        // the clock gave the second of the previous tick again.
                        ++unmoved_reloads;
                        reload_notes.push_back(record->describe_second(read->to, at_s));
                    } else if (whole) {
                        char note[160];
                        std::snprintf(note, sizeof note, "reload at +%.1f s: window %lld..%lld, loaded %lld..%lld", at_s,
                                      static_cast<long long>(read->from), static_cast<long long>(read->to),
                                      previous && !previous->empty() ? static_cast<long long>(previous->front()) : 0LL,
                                      previous && !previous->empty() ? static_cast<long long>(previous->back()) : 0LL);
                        reload_notes.emplace_back(note);
                    }
                }
            }
            previous = shown;
            if (++published > ticks) loop.quit();
        });
        feed.set_runtime_mode();  // one tick now, then the feed's timer every fresh_rate seconds
        QTimer::singleShot((ticks + 30) * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        feed.cleanup();
        const double run_s = micros(Clock::now() - t0) / 1e6;

        std::printf("running mode, 12 h window, refresh 1 s (latency: start of the read to current_data_ready_signal):\n");
        std::printf("  initial 12 h reload %.1f ms\n", initial_ms);
        std::printf("  %d publications after it in %.1f s:", std::max(0, published - 1), run_s);
        for (const auto& [name, ms] : by_strategy) std::printf(" %zu %s,", ms.size(), name.c_str());
        std::printf(" %d without a read (cut)\n", without_read);
        for (const auto& [name, ms] : by_strategy)
            std::printf("    %-13s median %.2f ms, max %.2f ms\n", name.c_str(), median(ms),
                        *std::max_element(ms.begin(), ms.end()));
        const std::size_t reloads = by_strategy.count("reload_all") ? by_strategy["reload_all"].size() : 0;
        if (reloads > 0)
            std::printf("  reloads with the window end not past the loaded one (same server second at two ticks): %d of %zu\n",
                        unmoved_reloads, reloads);
        for (const auto& note : reload_notes) std::printf("    %s\n", note.c_str());
        if (record->passed_over() > 0) std::printf("  reads without a publication: %zu\n", record->passed_over());
        std::printf("  loaded rows %zu\n", graph_data_global.time_array->size());
    }
    if (live.state() != QProcess::NotRunning) {
        live.terminate();
        if (!live.waitForFinished(10000)) live.kill();
        live.waitForFinished();
    }
    admin->execute("DROP DATABASE " + db + " WITH (FORCE)");
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    bench_merge();
    bench_latency(ticks);
    return 0;
}
