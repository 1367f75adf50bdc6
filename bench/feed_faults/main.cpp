// How long the viewer's GUI event loop stalls while the database server
// misbehaves, and whether the curves come back afterwards.
//
// The real main window runs offscreen with 16 tags in running mode (300 s
// window, refreshed every second) over a TSDB seeded and live-fed by tsdb-sim.
// A 10 ms heartbeat timer on the GUI thread records every gap between two of
// its ticks; a controller thread makes the faults, so that a frozen GUI thread
// cannot delay the end of a fault. Per fault: the longest heartbeat gap from
// the start of the fault until the feed is live again (plus 3 s), and the
// time from the end of the fault to the first publication whose newest valid
// sample is newer than that end.
//
// Phases (all by default):
//   1  the feed's backend stopped (SIGSTOP) for 15 s, twice
//   2  the postmaster stopped for 40 s; the feed's backend ended at the start
//   3  packets to and from the server's port dropped for 40 s (iptables)
//   4  the server-clock read alone (series reads replaced by synthetic data):
//      the whole server stopped for 45 s; packets dropped for 45 s
//   5  quiet ones: server stopped cleanly for 10 s; postmaster stopped for
//      40 s with the backend alive; server killed while an export runs
//   6  pg_ctl restart N times: recovery from the command to fresh curves
//
// Run: scripts/bench feed_faults [--restarts N] [PHASE...]   (N default 10)
// Needs PLOTARA_BENCH_PGDIR (the sandbox folder, exported by scripts/bench)
// and root for iptables and for signalling the server's processes.

#include "benchutil.h"
#include "frozen.h"
#include "pgenv.h"
#include "tsdbcfg.h"

#include <platform/log.h>
#include <plotara/appWindow.h>
#include <plotara/exportPanelRead.h>
#include <plotara/feedTimer.h>
#include <plotara/sharedState.h>
#include <plotara/tagTable.h>

#include <spdlog/sinks/basic_file_sink.h>

#include <QApplication>
#include <QTimer>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace plotara;
using bench::Frozen;
using bench::now_ms;

