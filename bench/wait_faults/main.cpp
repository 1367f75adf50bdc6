// How long the window, the feed, the export and the exit wait when the
// server, or the name server, stops answering at an awkward moment.
//
// Each fault runs in a child process of its own (this program started again
// with --child NAME), so that a wait that never ends costs that child alone:
// the parent kills it at the fault's hard limit, continues every process of
// the server and ends the sessions it left on the bench database, then goes
// on with the next. In the child the GUI event loop runs offscreen with a
// 10 ms heartbeat timer (the window's stall is the longest gap between two of
// its ticks); a controller thread makes the fault and times what follows, so
// a GUI thread that is held cannot hold the measuring. Log lines are taken
// from the process logger together with the moment they were written.
//
// Faults (all by default):
//   A  the server falls silent right after answering the clock read's SELECT
//      (a relay stops passing bytes at the client's ROLLBACK); the feed in
//      running mode, autocommit off, the real server-clock read: the first
//      "Failed to get server time" line, "Reconnected ...", then cleanup()
//   B  a history read whose backend stops: it waits on a lock on tsdata, its
//      backend is stopped (SIGSTOP), the lock goes; the data error, the
//      reconnection and the window published; in a second run cleanup()
//      called 5 s into the hang
//   C  an export (default seams) whose read waits on a lock with its backend
//      stopped: from Cancel to the thread's end; in a second run no Cancel
//   D  a name server that never answers (a private mount namespace with a
//      resolv.conf of its own): the feed's cleanup() 0.5 s after it was made
//      and its destructor; get_conn with a connect timeout of 2 s, and with a
//      stop flag set at 0.2 s; the tag picker's refresh; the connection
//      dialog's OK
//   E  abort() on a connection whose session the server ended (libpq closed
//      its socket) once another connection got the same socket number
//   F  the tag catalogue locked (ACCESS EXCLUSIVE, released after 60 s): the
//      tag picker's refresh, the connection dialog's OK
//   G  after cleanup(): a history read inside the cache, one outside it,
//      running mode
//
// Output: one line per measurement,
//   wait_faults|FAULT|ASPECT|WHAT|VALUE|RAW
// ASPECT: window, feed, export, exit, korvid or dialog; RAW: milliseconds
// (">N" when still waiting at the end of the watch), yes/no or a count. Then
// a summary table. The program only uses interfaces that the feed, the
// export, the dialogs and korvid have had all along (no answer limits, no
// deadline scopes), so it also builds against earlier states of the tree.
//
// Run: scripts/bench wait_faults [FAULT...]   (letters A to G)
// Needs PLOTARA_BENCH_PGDIR (exported by scripts/bench) and root (signals to
// the server's processes, the private mount namespace, port 53).

#include "benchutil.h"
#include "frozen.h"
#include "pgenv.h"
#include "silent_dns.h"
#include "silent_relay.h"
#include "tsdbcfg.h"

#include <platform/dialogs.h>
#include <platform/log.h>
#include <plotara/exportPanelRead.h>
#include <plotara/feedTimer.h>
#include <plotara/linkDialog.h>
#include <plotara/seriesFetch.h>
#include <plotara/sharedState.h>
#include <plotara/tagPicker.h>

#include <korvid/korvid.h>

#include <libpq-fe.h>
#include <spdlog/sinks/base_sink.h>

#include <QApplication>
#include <QTimer>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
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

constexpr const char* kDb = "tsdb_bench_wait";
constexpr int kSeedTags = 16;
constexpr std::size_t kFeedTags = 4;

// Watches: how long a wait is followed before it counts as not ending.
constexpr double kWatchClock = 30000;     // A: the feed's way out of the silent ROLLBACK
constexpr double kWatchRead = 45000;      // B: the stopped backend's read
constexpr double kWatchCancel = 10000;    // C: from Cancel to the thread's end
constexpr double kWatchNoCancel = 45000;  // C: the export left alone
constexpr double kWatchLookup = 30000;    // D: each wait on the silent name server
constexpr double kLockHold = 60000;       // F: the catalogue's lock
constexpr double kWatchExit = 30000;      // cleanup() and destruction

std::atomic<bool> g_abort{false};

// ---------------------------------------------------------------- texts

std::string fixed(double v, int decimals) {
    char t[48];
    std::snprintf(t, sizeof t, "%.*f", decimals, v);
    return t;
}

// Under a second in ms, else in seconds with one decimal.
std::string ms_text(double ms) { return ms < 1000 ? fixed(ms, 0) + " ms" : fixed(ms / 1000, 1) + " s"; }

// A field of one line: no separators, no line breaks, single blanks.
std::string field(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '|') c = '/';
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// A wait: how long it took, or none when it still went on at the end of the
// watch.
struct Waited {
    std::optional<double> ms;
    double watch_ms = 0;
    std::string text() const { return ms ? ms_text(*ms) : ">" + fixed(watch_ms / 1000, 0) + " s (watched)"; }
    std::string raw() const { return ms ? fixed(*ms, 0) : ">" + fixed(watch_ms, 0); }
};

Waited waited(std::optional<double> ms, double watch_ms) { return {ms, watch_ms}; }

const char* yes_no(bool b) { return b ? "yes" : "no"; }

// ---------------------------------------------------------------- processes

pid_t parent_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(f, s);
    const auto close = s.rfind(')');  // the command name may hold blanks
    char state = 0;
    pid_t ppid = 0;
    if (close != std::string::npos) std::istringstream(s.substr(close + 1)) >> state >> ppid;
    return ppid;
}

