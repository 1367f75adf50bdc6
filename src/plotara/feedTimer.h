#pragma once
// The chart data feed: keeps graph_data_global equal to the shown window,
// live (a refresh timer re-reads the newest samples) or for a fixed past
// window. The loaded window is also the cache: a moved window is cut, or
// extended on one side, instead of read again whole.
//
// Invariants:
// - The GUI thread never waits on the network. Everything that talks to the
//   server (a query task, a connection attempt, the server-clock read, the
//   liveness check) runs on the feed's own one-thread pool, one piece of work
//   at a time; its outcome comes back to the GUI thread as a queued call,
//   which then goes on in the order a synchronous feed would have.
// - A tick that finds any of that work still out is skipped (a history read
//   is remembered and made afterwards).
// - Only the GUI thread reads or writes the feed's fields and the shared
//   objects; the pool thread works on copies handed over at dispatch.

#include <platform/arrays.h>
#include <plotara/seriesFetch.h>
#include <plotara/sharedState.h>

#include <korvid/korvid.h>

#include <QMetaType>
#include <QObject>
#include <QRunnable>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

class QThreadPool;
class QTimer;

namespace plotara {

using ConnLock = std::recursive_mutex;

// The two series reads a task may run. Tests put fakes here; the defaults are
// the real reads of the query module.
struct SeriesReads {
    std::function<SeriesBlock(korvid::Connection&, const std::vector<int>&, const korvid::AwareDateTime&,
                              const korvid::AwareDateTime&)>
        raw = fetch_tsdata_aligned_numpy;
    std::function<SeriesBlock(korvid::Connection&, std::string_view, std::string_view, const std::vector<int>&,
                              const korvid::AwareDateTime&, const korvid::AwareDateTime&)>
        aggregated = fetch_aggregated_tsdata_aligned_numpy;
};

// How long the server-clock read waits for its answer.
inline constexpr std::chrono::milliseconds kServerClockLimit{2000};

// How long cleanup() lets a running query finish before it drops the
// connection under it, and how long it then waits for the pool thread to
// notice.
inline constexpr std::chrono::milliseconds kCleanupWait{3000};
inline constexpr std::chrono::milliseconds kAbortWait{1000};

// The server's clock in whole epoch seconds, or nullopt when it cannot be
// read, also when the exchange (the read and the ROLLBACK that ends its
// transaction) is not answered within kServerClockLimit in all: the
// connection is then given up (shut down and closed at once). Takes no lock:
// the caller holds the connection lock around it. On a connection outside
// autocommit mode the transaction that the read opened is ended again, so
// now() keeps moving.
std::optional<std::int64_t> _fetch_server_now(korvid::Connection* conn);

// Carries one task's result to the GUI thread.
class WorkerSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void data_ready(plotara::SharedTimes timestamps, plotara::SharedMatrix values);
    void data_error(QString msg);
};

// One read of a window on the feed's pool thread. Emits exactly one of
// data_ready / data_error and ends. The read waits at most `read_limit` in
// all; then its connection is given up and data_error follows.
class WorkTask : public QRunnable {
public:
    WorkTask(korvid::ConnectionPtr db_conn, std::vector<int> address, korvid::AwareDateTime start_time,
             korvid::AwareDateTime end_time, QString sample_unit = QString::fromLatin1(SAMPLE_SEC),
             std::shared_ptr<ConnLock> conn_lock = nullptr, SeriesReads reads = {},
             std::chrono::milliseconds read_limit = kReadAnswerLimit);
    ~WorkTask() override;

    void run() override;

    // `signals` is a keyword of Qt's own; the field carries an underscore.
    std::unique_ptr<WorkerSignals> signals_;
    korvid::ConnectionPtr db_conn;  // a copy: keeps the connection alive while the task holds it
    std::vector<int> address;
    korvid::AwareDateTime start_time;
    korvid::AwareDateTime end_time;
    QString sample_unit;
    std::shared_ptr<ConnLock> conn_lock;

private:
    std::unique_lock<ConnLock> _conn_lock();
    SeriesBlock _query();
    SeriesReads reads_;
    std::chrono::milliseconds read_limit_;
};

// Replaceable collaborators of the feed (tests use fakes; the defaults talk to
// the database and the system clock).
struct FeedSeams {
    // Opens a connection with the settings (read on the GUI thread when the
    // attempt is made); gives up when `stop` is set; throws on failure.
    std::function<korvid::ConnectionPtr(const korvid::ConnSettings&, const std::atomic<bool>& stop)> connect;
    // Reads the server's clock (see _fetch_server_now).
    std::function<std::optional<std::int64_t>(korvid::Connection*)> server_now;
    // Liveness check of a connection.
    std::function<bool(korvid::Connection*)> ping;
    // Wall clock in epoch seconds with fraction.
    std::function<double()> wall_clock;
    SeriesReads reads;
    // How long a query task waits for its read in all.
    std::chrono::milliseconds read_limit = kReadAnswerLimit;
};

// Window-cache helpers (GUI thread; pure functions over the arrays).
namespace feed_cache {
inline constexpr const char* kReloadAll = "reload_all";
inline constexpr const char* kSubset = "subset";
inline constexpr const char* kLeftExtend = "left_extend";
inline constexpr const char* kRightExtend = "right_extend";

// First index whose time is not less than ts.
std::size_t lower_index(const TimeVec& times, std::int64_t ts);
// New arrays made by cutting or joining row ranges [from, to).
struct Joined {
    SharedTimes times;
    SharedMatrix values;
};
Joined cut(const TimeVec& times, const FloatMatrix& values, std::size_t from, std::size_t to);
Joined join(const TimeVec& t1, const FloatMatrix& v1, std::size_t from1, std::size_t to1, const TimeVec& t2,
            const FloatMatrix& v2, std::size_t from2, std::size_t to2);
}  // namespace feed_cache