namespace {

constexpr int kTags = 16;
constexpr const char* kDb = "tsdb_bench_faults";
constexpr const char* kRuleComment = "plotara-feed-faults";

std::atomic<bool> g_abort{false};

double wall_s() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------- processes

// Runs a program to its end; true when it exits with 0.
bool run(const std::vector<std::string>& args, const std::string& log) {
    const pid_t pid = bench::start_program(args, log);
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The state letter and parent of a process from /proc; state 0 when it is gone.
struct ProcStat {
    char state = 0;
    pid_t ppid = 0;
};
ProcStat proc_stat(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(f, s);
    const auto close = s.rfind(')');  // the command name may hold blanks
    ProcStat st;
    if (close != std::string::npos) std::istringstream(s.substr(close + 1)) >> st.state >> st.ppid;
    return st;
}

// Drops every packet to and from a loopback TCP port (two iptables rules)
// while on; the rules go at the latest when it goes out of scope.
class Blackhole {
public:
    Blackhole(int port, std::string log) : port_(std::to_string(port)), log_(std::move(log)) {
        // Rules left behind by an interrupted run on this port.
        for (int i = 0; i < 4 && rules("-D"); ++i) {
        }
    }
    Blackhole(const Blackhole&) = delete;
    Blackhole& operator=(const Blackhole&) = delete;
    ~Blackhole() { off(); }
    static bool usable(const std::string& log) { return run({"iptables", "-w", "-L", "INPUT", "-n"}, log); }
    void on() {
        on_ = true;
        if (!rules("-I")) throw std::runtime_error("iptables refused the drop rules");
    }
    void off() {
        if (on_) rules("-D");
        on_ = false;
    }

private:
    bool rules(const char* action) {
        bool ok = true;
        for (const char* side : {"--dport", "--sport"})
            ok = run({"iptables", "-w", action, "INPUT", "-i", "lo", "-p", "tcp", side, port_, "-m", "comment",
                      "--comment", kRuleComment, "-j", "DROP"},
                     log_) && ok;
        return ok;
    }
    std::string port_, log_;
    bool on_ = false;
};

// The sandbox cluster: its processes and pg_ctl (as its owner when root).
class Server {
public:
    Server(fs::path dir, std::string log) : data_(std::move(dir) / "data"), log_(std::move(log)) {
        const pid_t pm = postmaster();
        if (pm <= 0) throw std::runtime_error("no running server in " + data_.string());
        bindir_ = fs::read_symlink("/proc/" + std::to_string(pm) + "/exe").parent_path();
    }
    pid_t postmaster() const {
        std::ifstream f(data_ / "postmaster.pid");
        pid_t pid = 0;
        f >> pid;
        return pid;
    }
    // The postmaster first, then its children (backends and helpers).
    std::vector<pid_t> processes() const {
        const pid_t pm = postmaster();
        std::vector<pid_t> all{pm};
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") == std::string::npos && proc_stat(std::stoi(name)).ppid == pm)
                all.push_back(std::stoi(name));
        }
        return all;
    }
    bool is_backend(pid_t pid) const { return pid > 0 && proc_stat(pid).ppid == postmaster(); }
    void stop() { pg_ctl({"-m", "fast", "stop"}); }
    // Restarts the server, or starts a stopped or killed one, with the options
    // of its last start (pg_ctl keeps them in postmaster.opts).
    void restart() { pg_ctl({"-l", (data_.parent_path() / "server.log").string(), "-m", "fast", "restart"}); }

private:
    void pg_ctl(const std::vector<std::string>& args) {
        std::vector<std::string> cmd;
        if (geteuid() == 0) cmd = {"runuser", "-u", "postgres", "--"};
        cmd.insert(cmd.end(), {(bindir_ / "pg_ctl").string(), "-D", data_.string(), "-w", "-t", "60"});
        cmd.insert(cmd.end(), args.begin(), args.end());
        if (!run(cmd, log_)) throw std::runtime_error("pg_ctl " + args.back() + " failed (see " + log_ + ")");
    }
    fs::path data_, bindir_;
    std::string log_;
};

// `tsdb-sim live` in the background, started again whenever it has ended
// (it may end when the server goes away).
class LiveFeed {
public:
    LiveFeed(std::vector<std::string> args, std::string log) : args_(std::move(args)), log_(std::move(log)) {}
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;
    ~LiveFeed() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(50000);
        if (kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
    }
    void keep_running() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) return;
        if (now_ms() - started_ < 1000) return;  // at most one start a second
        if (pid_ > 0) ++restarts;
        pid_ = bench::start_program(args_, log_);
        started_ = now_ms();
    }
    int restarts = 0;

private:
    std::vector<std::string> args_;
    std::string log_;
    pid_t pid_ = 0;
    double started_ = -1e9;
};

// ---------------------------------------------------------------- records

// What the GUI thread saw: heartbeat gaps and publications (steady ms).
class Record {
public:
    void beat(double at, double gap) {
        std::lock_guard g(m_);
        beats_.push_back({at, gap});
    }
    void published(std::int64_t newest, int backend) {
        std::lock_guard g(m_);
        pubs_.push_back({now_ms(), newest, backend});
    }
    // The gaps that ended within (from, to], in order.
    std::vector<double> gaps(double from, double to) const {
        std::lock_guard g(m_);
        std::vector<double> found;
        for (const auto& b : beats_)
            if (b.at > from && b.at <= to) found.push_back(b.gap);
        return found;
    }
    // When the first publication after `at` showed a sample newer than `wall`.
    std::optional<double> came_back(double at, double wall) const {
        std::lock_guard g(m_);
        for (const auto& p : pubs_)
            if (p.at > at && p.newest > wall) return p.at;
        return std::nullopt;
    }
    // A publication after `since` and in the last 2 s showed a sample of the
    // last 5 s.
    bool live(double since = 0) const {
        std::lock_guard g(m_);
        return !pubs_.empty() && pubs_.back().at > std::max(since, now_ms() - 2000) &&
               pubs_.back().newest >= wall_s() - 5;
    }
    int backend() const {
        std::lock_guard g(m_);
        return pubs_.empty() ? 0 : pubs_.back().backend;
    }

private:
    struct Beat {
        double at, gap;
    };
    struct Publication {
        double at;
        std::int64_t newest;
        int backend;
    };
    mutable std::mutex m_;
    std::vector<Beat> beats_;
    std::vector<Publication> pubs_;
};