// The sandbox server's postmaster and its children.
std::vector<pid_t> server_processes(const fs::path& pgdir) {
    std::ifstream f(pgdir / "data" / "postmaster.pid");
    pid_t pm = 0;
    f >> pm;
    if (pm <= 0) return {};
    std::vector<pid_t> all{pm};
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos && parent_of(std::stoi(name)) == pm)
            all.push_back(std::stoi(name));
    }
    return all;
}

// ---------------------------------------------------------------- the child's records

// The heartbeat's ticks (steady ms), written on the GUI thread.
class Heartbeat {
public:
    void beat(double at) {
        std::lock_guard g(m_);
        beats_.push_back(at);
    }
    // The longest time within [from, to] without a tick; a gap still open at
    // `to` counts up to `to`.
    double longest(double from, double to) const {
        std::lock_guard g(m_);
        double longest = 0, last = from;
        for (double b : beats_) {
            if (b <= from) {
                last = from;
                continue;
            }
            if (b > to) {
                longest = std::max(longest, to - last);
                return longest;
            }
            longest = std::max(longest, b - last);
            last = b;
        }
        return std::max(longest, to - last);
    }

private:
    mutable std::mutex m_;
    std::vector<double> beats_;
};

// Every line the process logger writes, with its moment.
class LogRecord : public spdlog::sinks::base_sink<std::mutex> {
public:
    struct Entry {
        double at;
        std::string level;
        std::string text;
    };
    // When a line holding `part` was first written at or after `since`.
    std::optional<double> first(const std::string& part, double since) {
        std::lock_guard g(this->mutex_);
        for (const Entry& e : entries_)
            if (e.at >= since && e.text.find(part) != std::string::npos) return e.at;
        return std::nullopt;
    }
    int count(const std::string& part, double since) {
        std::lock_guard g(this->mutex_);
        int n = 0;
        for (const Entry& e : entries_) n += e.at >= since && e.text.find(part) != std::string::npos;
        return n;
    }
    // "level: text" of the lines written since `since` at warning level or
    // above; "nothing" for none.
    std::string summary(double since, std::size_t most = 3) {
        std::lock_guard g(this->mutex_);
        std::string out;
        std::size_t shown = 0, more = 0;
        for (const Entry& e : entries_) {
            if (e.at < since || (e.level != "warning" && e.level != "error" && e.level != "critical")) continue;
            if (shown == most) {
                ++more;
                continue;
            }
            out += (out.empty() ? "" : "; ") + e.level + ": " + e.text;
            ++shown;
        }
        if (more) out += "; and " + std::to_string(more) + " more";
        return out.empty() ? "nothing" : out;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const auto level = spdlog::level::to_string_view(msg.level);
        entries_.push_back({now_ms(), std::string(level.data(), level.size()),
                            std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<Entry> entries_;
};

// Publications and series reads of the feed under measurement.
struct FeedProbe {
    std::atomic<int> reads{0};
    std::mutex m;
    std::vector<double> pubs;
    void published() {
        std::lock_guard g(m);
        pubs.push_back(now_ms());
    }
    int since(double t) {
        std::lock_guard g(m);
        return static_cast<int>(std::count_if(pubs.begin(), pubs.end(), [t](double p) { return p >= t; }));
    }
    std::optional<double> first(double t) {
        std::lock_guard g(m);
        for (double p : pubs)
            if (p >= t) return p;
        return std::nullopt;
    }
};

// ---------------------------------------------------------------- the child

struct Child {
    std::string name;   // A, B1, B2, C1, C2, D, E, F, G
    std::string fault;  // its letter
    fs::path dir;
    korvid::ConnSettings db;  // the bench database, autocommit off
    std::vector<int> tags;
    std::int64_t history_end = 0;
    Heartbeat* beat = nullptr;
    std::shared_ptr<LogRecord> logs;
    bool failed = false;

    void put(const char* aspect, const std::string& what, const std::string& value, const std::string& raw) const {
        std::printf("wait_faults|%s|%s|%s|%s|%s\n", fault.c_str(), aspect, field(what).c_str(), field(value).c_str(),
                    field(raw).c_str());
    }
    void put(const char* aspect, const std::string& what, const Waited& w) const {
        put(aspect, what, w.text(), w.raw());
    }
    void note(const std::string& text) const { std::printf("  (%s) %s\n", name.c_str(), field(text).c_str()); }
    void window(const std::string& what, double from, double to) const {
        const double gap = beat->longest(from, to);
        put("window", "longest heartbeat gap, " + what, ms_text(gap), fixed(gap, 0));
    }
};

// Objects that live on the GUI thread only.
std::unique_ptr<DispDataTimer> g_feed;
std::unique_ptr<SelectionDialog> g_picker;
std::unique_ptr<TsdbConnectDialog> g_link;
std::shared_ptr<FeedProbe> g_probe = std::make_shared<FeedProbe>();

// Waits up to `ms` for `done`; false when the time ran out.
bool wait_until(double ms, const std::function<bool()>& done) {
    const double end = now_ms() + ms;
    while (!done()) {
        if (now_ms() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
void hold_until(double at) {
    while (now_ms() < at) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A call made on the GUI thread, timed there.
struct GuiCall {
    std::atomic<bool> ended{false};
    std::atomic<double> began{0};
    std::atomic<double> took{0};
    std::exception_ptr failure;  // written before `ended`
};

std::shared_ptr<GuiCall> post(std::function<void()> fn) {
    auto call = std::make_shared<GuiCall>();
    QMetaObject::invokeMethod(
        qApp,
        [call, fn = std::move(fn)] {
            const double t0 = now_ms();
            call->began = t0;
            try {
                fn();
            } catch (...) {
                call->failure = std::current_exception();
            }
            call->took = now_ms() - t0;
            call->ended = true;
        },
        Qt::QueuedConnection);
    return call;
}

// How long the call took, or none when it had not ended `watch_ms` after it
// was posted.
std::optional<double> finish(const std::shared_ptr<GuiCall>& call, double watch_ms) {
    if (!wait_until(watch_ms, [&] { return call->ended.load(); })) return std::nullopt;
    if (call->failure) std::rethrow_exception(call->failure);
    return call->took.load();
}

// A short piece of set-up on the GUI thread.
void gui(std::function<void()> fn) {
    if (!finish(post(std::move(fn)), 20000)) throw std::runtime_error("the GUI thread did not answer within 20 s");
}

// A call on a thread of its own, followed for `watch_ms`; the thread is left
// behind when it has not ended by then.
struct Timed {
    std::optional<double> ms;
    std::string outcome;
};
Timed timed_on_thread(double watch_ms, std::function<std::string()> fn) {
    struct State {
        std::atomic<bool> ended{false};
        std::atomic<double> took{0};
        std::string outcome;
    };
    auto st = std::make_shared<State>();
    std::thread([st, fn = std::move(fn)] {
        const double t0 = now_ms();
        std::string outcome;
        try {
            outcome = fn();
        } catch (const std::exception& e) {
            outcome = std::string("threw: ") + e.what();
        }
        st->took = now_ms() - t0;
        st->outcome = outcome;
        st->ended = true;
    }).detach();
    if (!wait_until(watch_ms, [&] { return st->ended.load(); })) return {std::nullopt, "still waiting"};
    return {st->took.load(), st->outcome};
}

// The bench database seen from a connection of its own (autocommit).
class Observer {
public:
    explicit Observer(korvid::ConnSettings s) {
        s.autocommit = true;
        c_ = korvid::get_conn(s);
    }
    bool waits_on_lock(int pid) {
        return c_->execute("SELECT count(*) FROM pg_stat_activity WHERE pid = $1 AND wait_event_type = 'Lock'",
                           korvid::Params().int32(pid))
                   .get_int64(0, 0) > 0;
    }
    // A session of the database waiting on a lock, other than `besides`; 0
    // for none.
    int lock_waiter(int besides) {
        const korvid::Result r = c_->execute(
            "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock' "
            "AND pid <> $1 AND pid <> pg_backend_pid() LIMIT 1",
            korvid::Params().int32(besides));
        return r.rows() > 0 ? r.get_int32(0, 0) : 0;
    }
    korvid::Connection& conn() { return *c_; }

private:
    korvid::ConnectionPtr c_;
};

// A session holding an ACCESS EXCLUSIVE lock on `table` until release().
class TableLock {
public:
    TableLock(const korvid::ConnSettings& db, const std::string& table) {
        korvid::ConnSettings s = db;
        s.autocommit = false;
        c_ = korvid::get_conn(s);
        c_->execute("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE");
        pid_ = c_->backend_pid();
    }
    void release() {
        if (c_) c_->rollback();
    }
    int pid() const { return pid_; }

private:
    korvid::ConnectionPtr c_;
    int pid_ = 0;
};

// ---------------------------------------------------------------- feed set-up (GUI thread)

void make_feed() {
    FeedSeams s;  // the real server clock
    auto probe = g_probe;
    s.reads.raw = [probe](korvid::Connection& c, const std::vector<int>& ids, const korvid::AwareDateTime& a,
                          const korvid::AwareDateTime& b) {
        ++probe->reads;
        return fetch_tsdata_aligned_numpy(c, ids, a, b);
    };
    s.reads.aggregated = [probe](korvid::Connection& c, std::string_view table, std::string_view column,
                                 const std::vector<int>& ids, const korvid::AwareDateTime& a,
                                 const korvid::AwareDateTime& b) {
        ++probe->reads;
        return fetch_aggregated_tsdata_aligned_numpy(c, table, column, ids, a, b);
    };
    g_feed = std::make_unique<DispDataTimer>(s);
    QObject::connect(g_feed.get(), &DispDataTimer::graph_data_ready_signal, qApp, [probe] { probe->published(); });
}

void set_rows(const std::vector<int>& tags) {
    graph_data_global.address.clear();
    graph_data_global.time_array = std::make_shared<const TimeVec>();
    graph_data_global.data_array = std::make_shared<const FloatMatrix>();
    for (std::size_t i = 0; i < table_data_global.tableData.size(); ++i)
        table_data_global.tableData[i].DBID = i < tags.size() ? tags[i] : -1;
}

void set_history(std::int64_t end, int duration) {
    auto& ti = table_data_global.timeInfo;
    ti.running_mode = HISTORY_MODE;
    ti.endtime = end;
    ti.duration_sec = duration;
}

void set_running(int duration) {
    auto& ti = table_data_global.timeInfo;
    ti.running_mode = RUNNING_MODE;
    ti.duration_sec = duration;
    ti.fresh_rate = 1;
}

// Waits for the feed's first connection attempt; throws when it failed.
void wait_feed_open() {
    bool opening = true, connected = false;
    const double end = now_ms() + 40000;
    while (opening && now_ms() < end) {
        gui([&] {
            opening = g_feed->opening();
            connected = g_feed->tsdb_conn != nullptr;
        });
        if (opening) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!connected) throw std::runtime_error("the feed did not connect");
}

int feed_backend() {
    int pid = 0;
    gui([&] { pid = g_feed->tsdb_conn ? g_feed->tsdb_conn->backend_pid() : 0; });
    if (pid <= 0) throw std::runtime_error("the feed has no backend");
    return pid;
}

// Times cleanup() and the destructor of the feed on the GUI thread; false
// when one of them was still running at the end of its watch.
bool time_exit(const Child& c, const std::string& when) {
    const auto cleanup = finish(post([] { g_feed->cleanup(); }), kWatchExit);
    c.put("exit", "feed cleanup() " + when, waited(cleanup, kWatchExit));
    if (!cleanup) return false;
    const auto destroyed = finish(post([] { g_feed.reset(); }), kWatchExit);
    c.put("exit", "feed destructor after it", waited(destroyed, kWatchExit));
    return destroyed.has_value();
}

// ---------------------------------------------------------------- the faults

// A: the relay answers the clock read's SELECT and falls silent at its
// ROLLBACK, on every connection made through it.
void fault_silent_rollback(Child& c) {
    test::SilentRelay relay("127.0.0.1", c.db.port, "ROLLBACK");
    if (relay.port() == 0) throw std::runtime_error("no relay");
    korvid::ConnSettings s = c.db;
    s.host = "127.0.0.1";
    s.port = relay.port();
    s.autocommit = false;
    gui([&] {
        test::use_settings(s);
        set_rows(c.tags);
        set_running(300);
        make_feed();
    });
    wait_feed_open();
    const double t0 = now_ms();
    gui([] { g_feed->set_runtime_mode(); });
    const std::string reconnected = "Reconnected to database successfully.";
    wait_until(kWatchClock, [&] { return c.logs->first(reconnected, t0).has_value(); });
    const double t1 = now_ms();
    const auto since = [t0](std::optional<double> at) { return at ? std::optional<double>(*at - t0) : std::nullopt; };
    c.window("from running mode on, until cleanup", t0, t1);
    c.put("feed", "the relay fell silent at a ROLLBACK", yes_no(relay.triggered()), yes_no(relay.triggered()));
    c.put("feed", "first \"Failed to get server time, fallback to local time\"",
          waited(since(c.logs->first("Failed to get server time, fallback to local time", t0)), kWatchClock));
    c.put("feed", "first \"Attempting to reconnect to database...\"",
          waited(since(c.logs->first("Attempting to reconnect to database...", t0)), kWatchClock));
    c.put("feed", "first \"" + reconnected + "\"", waited(since(c.logs->first(reconnected, t0)), kWatchClock));
    c.note("logged: " + c.logs->summary(t0, 4));
    time_exit(c, "after that (or at the end of the watch)");
}

// B: a history read waits on a lock on tsdata; its backend is stopped, then
// the lock goes, so the read waits on a backend that never answers.
void fault_stopped_read(Child& c, bool cleanup_into_hang) {
    Observer obs(c.db);
    gui([&] {
        test::use_settings(c.db);
        set_rows(c.tags);
        set_history(c.history_end, 300);
        make_feed();
    });
    wait_feed_open();
    const int pid = feed_backend();
    TableLock maintenance(c.db, "tsdata");
    const double t0 = now_ms();
    gui([] { g_feed->read_history_data(); });
    if (!wait_until(10000, [&] { return obs.waits_on_lock(pid); }))
        throw std::runtime_error("the feed's read did not wait on the lock");
    Frozen stopped({pid});
    const double t_stop = now_ms();
    maintenance.release();
    c.note("read dispatched at 0 ms; backend " + std::to_string(pid) + " stopped at " + ms_text(t_stop - t0) +
           ", lock released right after");
    if (cleanup_into_hang) {
        hold_until(t_stop + 5000);
        c.window("from the read until cleanup (5 s into the hang)", t0, now_ms());
        time_exit(c, "called 5 s into the hang");
        stopped.thaw();
        return;
    }
    wait_until(kWatchRead - (now_ms() - t0), [&] { return g_probe->since(t0) > 0; });
    const double t1 = now_ms();
    const auto since = [t0](std::optional<double> at) { return at ? std::optional<double>(*at - t0) : std::nullopt; };
    c.window("from the read on, during the hang", t0, t1);
    c.put("feed", "\"Data error detected\" (from the read's dispatch)",
          waited(since(c.logs->first("Data error detected", t0)), kWatchRead));
    c.put("feed", "\"Reconnected to database successfully.\"",
          waited(since(c.logs->first("Reconnected to database successfully.", t0)), kWatchRead));
    c.put("feed", "window published", waited(since(g_probe->first(t0)), kWatchRead));
    c.note("logged: " + c.logs->summary(t0, 4));
    stopped.thaw();
}

// C: an export whose read waits on a lock with its backend stopped.
void fault_export(Child& c, bool cancel) {
    Observer obs(c.db);
    gui([&] { test::use_settings(c.db); });
    export_info job;
    for (int id : c.tags) {
        job.dbid_list.push_back(id);
        job.tag_list << QStringLiteral("T%1").arg(id);
    }
    job.start_time_stamp = c.history_end - 3600;
    job.end_time_stamp = c.history_end;
    job.file_name = QString::fromStdString((c.dir / ("export-" + c.name + ".csv")).string());
    // Left behind (never destroyed) should its run not end: the destructor
    // would wait for it.
    auto* worker = new WorkerThread(job);
    auto progress = std::make_shared<std::vector<int>>();
    auto progress_mutex = std::make_shared<std::mutex>();
    QObject::connect(
        worker, &WorkerThread::progress_updated, worker,
        [progress, progress_mutex](int v) {
            std::lock_guard g(*progress_mutex);
            progress->push_back(v);
        },
        Qt::DirectConnection);
    TableLock maintenance(c.db, "tsdata");
    const double t0 = now_ms();
    worker->start();
    int pid = 0;
    if (!wait_until(10000, [&] { return (pid = obs.lock_waiter(maintenance.pid())) > 0; }))
        throw std::runtime_error("the export's read did not wait on the lock");
    Frozen stopped({pid});
    const double t_stop = now_ms();
    maintenance.release();
    c.note("export started at 0 ms; its backend " + std::to_string(pid) + " stopped at " + ms_text(t_stop - t0) +
           ", lock released right after");
    std::optional<double> ended;
    if (cancel) {
        hold_until(t_stop + 1000);
        const double t_cancel = now_ms();
        worker->stop();
        if (worker->wait(static_cast<unsigned long>(kWatchCancel))) ended = now_ms() - t_cancel;
        c.put("export", "from Cancel (stop()) to the thread's end", waited(ended, kWatchCancel));
    } else {
        const double left = kWatchNoCancel - (now_ms() - t0);
        if (worker->wait(static_cast<unsigned long>(std::max(left, 0.0)))) ended = now_ms() - t0;
        c.put("export", "without Cancel, from the start to the thread's end", waited(ended, kWatchNoCancel));
    }
    c.put("export", "logged", c.logs->summary(t0), std::to_string(c.logs->count("", t0)) + " lines");
    std::string values;
    {
        std::lock_guard g(*progress_mutex);
        for (int v : *progress) {
            if (!values.empty()) values += ',';
            values += std::to_string(v);
        }
    }
    c.put("export", "progress signals", values.empty() ? "none" : values, values.empty() ? "none" : values);
    c.window("during the export", t0, now_ms());
    stopped.thaw();
    if (ended) delete worker;
}

// Message boxes answer OK at once; their titles and texts are kept.
void answer_boxes(const std::shared_ptr<std::vector<std::string>>& boxes) {
    dialogs::set_runner([boxes](const dialogs::Request& r) {
        boxes->push_back((r.title + ": " + r.text).toStdString());
        dialogs::Reply reply;
        reply.button = QMessageBox::Ok;
        return reply;
    });
}

// D: a name server that never answers. The process entered the private
// mount namespace before any thread was started.
void fault_silent_dns(Child& c) {
    const test::SilentDns& dns = test::silent_dns();
    if (!dns.ready()) {
        c.put("feed", "skipped", "no silent name server: " + dns.why(), "skipped");
        return;
    }
    korvid::ConnSettings s = c.db;
    s.host = test::SilentDns::name();

    // The feed: made, running mode asked for, closed 0.5 s later.
    const double t0 = now_ms();
    gui([&] {
        test::use_settings(s);
        set_rows(c.tags);
        set_running(300);
        make_feed();
        g_feed->set_runtime_mode();  // its ticks are skipped while the attempt waits
    });
    hold_until(t0 + 500);
    c.window("the feed's first 0.5 s", t0, now_ms());
    const bool gui_free = time_exit(c, "called 0.5 s after the feed was made");

    // korvid alone.
    korvid::ConnSettings quick = s;
    quick.connect_timeout = 2;
    const Timed gave_up = timed_on_thread(kWatchLookup, [quick] {
        korvid::get_conn(quick);
        return std::string("connected");
    });
    c.put("korvid", "get_conn, connect timeout 2 s: time to give up", waited(gave_up.ms, kWatchLookup));
    c.note("get_conn (2 s): " + gave_up.outcome);
    korvid::ConnSettings slow = s;
    slow.connect_timeout = 30;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::thread([stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        *stop = true;
    }).detach();
    const Timed stopped = timed_on_thread(kWatchLookup, [slow, stop] {
        korvid::get_conn(slow, stop.get());
        return std::string("connected");
    });
    c.put("korvid", "get_conn, stop flag set at 0.2 s: time to return", waited(stopped.ms, kWatchLookup));
    c.note("get_conn (stop): " + stopped.outcome);

    if (!gui_free) {
        c.put("dialog", "tag picker refresh_tag_list()", "not measured: the GUI thread is still held", "-");
        c.put("dialog", "connection dialog accept()", "not measured: the GUI thread is still held", "-");
        return;
    }
    // The tag picker's refresh.
    gui([] { g_picker = std::make_unique<SelectionDialog>(); });
    double t = now_ms();
    const auto refresh = finish(post([] { g_picker->refresh_tag_list(); }), kWatchLookup);
    c.window("tag picker refresh_tag_list()", t, now_ms());
    c.put("dialog", "tag picker refresh_tag_list() (on the GUI thread)", waited(refresh, kWatchLookup));
    c.note("refresh logged: " + c.logs->summary(t));
    if (!refresh) return;

    // The connection dialog's OK, with a settings file naming the host.
    std::ofstream(c.dir / "config.ini") << "[TSDBConnection]\nhost = " << s.host << "\nport = " << s.port
                                        << "\nuser = " << s.user << "\npassword = " << s.password
                                        << "\ndbname = " << s.dbname << "\nautocommit = off\n";
    auto boxes = std::make_shared<std::vector<std::string>>();
    gui([boxes] {
        answer_boxes(boxes);
        g_link = std::make_unique<TsdbConnectDialog>();
    });
    t = now_ms();
    const auto accepted = finish(post([] { g_link->accept(); }), kWatchLookup);
    c.window("connection dialog accept()", t, now_ms());
    c.put("dialog", "connection dialog accept() (on the GUI thread)", waited(accepted, kWatchLookup));
    if (accepted) {
        std::string shown;
        gui([&] {
            for (const auto& b : *boxes) shown += (shown.empty() ? "" : "; ") + b;
        });
        c.note("accept showed: " + (shown.empty() ? std::string("no box") : shown));
    }
}

// E: abort() once libpq has closed the connection's socket and the number
// went to another connection.
void fault_reused_socket(Child& c) {
    korvid::ConnSettings s = c.db;
    s.autocommit = true;
    auto a = korvid::get_conn(s);
    const int a_socket = PQsocket(a->native());
    auto killer = korvid::get_conn(s);
    killer->execute("SELECT pg_terminate_backend($1)", korvid::Params().int32(a->backend_pid()));
    bool noticed = false;
    for (int i = 0; i < 40 && !noticed; ++i) {
        try {
            a->execute("SELECT 1");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } catch (const std::exception&) {
            noticed = true;
        }
    }
    const int a_after = a->native() ? PQsocket(a->native()) : -1;
    auto b = korvid::get_conn(s);
    const int b_socket = PQsocket(b->native());
    c.note("A's socket " + std::to_string(a_socket) + "; A noticed the end: " + yes_no(noticed) +
           "; A's socket afterwards " + std::to_string(a_after) + "; B's socket " + std::to_string(b_socket));
    c.put("korvid", "B got A's old socket number", yes_no(b_socket == a_socket), yes_no(b_socket == a_socket));
    a->abort();
    std::string answer;
    bool answered = false;
    try {
        answered = b->execute("SELECT 7").get_int32(0, 0) == 7;
        answer = answered ? "answered 7" : "answered something else";
    } catch (const std::exception& e) {
        answer = std::string("failed: ") + e.what();
    }
    c.put("korvid", "after A->abort(), B still answers", std::string(yes_no(answered)) + " (" + answer + ")",
          yes_no(answered));
}

// F: the tag catalogue locked as by an ALTER TABLE; the lock goes after 60 s.
void fault_locked_catalogue(Child& c) {
    std::ofstream(c.dir / "config.ini") << "[TSDBConnection]\nhost = " << c.db.host << "\nport = " << c.db.port
                                        << "\nuser = " << c.db.user << "\npassword = " << c.db.password
                                        << "\ndbname = " << c.db.dbname << "\nautocommit = off\n";
    auto boxes = std::make_shared<std::vector<std::string>>();
    gui([&, boxes] {
        test::use_settings(c.db);
        g_picker = std::make_unique<SelectionDialog>();
        answer_boxes(boxes);
        g_link = std::make_unique<TsdbConnectDialog>();
    });
    // One GUI-thread call under the lock; false when it had not ended 15 s
    // after the lock went.
    const auto under_lock = [&](const std::string& what, std::function<void()> fn) {
        TableLock maintenance(c.db, "public.tag_info");
        const double locked = now_ms();
        const auto call = post(std::move(fn));
        const bool before = wait_until(kLockHold, [&] { return call->ended.load(); });
        maintenance.release();
        const double released = now_ms();
        const auto took = finish(call, 15000);
        c.window(what, locked, now_ms());
        if (before) {
            c.put("dialog", what + " (on the GUI thread)", waited(took, kLockHold));
        } else if (took) {
            const double ended_at = call->began.load() + *took;
            c.put("dialog", what + " (on the GUI thread)",
                  ">" + fixed(kLockHold / 1000, 0) + " s (watched; ended " + ms_text(ended_at - released) +
                      " after the lock went)",
                  ">" + fixed(kLockHold, 0));
        } else {
            c.put("dialog", what + " (on the GUI thread)", waited(std::nullopt, kLockHold + 15000));
        }
        return took.has_value();
    };
    double t = now_ms();
    if (!under_lock("tag picker refresh_tag_list()", [] { g_picker->refresh_tag_list(); })) return;
    c.note("refresh logged: " + c.logs->summary(t));
    t = now_ms();
    if (!under_lock("connection dialog accept()", [] { g_link->accept(); })) return;
    std::string shown;
    int result = 0;
    gui([&] {
        for (const auto& b : *boxes) shown += (shown.empty() ? "" : "; ") + b;
        result = g_link->result();
    });
    c.note("accept showed: " + (shown.empty() ? std::string("no box") : shown) + "; dialog " +
           (result == QDialog::Accepted ? "accepted" : "not accepted"));
}

// G: what the feed still does after cleanup().
void fault_after_cleanup(Child& c) {
    const std::int64_t end = c.history_end;
    gui([&] {
        test::use_settings(c.db);
        set_rows(c.tags);
        set_history(end, 300);
        make_feed();
    });
    wait_feed_open();
    double t0 = now_ms();
    gui([] { g_feed->read_history_data(); });
    if (!wait_until(15000, [&] { return g_probe->since(t0) > 0; }))
        throw std::runtime_error("the first history read published nothing");
    bool busy = true;
    wait_until(10000, [&] {
        gui([&] { busy = g_feed->_busy(); });
        return !busy;
    });
    const auto cleanup = finish(post([] { g_feed->cleanup(); }), kWatchExit);
    c.put("exit", "feed cleanup() of an idle feed", waited(cleanup, kWatchExit));
    if (!cleanup) return;
    t0 = now_ms();
    const int reads_before = g_probe->reads.load();
    gui([end] {
        set_history(end - 10, 50);  // inside the loaded window
        g_feed->read_history_data();
    });
    gui([end] {
        set_history(end - 7200, 300);  // outside it
        g_feed->read_history_data();
    });
    gui([] {
        set_running(300);
        g_feed->set_runtime_mode();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    bool timer_active = false;
    gui([&] { timer_active = g_feed->timer->isActive(); });
    const int pubs = g_probe->since(t0);
    const int reads = g_probe->reads.load() - reads_before;
    c.window("after cleanup", t0, now_ms());
    c.put("feed", "publications after cleanup (2.5 s)", std::to_string(pubs), std::to_string(pubs));
    c.put("feed", "series reads dispatched after cleanup", std::to_string(reads), std::to_string(reads));
    c.put("feed", "refresh timer active after cleanup", yes_no(timer_active), yes_no(timer_active));
    c.note("logged after cleanup: " + c.logs->summary(t0));
}

void run_fault(Child& c) {
    Observer obs(c.db);
    for (const auto& t : korvid::get_all_tags(obs.conn()))
        if (c.tags.size() < kFeedTags) c.tags.push_back(t.tag_id);
    if (c.tags.size() < kFeedTags) throw std::runtime_error("the bench database has too few tags");
    if (c.name == "A") return fault_silent_rollback(c);
    if (c.name == "B1") return fault_stopped_read(c, false);
    if (c.name == "B2") return fault_stopped_read(c, true);
    if (c.name == "C1") return fault_export(c, true);
    if (c.name == "C2") return fault_export(c, false);
    if (c.name == "D") return fault_silent_dns(c);
    if (c.name == "E") return fault_reused_socket(c);
    if (c.name == "F") return fault_locked_catalogue(c);
    if (c.name == "G") return fault_after_cleanup(c);
    throw std::runtime_error("no fault " + c.name);
}

// The resolv.conf that silent_dns() mounted over /etc/resolv.conf: its file
// under /tmp (the same inode) goes with this process, which ends without
// running the destructor that would remove it.
void remove_silent_resolv_conf() {
    struct stat mounted {};
    if (::stat("/etc/resolv.conf", &mounted) != 0) return;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/tmp", ec)) {
        if (e.path().filename().string().rfind("plotara-resolv.", 0) != 0) continue;
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0 && st.st_dev == mounted.st_dev && st.st_ino == mounted.st_ino)
            fs::remove(e.path(), ec);
    }
}

int child_main(int argc, char** argv, Child c) {
    // Before any thread: every thread of this process sees the silent name
    // server (threads inherit the mount namespace of the one that starts them).
    if (c.name == "D") test::silent_dns();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // A dialog that closes (the connection dialog's OK) is no last window
    // that ends the event loop.
    app.setQuitOnLastWindowClosed(false);
    c.logs = std::make_shared<LogRecord>();
    plotara::log().sinks() = {c.logs};
    plotara::log().set_level(spdlog::level::debug);

    Heartbeat beat;
    c.beat = &beat;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { beat.beat(now_ms()); });
    heartbeat.start(10);

    std::thread controller([&] {
        int rc = 0;
        try {
            run_fault(c);
        } catch (const std::exception& e) {
            std::printf("  (%s) failed: %s\n", c.name.c_str(), e.what());
            rc = 1;
        }
        if (c.name == "D" && test::silent_dns().ready()) remove_silent_resolv_conf();
        std::fflush(stdout);
        // Work that never ended (and the objects waiting for it) stays
        // behind: the process ends here, without destructors.
        _exit(rc);
    });
    app.exec();
    controller.join();
    return 1;
}

// ---------------------------------------------------------------- the parent

struct Line {
    std::string fault, aspect, what, value, raw;
};

// Each fault's runs, with their hard limits in seconds.
const std::map<char, std::vector<std::pair<std::string, int>>>& runs_of_faults() {
    static const std::map<char, std::vector<std::pair<std::string, int>>> runs = {
        {'A', {{"A", 150}}},  {'B', {{"B1", 120}, {"B2", 90}}}, {'C', {{"C1", 90}, {"C2", 120}}},
        {'D', {{"D", 300}}},  {'E', {{"E", 60}}},               {'F', {{"F", 240}}},
        {'G', {{"G", 90}}},
    };
    return runs;
}

const char* fault_title(char f) {
    switch (f) {
    case 'A': return "server silent after the clock read's SELECT (ROLLBACK unanswered)";
    case 'B': return "history read whose backend stops";
    case 'C': return "export read whose backend stops";
    case 'D': return "name server that never answers";
    case 'E': return "abort() after the socket number was reused";
    case 'F': return "tag catalogue locked 60 s";
    case 'G': return "work after cleanup()";
    default: return "";
    }
}

class Parent {
public:
    Parent(std::set<char> faults, std::string self) : faults_(std::move(faults)), self_(std::move(self)) {}

    int run() {
        try {
            setup();
            for (char f : faults_) {
                std::printf("\n%c: %s\n", f, fault_title(f));
                for (const auto& [name, limit] : runs_of_faults().at(f)) {
                    if (g_abort) break;
                    run_child(name, limit);
                    recover();
                }
            }
        } catch (const std::exception& e) {
            std::printf("wait_faults: %s\n", e.what());
            failed_ = true;
        }
        summary();
        return failed_ || g_abort ? 1 : 0;
    }

private:
    void setup() {
        const char* pgdir = std::getenv("PLOTARA_BENCH_PGDIR");
        if (!pgdir || !*pgdir) throw std::runtime_error("PLOTARA_BENCH_PGDIR is not set (run through scripts/bench)");
        pgdir_ = pgdir;
        if (geteuid() != 0) std::printf("not root: signals to the server and fault D will fail\n");
        char tmpl[] = "/tmp/plotara-wait-faults.XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("no temporary folder");
        tmp_ = tmpl;
        // Qt's runtime folder for the children, so that they need not warn.
        fs::create_directory(tmp_ / "runtime");
        fs::permissions(tmp_ / "runtime", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (tmp_ / "runtime").c_str(), 0);
        end_ = static_cast<std::int64_t>(std::time(nullptr));
        bench::seed_with_tsdb_sim(kDb, {"--tags", std::to_string(kSeedTags), "--raw-hours", "6", "--minutely-days",
                                        "1", "--hourly-days", "1", "--daily-days", "1", "--end",
                                        std::to_string(end_)});
        std::printf("%d tags seeded; feeds and exports read %zu; history window ends %lld (30 min before the seed's "
                    "end)\n",
                    kSeedTags, kFeedTags, static_cast<long long>(end_ - 1800));
    }

    void run_child(const std::string& name, int limit_s) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("no pipe");
        const std::string end = std::to_string(end_ - 1800);
        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execl(self_.c_str(), self_.c_str(), "--child", name.c_str(), "--dir", tmp_.c_str(), "--end", end.c_str(),
                  static_cast<char*>(nullptr));
            std::perror("exec");
            _exit(127);
        }
        close(out[1]);
        const double deadline = now_ms() + limit_s * 1000.0;
        std::string pending;
        bool open = true, killed = false;
        while (open) {
            if ((now_ms() >= deadline || g_abort) && !killed) {
                kill(pid, SIGKILL);
                killed = true;
                std::printf("  (%s) %s\n", name.c_str(),
                            g_abort ? "interrupted" : ("killed at its hard limit of " + std::to_string(limit_s) + " s").c_str());
            }
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) {
                open = false;
                break;
            }
            pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                take(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
        }
        if (!pending.empty()) take(pending);
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            std::printf("  (%s) ended with status %d\n", name.c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            failed_ = true;
        }
        if (killed) failed_ = true;
    }

    void take(const std::string& line) {
        std::printf("%s\n", line.c_str());
        const std::string prefix = "wait_faults|";
        if (line.rfind(prefix, 0) != 0) return;
        std::vector<std::string> parts;
        std::size_t from = 0;
        for (std::size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1)
            parts.push_back(line.substr(from, bar - from));
        parts.push_back(line.substr(from));
        if (parts.size() == 6) lines_.push_back({parts[1], parts[2], parts[3], parts[4], parts[5]});
    }

    // Every server process running again; every session on the bench
    // database ended.
    void recover() {
        for (pid_t p : server_processes(pgdir_)) kill(p, SIGCONT);
        try {
            auto s = test::settings_from_env("postgres", true);
            auto conn = korvid::get_conn(s);
            conn->execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1",
                          korvid::Params().text(kDb));
        } catch (const std::exception& e) {
            std::printf("  could not end the sessions left behind: %s\n", e.what());
        }
    }

    void summary() {
        std::printf("\nsummary (window: longest gap of the 10 ms heartbeat on the GUI thread; watched: still "
                    "waiting when the watch ended)\n");
        std::printf("%-5s %-7s %-70s %s\n", "fault", "aspect", "measurement", "value");
        for (const Line& l : lines_)
            std::printf("%-5s %-7s %-70s %s\n", l.fault.c_str(), l.aspect.c_str(), l.what.c_str(), l.value.c_str());
        if (!failed_ && !tmp_.empty()) {
            std::error_code ec;
            fs::remove_all(tmp_, ec);
        } else if (!tmp_.empty()) {
            std::printf("files kept in %s\n", tmp_.c_str());
        }
    }

    std::set<char> faults_;
    std::string self_;
    fs::path pgdir_, tmp_;
    std::int64_t end_ = 0;
    std::vector<Line> lines_;
    bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 2 && std::string(argv[1]) == "--child") {
        Child c;
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string a = argv[i], v = argv[i + 1];
            if (a == "--child") c.name = v;
            else if (a == "--dir") c.dir = v;
            else if (a == "--end") c.history_end = std::stoll(v);
        }
        c.fault = c.name.substr(0, 1);
        c.db = test::settings_from_env(kDb, false);
        if (!c.dir.empty()) fs::current_path(c.dir);  // the connection dialog reads and writes config.ini here
        return child_main(1, argv, std::move(c));
    }
    std::set<char> faults;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.size() == 1 && runs_of_faults().count(static_cast<char>(std::toupper(a[0])))) {
            faults.insert(static_cast<char>(std::toupper(a[0])));
        } else {
            std::fprintf(stderr, "usage: %s [FAULT...]   (A to G, all by default)\n", argv[0]);
            return 2;
        }
    }
    if (faults.empty())
        for (const auto& [f, runs] : runs_of_faults()) faults.insert(f);
    std::signal(SIGINT, [](int) { g_abort = true; });
    std::signal(SIGTERM, [](int) { g_abort = true; });
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    return Parent(faults, self).run();
}
