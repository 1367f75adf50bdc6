// The export worker against its floor.
//
// Seeds a TSDB with tsdb-sim (16 tags, 121 hours of 1-second samples), then
// times an export of the 16 tags over 5 days (432,001 rows in 60 windows,
// pauses after each chunk switched off for the measurement) against its
// floor, measured in the same run: the same 60 window reads alone on one
// connection plus one buffered write of a file of the exported file's size.
// Prints the medians and the ratio export/floor (target <= 1.3).
//
// Memory: a 1-day and a 5-day export each run in a child process of their
// own and report their peak resident memory; the two must be about equal,
// since one window is resident at a time.
//
// Run: scripts/bench export [--runs N] [--no-seed] [--dbname NAME]
// (the server comes from the PG* variables; scripts/bench starts one).

#include "benchutil.h"
#include "pgenv.h"
#include "tsdbcfg.h"

#include <plotara/exportPanelRead.h>
#include <plotara/sharedState.h>

#include <platform/log.h>

#include <korvid/korvid.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

constexpr std::int64_t kEnd = 1767225600;               // 2026-01-01 00:00 UTC, end of the seeded history
constexpr std::int64_t kDays = 5;
constexpr std::int64_t kStart = kEnd - kDays * 86400 - 600;  // inside the 121 seeded hours

using Options = plotara::bench::DbOptions;

void seed(const Options& o) {
    plotara::bench::seed_with_tsdb_sim(o.dbname, {"--tags", "16", "--raw-hours", "121", "--minutely-days", "0",
                                                  "--hourly-days", "0", "--daily-days", "0", "--end",
                                                  std::to_string(kEnd)});
}

plotara::export_info make_job(const std::vector<int>& tags, std::int64_t days, const std::string& file) {
    plotara::export_info job;
    job.dbid_list = tags;
    for (const int id : tags) job.tag_list << QStringLiteral("tag_%1").arg(id);
    job.start_time_stamp = kStart;
    job.end_time_stamp = kStart + days * 86400;
    job.sampling_time = 1;
    job.file_name = QString::fromStdString(file);
    return job;
}

// Runs one export to the end with the pauses switched off; throws unless it
// reached 100.
void export_once(const plotara::export_info& job) {
    plotara::ExportSeams seams;
    seams.pause = [](std::chrono::milliseconds) {};
    plotara::WorkerThread worker(job, seams);
    std::atomic<int> last{-1};
    QObject::connect(&worker, &plotara::WorkerThread::progress_updated, &worker, [&](int v) { last = v; },
                     Qt::DirectConnection);
    worker.start();
    worker.wait();
    if (last != 100) throw std::runtime_error("the export did not finish (see the log)");
}

// The floor: the export's window reads alone, then one buffered write of a
// file of `bytes` bytes.
void floor_once(const plotara::WorkerThread& plan, korvid::Connection& conn, const std::vector<int>& tags,
                const std::string& file, const std::string& content) {
    for (const auto& [start, end] : plan.get_time_intervals())
        (void)plotara::fetch_tsdata_aligned_numpy(conn, tags, start, end);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot open " + file);
    const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + file);
}

// Peak memory of an export of `days` days, run in a child process.
double child_peak_mb(const std::vector<int>& tags, std::int64_t days, const std::string& file) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        double peak = -1;
        try {
            export_once(make_job(tags, days, file));
            peak = peak_mb();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "export_bench child: %s\n", e.what());
        }
        (void)!write(fds[1], &peak, sizeof peak);
        _exit(0);
    }
    close(fds[1]);
    double peak = -1;
    (void)!read(fds[0], &peak, sizeof peak);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    if (peak < 0) throw std::runtime_error("the export in the child process failed");
    return peak;
}

int run(const Options& o) {
    if (o.seed) seed(o);
    plotara::log().set_level(spdlog::level::warn);  // every window read is a timing line otherwise

    const korvid::ConnSettings settings = plotara::test::settings_from_env(o.dbname, false);
    plotara::test::use_settings(settings);
    const korvid::ConnectionPtr conn = korvid::get_conn(settings);
    std::vector<int> tags;
    for (const auto& t : korvid::get_all_tags(*conn)) {
        if (tags.size() == 16) break;
        tags.push_back(t.tag_id);
    }
    if (tags.size() != 16) throw std::runtime_error("the database holds fewer than 16 tags");

    const auto dir = std::filesystem::temp_directory_path() / ("plotara-export-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string out_file = (dir / "export.csv").string();
    const std::string floor_file = (dir / "floor.bin").string();

    // Memory first, while this process is still small.
    const double peak_1day = child_peak_mb(tags, 1, out_file);
    const double peak_5days = child_peak_mb(tags, kDays, out_file);

    const plotara::export_info job = make_job(tags, kDays, out_file);
    const plotara::WorkerThread plan(job);
    export_once(job);  // warm-up; gives the file size of the floor's write
    const auto bytes = static_cast<std::size_t>(std::filesystem::file_size(out_file));
    const std::string content(bytes, 'x');
    floor_once(plan, *conn, tags, floor_file, content);

    std::vector<double> ours, floor;
    for (int i = 0; i < o.runs; ++i) {
        double t = now_ms();
        export_once(job);
        ours.push_back(now_ms() - t);
        t = now_ms();
        floor_once(plan, *conn, tags, floor_file, content);
        floor.push_back(now_ms() - t);
    }
    std::filesystem::remove_all(dir);

    const double a = median(ours), b = median(floor), ratio = a / b;
    std::printf("export: 16 tags x %lld days = %zu windows, %.1f MB of CSV; medians of %d runs\n",
                static_cast<long long>(kDays), plan.get_time_intervals().size(), static_cast<double>(bytes) / 1e6,
                o.runs);
    std::printf("export   %8.1f ms   floor (window reads + one buffered write) %8.1f ms   ratio %.2f  "
                "(target <= 1.30: %s)\n",
                a, b, ratio, ratio <= 1.3 ? "met" : "MISSED");
    std::printf("peak memory (ru_maxrss) of an export of 1 day %.1f MB, of %lld days %.1f MB (%s)\n", peak_1day,
                static_cast<long long>(kDays), peak_5days,
                peak_5days <= peak_1day * 1.1 + 2.0 ? "does not grow with the range" : "GROWS with the range");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return plotara::bench::db_bench_main(argc, argv, {3, true, "tsdb_bench_export"}, "export_bench", run);
}