// The time of the newest row of the published window holding a valid value
// (the raw read lays the whole asked range on the grid, NaN where no sample
// is); -1 for none.
std::int64_t newest_valid_sample() {
    const TimeVec& t = *graph_data_global.time_array;
    const FloatMatrix& v = *graph_data_global.data_array;
    for (std::size_t r = std::min(t.size(), v.rows()); r-- > 0;)
        for (std::size_t c = 0; c < v.cols(); ++c)
            if (!std::isnan(v.at(r, c))) return t[r];
    return -1;
}

// A series read that never reaches the server: a sine per tag on the
// one-second grid of the asked range.
SeriesBlock synthetic_read(korvid::Connection&, const std::vector<int>& tags, const korvid::AwareDateTime& start,
                           const korvid::AwareDateTime& end) {
    SeriesBlock b;
    for (auto s = static_cast<std::int64_t>(std::ceil(start.epoch_seconds())); s <= end.epoch_seconds(); ++s)
        b.times.push_back(s);
    b.values = FloatMatrix(b.times.size(), tags.size());
    for (std::size_t r = 0; r < b.times.size(); ++r)
        for (std::size_t c = 0; c < tags.size(); ++c)
            b.values.at(r, c) = static_cast<float>(std::sin(static_cast<double>(b.times[r]) / 60.0 + c));
    return b;
}

// Runs `fn` on the GUI thread and waits for it; its failure comes back here.
void on_gui(const std::function<void()>& fn) {
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            try {
                fn();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) std::rethrow_exception(failure);
}

// Milliseconds as seconds with one decimal.
std::string seconds_text(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms / 1000);
    return text;
}

struct Outcome {
    std::string name;
    double stall_ms = 0;
    std::optional<double> recovery_s;
    std::string note;
};

void print_outcome(const Outcome& o) {
    const std::string rec = o.recovery_s ? seconds_text(*o.recovery_s * 1000) + " s" : "-";
    std::printf("%-46s %9.0f ms  %-4s %9s  %s\n", o.name.c_str(), o.stall_ms, o.recovery_s ? "yes" : "no", rec.c_str(),
                o.note.c_str());
}

void print_header() {
    std::printf("%-46s %12s  %-4s %9s\n", "fault", "longest stall", "back", "recovery");
}

// ---------------------------------------------------------------- the run

struct Options {
    std::set<int> phases;
    int restarts = 10;
};

class FaultBench {
public:
    FaultBench(Options o, Record& rec) : o_(std::move(o)), rec_(rec) {}

    int run() {
        try {
            setup();
            for (int p : o_.phases) {
                try {
                    phase(p);
                } catch (const Aborted&) {
                    throw;
                } catch (const std::exception& e) {
                    failed_ = true;
                    std::printf("phase %d failed: %s\n", p, e.what());
                }
            }
        } catch (const std::exception& e) {
            std::printf("feed_faults: %s\n", e.what());
            failed_ = true;
        }
        summary();
        return failed_ ? 1 : 0;
    }

private:
    struct Aborted : std::runtime_error {
        Aborted() : std::runtime_error("interrupted") {}
    };

    std::string log(const char* name) const { return (tmp_ / name).string(); }