class DispDataTimer : public QObject {
    Q_OBJECT
public:
    explicit DispDataTimer(FeedSeams seams = {});
    ~DispDataTimer() override;

    using ResultSlot = void (DispDataTimer::*)(plotara::SharedTimes, plotara::SharedMatrix);

    void change_reader();
    void set_sample_unit();
    // The window to read: it ends at `server_now` (the clock read made for
    // this read; absent: the read failed, the local clock serves) while the
    // feed follows the current time, else at the fixed history end.
    std::pair<std::int64_t, std::int64_t> _get_time_range(std::optional<std::int64_t> server_now);
    // Stops refreshing and closes the connection; afterwards nothing starts
    // and nothing is published. A connection attempt stops at once; a query
    // still running after kCleanupWait has its connection shut down under it.
    // Waits kCleanupWait + kAbortWait at most, whatever the pool thread does.
    void cleanup();
    // The connection attempt begun by the constructor is still out.
    bool opening() const { return _opening; }
    // A query task or other network work is out.
    bool _busy() const { return _in_flight || _steps_out > 0; }

    QString _need_reload_all(std::int64_t start_ts, std::int64_t end_ts) const;
    void _handle_reload_type(const QString& mode, std::int64_t start_ts, std::int64_t end_ts);
    void _start_worker(std::int64_t start_ts, std::int64_t end_ts, ResultSlot callback);
    void _subset_data(std::int64_t start_ts, std::int64_t end_ts);
    void _append_left(std::int64_t start_ts, std::int64_t end_ts, const SharedTimes& timestamps,
                      const SharedMatrix& values);
    void _append_right(std::int64_t start_ts, std::int64_t end_ts, const SharedTimes& timestamps,
                       const SharedMatrix& values);
    bool _dispatch_stale() const;
    bool _reject_stale_dispatch();
    void _notify_data_ready();
    void _update_current_values();

    // Fields.
    korvid::ConnectionPtr tsdb_conn;
    std::shared_ptr<ConnLock> conn_lock;
    bool _current_live = false;
    QThreadPool* thread_pool = nullptr;
    QTimer* timer = nullptr;
    std::vector<int> address;
    int duration_sec = 10;
    std::int64_t end_timestamp = -1;
    int fresh_rate = 1;
    QString sample_unit = QString::fromLatin1(SAMPLE_SEC);
    int data_error_count = 0;
    std::optional<std::vector<int>> _pending_dispatch_addrs;
    std::int64_t _extend_start = 0;
    std::int64_t _extend_end = 0;

    // A query task is out and its result or error has not been handled yet.
    bool _in_flight = false;
    // The unit of the last dispatch: a result is published with the unit it
    // was read with, even when the period changed while it was out.
    QString _dispatch_unit = QString::fromLatin1(SAMPLE_SEC);
    // A history read was skipped while a task was out; run once it is handled.
    bool _pending_read = false;
    // Connection attempts, clock reads and liveness checks out on the pool.
    int _steps_out = 0;
    bool _opening = false;
    // cleanup() has begun: no further network work starts.
    bool _closing = false;
    // The way back from the pool thread: posts reach the feed only while it
    // lives (the destructor clears it).
    struct Mailbox {
        std::mutex mutex;
        QObject* feed = nullptr;
    };
    std::shared_ptr<Mailbox> _mailbox = std::make_shared<Mailbox>();
    // Set to end a connection attempt that is under way.
    std::shared_ptr<std::atomic<bool>> _stop = std::make_shared<std::atomic<bool>>(false);

Q_SIGNALS:
    void graph_data_ready_signal();
    void current_data_ready_signal();
    // The constructor's connection attempt has ended; tsdb_conn tells how.
    void connection_opened_signal();

public Q_SLOTS:
    void set_runtime_mode();
    void set_history_mode();
    void read_history_data();
    void edit_addr_tags();
    void start_worker_thread();

    void _reload_all_data(plotara::SharedTimes timestamps, plotara::SharedMatrix values);
    void _on_append_left(plotara::SharedTimes timestamps, plotara::SharedMatrix values);
    void _on_append_right(plotara::SharedTimes timestamps, plotara::SharedMatrix values);
    void _handle_data_error(QString msg);

private:
    // Runs `work` on the pool thread; `done` gets its result on the GUI
    // thread. Not started once the feed is closing.
    template <class Work, class Done>
    void _run_step(Work work, Done done);
    // A connection attempt with the settings of this moment, after closing
    // `old` (when given); `done` gets the connection or the error text.
    void _connect(korvid::ConnectionPtr old,
                  std::function<void(korvid::ConnectionPtr conn, const std::string& error)> done);
    // Reads the server clock when the window follows the current time, then
    // carries out the strategy for the window: the tick's, or a whole reload.
    void _read_window(bool reload_all);
    void _read_window_at(bool reload_all, std::optional<std::int64_t> server_now);
    void _reconnect();
    // Ends the background work within kCleanupWait + kAbortWait; false when
    // the pool thread had to be left running.
    bool _stop_background();
    void _install(feed_cache::Joined data);
    bool _column_mismatch(const char* merge, const SharedTimes& timestamps, const SharedMatrix& values);
    void _result_handled();

    FeedSeams seams_;
};

}  // namespace plotara
