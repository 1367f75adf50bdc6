// One running-mode tick of the chart data feed.
//
// 1. GUI-thread cost of a right extension over 16 tags with a 12-hour raw
//    window loaded: cut, merge and publish (no database, no plot), against
//    the floor of a plain copy of the same bytes. Target: ratio <= 4.
// 2. End-to-end tick latency against a local PostgreSQL (PG* variables, e.g.
//    from scripts/pg-sandbox env): dispatch to current_data_ready_signal, one
//    tick a second over a 12-hour window seeded and live-fed by tsdb-sim
//    (built next to this program; SQL seeding when it is missing).
//
// Run: scripts/bench feed_tick [ticks]   (default 30 ticks)

#include "pgenv.h"
#include <plotara/feedTimer.h>
#include <plotara/sharedState.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace plotara;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTags = 16;
constexpr int kWindow = 43200;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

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

    TSDBConn::tsdb_cfg = {{"host", QString::fromStdString(settings(db).host)},
                          {"port", settings(db).port},
                          {"user", QString::fromStdString(settings(db).user)},
                          {"password", QString::fromStdString(settings(db).password)},
                          {"dbname", QString::fromStdString(db)},
                          {"autocommit", false}};
    graph_data_global.address.clear();
    graph_data_global.time_array = std::make_shared<const TimeVec>();
    graph_data_global.data_array = std::make_shared<const FloatMatrix>();
    set_rows(tags);
    auto& ti = table_data_global.timeInfo;
    ti.running_mode = RUNNING_MODE;
    ti.duration_sec = kWindow;
    {
        DispDataTimer feed;
        feed.change_reader();
        std::vector<double> lat;
        Clock::time_point dispatched;
        double initial = 0;
        int seen = 0;
        QEventLoop loop;
        QObject::connect(&feed, &DispDataTimer::current_data_ready_signal, [&] {
            const double us = micros(Clock::now() - dispatched);
            if (seen++ == 0)
                initial = us;
            else
                lat.push_back(us);
            if (seen > ticks) loop.quit();
        });
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            dispatched = Clock::now();
            feed.start_worker_thread();
        });
        dispatched = Clock::now();
        feed.start_worker_thread();
        tick.start(1000);
        QTimer::singleShot((ticks + 30) * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        tick.stop();
        feed.cleanup();
        std::printf("tick latency (dispatch to current_data_ready_signal), local server:\n");
        std::printf("  initial 12 h reload %.1f ms\n", initial / 1000);
        if (!lat.empty())
            std::printf("  %zu ticks: median %.2f ms, max %.2f ms; loaded rows %zu\n", lat.size(), median(lat) / 1000,
                        *std::max_element(lat.begin(), lat.end()) / 1000, graph_data_global.time_array->size());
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