    void setup() {
        const char* pgdir = std::getenv("PLOTARA_BENCH_PGDIR");
        if (!pgdir || !*pgdir) throw std::runtime_error("PLOTARA_BENCH_PGDIR is not set (run through scripts/bench)");
        char tmpl[] = "/tmp/plotara-feed-faults.XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("no temporary folder");
        tmp_ = tmpl;
        plotara::log().sinks() = {std::make_shared<spdlog::sinks::basic_file_sink_mt>(log("viewer.log"))};
        std::printf("logs in %s\n", tmp_.c_str());
        server_.emplace(pgdir, log("server-control.log"));
        port_ = std::atoi(test::env_or("PGPORT", "5432").c_str());

        bench::seed_with_tsdb_sim(kDb, {"--tags", std::to_string(kTags), "--raw-hours", "24", "--minutely-days", "1",
                                        "--hourly-days", "1", "--daily-days", "1"});
        const korvid::ConnSettings s = test::settings_from_env(kDb, false);
        test::use_settings(s);
        for (const auto& t : korvid::get_all_tags(*korvid::get_conn(s)))
            if (static_cast<int>(tags_.size()) < kTags) tags_.push_back(t);
        const auto sim = fs::read_symlink("/proc/self/exe").parent_path() / "tsdb-sim";
        sim_.emplace(std::vector<std::string>{sim.string(), "live", "--dbname", kDb}, log("tsdb-sim-live.log"));
        sim_->keep_running();
        netfilter_ = Blackhole::usable(log("iptables.log"));
        if (!netfilter_) std::printf("iptables is not usable here: packet-drop faults are skipped\n");
        std::printf("%zu tags, running mode, 300 s window, refresh 1 s; heartbeat 10 ms\n\n", tags_.size());
        print_header();
    }

    // Waits up to `seconds` for `done`, keeping the live feed going; false
    // when the time ran out.
    bool wait_until(double seconds, const std::function<bool()>& done) {
        const double end = now_ms() + seconds * 1000;
        while (!done()) {
            if (g_abort) throw Aborted();
            sim_->keep_running();
            if (now_ms() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    void hold(double seconds) { wait_until(seconds, [] { return false; }); }

    // The viewer, built on the GUI thread; the tag change starts the feed.
    void open_viewer(bool synthetic) {
        const double built = now_ms();
        on_gui([&] {
            graph_data_global.address.clear();
            graph_data_global.time_array = std::make_shared<const TimeVec>();
            graph_data_global.data_array = std::make_shared<const FloatMatrix>();
            for (std::size_t i = 0; i < table_data_global.tableData.size(); ++i) {
                auto& row = table_data_global.tableData[i];
                row.DBID = i < tags_.size() ? tags_[i].tag_id : -1;
                row.TagName = i < tags_.size() ? QString::fromStdString(tags_[i].tag_name) : QString();
            }
            auto& ti = table_data_global.timeInfo;
            ti.running_mode = RUNNING_MODE;
            ti.duration_sec = 300;
            ti.fresh_rate = 1;
            FeedSeams seams;
            if (synthetic) seams.reads.raw = synthetic_read;
            window_ = std::make_unique<AppWindow>(seams);
            DispDataTimer* feed = window_->viewerTab_widget->disp_data_timer.get();
            QObject::connect(feed, &DispDataTimer::graph_data_ready_signal, window_.get(), [this, feed] {
                rec_.published(newest_valid_sample(), feed->tsdb_conn ? feed->tsdb_conn->backend_pid() : 0);
            });
            emit window_->viewerTab_widget->table_widget->tagChangedSignal();
        });
        if (!wait_until(60, [&] { return rec_.live(built); }))
            throw std::runtime_error("the viewer showed no live data within 60 s");
    }
    void close_viewer() noexcept {
        try {
            on_gui([&] {
                if (!window_) return;
                window_->viewerTab_widget->disp_data_timer->cleanup();
                window_.reset();
            });
        } catch (...) {
        }
    }
    void with_viewer(bool synthetic, const std::function<void()>& fn) {
        try {
            open_viewer(synthetic);
            fn();
        } catch (...) {
            close_viewer();
            throw;
        }
        close_viewer();
    }

    pid_t feed_backend() const {
        const int pid = rec_.backend();
        if (!server_->is_backend(pid)) throw std::runtime_error("the feed has no backend of the server");
        return pid;
    }

    // One fault: `begin` makes it, `hold_s` later `end` takes it back; then
    // waits (up to 90 s) for curves newer than the moment `end` was called,
    // and 3 s more. The recovery time counts from that moment.
    Outcome fault(std::string name, const std::function<void()>& begin, double hold_s,
                  const std::function<void()>& end) {
        if (!wait_until(60, [&] { return rec_.live(); })) std::printf("(the feed was not live before this fault)\n");
        const double from = now_ms();
        begin();
        hold(hold_s);
        const double end_ms = now_ms(), end_wall = wall_s();
        end();
        // Publications while a restart is still shutting the server down do
        // not count: only those after the fault was taken back.
        const double given_back = now_ms();
        std::optional<double> back;
        wait_until(90, [&] { return (back = rec_.came_back(given_back, end_wall)).has_value(); });
        hold(3);
        on_gui([] {});  // the GUI thread answers: a stall still going on has ended
        hold(0.05);
        Outcome o{std::move(name), 0, std::nullopt, {}};
        std::string stalls;
        for (double gap : rec_.gaps(from, now_ms())) {
            o.stall_ms = std::max(o.stall_ms, gap);
            if (gap > 500) stalls += (stalls.empty() ? "" : ", ") + seconds_text(gap);
        }
        if (!stalls.empty()) o.note = "stalls over 0.5 s: " + stalls + " s";
        if (back) o.recovery_s = (*back - end_ms) / 1000;
        return o;
    }
    void report(const Outcome& o) {
        print_outcome(o);
        results_.push_back(o);
    }

    void phase(int p) {
        switch (p) {
        case 1:
            return with_viewer(false, [&] {
                for (int i = 1; i <= 2; ++i) {
                    std::optional<Frozen> f;
                    report(fault("1 feed backend SIGSTOP 15 s (" + std::to_string(i) + "/2)",
                                 [&] { f.emplace(std::vector<pid_t>{feed_backend()}); }, 15, [&] { f->thaw(); }));
                }
            });
        case 2:
            return with_viewer(false, [&] {
                std::optional<Frozen> f;
                report(fault(
                    "2 postmaster SIGSTOP 40 s, feed backend ended",
                    [&] {
                        const pid_t backend = feed_backend();
                        f.emplace(std::vector<pid_t>{server_->postmaster()});
                        kill(backend, SIGTERM);
                        const auto gone = [&] { return proc_stat(backend).state == 0 || proc_stat(backend).state == 'Z'; };
                        if (!wait_until(2, gone)) kill(backend, SIGKILL);
                    },
                    40, [&] { f->thaw(); }));
            });
        case 3:
            if (!netfilter_) return;
            return with_viewer(false, [&] {
                Blackhole hole(port_, log("iptables.log"));
                report(fault("3 packets to/from the port dropped 40 s", [&] { hole.on(); }, 40, [&] { hole.off(); }));
            });
        case 4:
            return with_viewer(true, [&] {
                std::optional<Frozen> f;
                report(fault("4 clock read alone: server SIGSTOP 45 s", [&] { f.emplace(server_->processes()); }, 45,
                             [&] { f->thaw(); }));
                if (!netfilter_) return;
                Blackhole hole(port_, log("iptables.log"));
                report(fault("4 clock read alone: packets dropped 45 s", [&] { hole.on(); }, 45, [&] { hole.off(); }));
            });
        case 5:
            return with_viewer(false, [&] {
                report(fault("5 server stopped cleanly 10 s", [&] { server_->stop(); }, 10, [&] { server_->restart(); }));
                std::optional<Frozen> f;
                report(fault("5 postmaster SIGSTOP 40 s, backend alive",
                             [&] { f.emplace(std::vector<pid_t>{server_->postmaster()}); }, 40, [&] { f->thaw(); }));
                report(killed_during_export());
            });
        case 6:
            return with_viewer(false, [&] { restarts(); });
        default:
            throw std::runtime_error("no phase " + std::to_string(p));
        }
    }

    Outcome killed_during_export() {
        export_info job;
        const auto now = static_cast<std::int64_t>(wall_s());
        for (std::size_t i = 0; i < 4 && i < tags_.size(); ++i) {
            job.dbid_list.push_back(tags_[i].tag_id);
            job.tag_list << QString::fromStdString(tags_[i].tag_name);
        }
        job.start_time_stamp = now - 86400;
        job.end_time_stamp = now;
        job.file_name = QString::fromStdString(log("export.csv"));
        std::atomic<int> progress{-1};
        auto worker = std::make_unique<WorkerThread>(job);
        QObject::connect(
            worker.get(), &WorkerThread::progress_updated, worker.get(), [&](int v) { progress = v; },
            Qt::DirectConnection);
        bool running_at_kill = false;
        Outcome o = fault(
            "5 server killed during an export",
            [&] {
                worker->start();
                hold(0.5);
                running_at_kill = worker->isRunning();
                for (pid_t p : server_->processes()) kill(p, SIGKILL);
            },
            3, [&] { server_->restart(); });
        worker->wait();
        fs::remove(log("export.csv"));
        o.note = std::string("export ") + (running_at_kill ? "running" : "NOT running") + " at the kill, ended at " +
                 std::to_string(progress.load()) + " %" + (o.note.empty() ? "" : "; ") + o.note;
        return o;
    }

    void restarts() {
        std::vector<double> rec;
        double stall = 0;
        for (int i = 1; i <= o_.restarts; ++i) {
            const Outcome o = fault("6 pg_ctl restart (" + std::to_string(i) + "/" + std::to_string(o_.restarts) + ")",
                                    [] {}, 0, [&] { server_->restart(); });
            report(o);
            if (o.recovery_s) rec.push_back(*o.recovery_s);
            stall = std::max(stall, o.stall_ms);
        }
        std::snprintf(restart_line_, sizeof restart_line_,
                      "restarts: %zu of %d recovered, recovery median %.1f s, max %.1f s; longest stall %.0f ms",
                      rec.size(), o_.restarts, bench::median(rec), rec.empty() ? 0 : *std::max_element(rec.begin(), rec.end()),
                      stall);
        std::printf("%s\n", restart_line_);
    }

    void summary() {
        std::printf("\nsummary (stall: longest gap of the 10 ms heartbeat from the start of the fault until 3 s after "
                    "fresh curves; recovery: end of the fault to the first curves newer than it)\n");
        print_header();
        for (const auto& o : results_) print_outcome(o);
        if (*restart_line_) std::printf("%s\n", restart_line_);
        if (sim_) std::printf("tsdb-sim live was started again %d times\n", sim_->restarts);
        if (!failed_ && !tmp_.empty()) {
            std::error_code ec;
            fs::remove_all(tmp_, ec);
        }
    }

    Options o_;
    Record& rec_;
    fs::path tmp_;
    std::optional<Server> server_;
    std::optional<LiveFeed> sim_;
    int port_ = 0;
    bool netfilter_ = false;
    std::vector<korvid::TagInfo> tags_;
    std::unique_ptr<AppWindow> window_;  // GUI thread only
    std::vector<Outcome> results_;
    char restart_line_[200] = "";
    bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--restarts" && i + 1 < argc) {
            o.restarts = std::max(1, std::atoi(argv[++i]));
        } else if (a.size() == 1 && a[0] >= '1' && a[0] <= '6') {
            o.phases.insert(a[0] - '0');
        } else {
            std::fprintf(stderr, "usage: %s [--restarts N] [PHASE...]   (phases 1 to 6, all by default)\n", argv[0]);
            return 2;
        }
    }
    if (o.phases.empty()) o.phases = {1, 2, 3, 4, 5, 6};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    std::signal(SIGINT, [](int) { g_abort = true; });
    std::signal(SIGTERM, [](int) { g_abort = true; });

    Record rec;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    double last = now_ms();
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const double t = now_ms();
        rec.beat(t, t - last);
        last = t;
    });
    heartbeat.start(10);

    int rc = 1;
    std::thread controller([&] {
        {
            FaultBench faults(o, rec);
            rc = faults.run();
        }
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    controller.join();
    return rc;
}
