/*
 * Keeps the graph and table globals fed from the time-series database through a pool of one
 * thread. For each tick or request, DispDataTimer takes the window's end from the server clock
 * (live) or from a fixed end (history). It compares the window with the cache in graph_data_global
 * and then reloads it whole, cuts a subset locally, or reads only a left or right extension in a
 * WorkTask. Results return as queued calls on the GUI thread, are merged with the feed_cache
 * helpers and published by _notify_data_ready. Connection opening, clock reads and pings go
 * through _run_step, whose mailbox keeps late results away from a destroyed feed. _busy() and
 * _pending_read keep reads from overlapping and run a skipped history read afterwards.
 */
#include "feedTimer.h"

#include <platform/clock.h>
#include <platform/log.h>

#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <utility>

namespace plotara {

namespace {

// Latin-1 copies of the feed_cache mode names, so they compare directly with the QString that
// _need_reload_all returns.
const QString kReloadAll = QString::fromLatin1(feed_cache::kReloadAll);
const QString kSubset = QString::fromLatin1(feed_cache::kSubset);
const QString kLeftExtend = QString::fromLatin1(feed_cache::kLeftExtend);
const QString kRightExtend = QString::fromLatin1(feed_cache::kRightExtend);

// Passed to TSDBConn::settings for every connection the feed opens.
constexpr int kConnectTimeoutSec = 30;

// Rethrows only to recover a message. Exceptions not derived from std::exception become "unknown
// error".
std::string error_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(std::move(e));
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

// ---------------------------------------------------------------- server clock

std::optional<std::int64_t> _fetch_server_now(korvid::Connection* conn) {
    // A missing connection, a failed statement, an empty or null answer, or a connection closed
    // during the read all give nullopt, and _get_time_range then falls back to the local wall
    // clock.
    if (!conn) return std::nullopt;
    // One limit for the whole exchange, the end of its transaction included:
    // a silent server costs the connection, not the refresh.
    const korvid::Connection::Deadline within(*conn, kServerClockLimit);
    std::optional<std::int64_t> now;
    try {
        const korvid::Result r = conn->execute("SELECT EXTRACT(EPOCH FROM now())::bigint");
        if (r.rows() >= 1 && r.columns() >= 1 && !r.is_null(0, 0)) now = r.get_int64(0, 0);
    } catch (...) {
    }
    // Outside autocommit mode the read opened a transaction; left open, now()
    // would stay at its start and the live window would stop.
    try {
        conn->rollback();
    } catch (...) {
    }
    // A connection given up meanwhile failed the read, whatever it answered.
    if (!conn->is_open()) return std::nullopt;
    return now;
}

// ---------------------------------------------------------------- query task

WorkTask::WorkTask(korvid::ConnectionPtr db_conn_, std::vector<int> address_, korvid::AwareDateTime start_time_,
                   korvid::AwareDateTime end_time_, QString sample_unit_, std::shared_ptr<ConnLock> conn_lock_,
                   SeriesReads reads, std::chrono::milliseconds read_limit)
    : signals_(std::make_unique<WorkerSignals>()),
      db_conn(std::move(db_conn_)),
      address(std::move(address_)),
      start_time(start_time_),
      end_time(end_time_),
      sample_unit(std::move(sample_unit_)),
      conn_lock(std::move(conn_lock_)),
      reads_(std::move(reads)),
      read_limit_(read_limit) {}

WorkTask::~WorkTask() = default;

// Returns an empty lock when the task was given no shared lock, so such a task runs its read
// unlocked.
std::unique_lock<ConnLock> WorkTask::_conn_lock() {
    if (conn_lock) return std::unique_lock<ConnLock>(*conn_lock);
    return std::unique_lock<ConnLock>();
}

// Second resolution reads raw rows. Minute and hour resolution read avg_value from the unit's
// aggregate table.
SeriesBlock WorkTask::_query() {
    // The feed reads its three units; "day" is not one of them.
    const SampleUnit* unit = find_sample_unit(sample_unit);
    if (unit == nullptr || sample_unit == QLatin1String(SAMPLE_DAY))
        throw korvid::Error("unknown sample unit: " + sample_unit.toStdString());
    if (!db_conn) throw korvid::Error("no database connection");
    if (sample_unit == QLatin1String(SAMPLE_SEC)) return reads_.raw(*db_conn, address, start_time, end_time);
    return reads_.aggregated(*db_conn, unit->table, "avg_value", address, start_time, end_time);
}

void WorkTask::run() {
    std::exception_ptr failure;
    try {
        SharedTimes timestamps;
        SharedMatrix values;
        // An empty or inverted range publishes empty arrays without touching the database, so the
        // result callback still runs.
        if (end_time > start_time) {
            SeriesBlock block;
            {
                // The shared lock and the read deadline cover only the query. With no connection
                // there is no deadline, and _query throws.
                auto guard = _conn_lock();
                std::optional<korvid::Connection::Deadline> within;
                if (db_conn) within.emplace(*db_conn, read_limit_);
                block = _query();
            }
            // The result is wrapped in shared const pointers, so the GUI thread can install it in
            // the globals without copying.
            timestamps = std::make_shared<const TimeVec>(std::move(block.times));
            values = std::make_shared<const FloatMatrix>(std::move(block.values));
        } else {
            timestamps = std::make_shared<const TimeVec>();
            values = std::make_shared<const FloatMatrix>();
        }
        Q_EMIT signals_->data_ready(std::move(timestamps), std::move(values));
        return;
    } catch (...) {
        failure = std::current_exception();
    }
    const std::string msg = error_text(failure);
    log().error("Error in WorkTask: {}", msg);
    try {
        // The rollback runs under the same lock so it cannot interleave with another holder's
        // statement. Its own failure is ignored, and data_error is emitted either way.
        auto guard = _conn_lock();
        if (db_conn) db_conn->rollback();
    } catch (...) {
    }
    Q_EMIT signals_->data_error(QString::fromStdString(msg));
}

// ---------------------------------------------------------------- cache helpers

namespace feed_cache {

// This is the first index whose time is not before ts, assuming times ascend. For times [10, 20,
// 30], a ts of 20 gives 1, 25 gives 2 and 40 gives 3.
std::size_t lower_index(const TimeVec& times, std::int64_t ts) {
    return static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), ts) - times.begin());
}

namespace {
// Appends rows [from, to) of a block to the arrays under construction.
void append_rows(TimeVec& t, std::vector<float>& v, const TimeVec& src_t, const FloatMatrix& src_v,
                 std::size_t from, std::size_t to) {
    // An empty or inverted range adds nothing. A block without columns adds times only. The memcpy
    // copies the whole span in one step, relying on rows lying one after another.
    if (to <= from) return;
    t.insert(t.end(), src_t.begin() + static_cast<std::ptrdiff_t>(from),
             src_t.begin() + static_cast<std::ptrdiff_t>(to));
    const std::size_t cols = src_v.cols();
    if (cols == 0) return;
    const std::size_t at = v.size();
    v.resize(at + (to - from) * cols);
    std::memcpy(v.data() + at, src_v.row(from), (to - from) * cols * sizeof(float));
}

// The row count comes from the number of times, so t and v must have been filled in step.
Joined make(TimeVec&& t, std::vector<float>&& v, std::size_t cols) {
    const std::size_t rows = t.size();
    return {std::make_shared<const TimeVec>(std::move(t)),
            std::make_shared<const FloatMatrix>(rows, cols, std::move(v))};
}
}  // namespace

// An inverted range gives an empty block that keeps the source's column count.
Joined cut(const TimeVec& times, const FloatMatrix& values, std::size_t from, std::size_t to) {
    TimeVec t;
    std::vector<float> v;
    t.reserve(to > from ? to - from : 0);
    v.reserve(to > from ? (to - from) * values.cols() : 0);
    append_rows(t, v, times, values, from, to);
    return make(std::move(t), std::move(v), values.cols());
}

// The column count is taken from the first block. The merge callers compare column counts first
// through _column_mismatch.
Joined join(const TimeVec& t1, const FloatMatrix& v1, std::size_t from1, std::size_t to1, const TimeVec& t2,
            const FloatMatrix& v2, std::size_t from2, std::size_t to2) {
    const std::size_t n = (to1 > from1 ? to1 - from1 : 0) + (to2 > from2 ? to2 - from2 : 0);
    TimeVec t;
    std::vector<float> v;
    t.reserve(n);
    v.reserve(n * v1.cols());
    append_rows(t, v, t1, v1, from1, to1);
    append_rows(t, v, t2, v2, from2, to2);
    return make(std::move(t), std::move(v), v1.cols());
}

}  // namespace feed_cache

// ---------------------------------------------------------------- feed

DispDataTimer::DispDataTimer(FeedSeams seams) : QObject(nullptr), seams_(std::move(seams)) {
    // The registration lets SharedTimes and SharedMatrix travel through the queued signals from
    // pool threads.
    qRegisterMetaType<plotara::SharedTimes>("plotara::SharedTimes");
    qRegisterMetaType<plotara::SharedMatrix>("plotara::SharedMatrix");
    // Each empty seam gets its database or clock default here, so every later call can invoke
    // seams_ members without checking them.
    if (!seams_.connect)
        seams_.connect = [](const korvid::ConnSettings& s, const std::atomic<bool>& stop) {
            return korvid::get_conn(s, &stop);
        };
    if (!seams_.server_now) seams_.server_now = _fetch_server_now;
    if (!seams_.ping) seams_.ping = [](korvid::Connection* c) { return korvid::ping(c); };
    if (!seams_.wall_clock) seams_.wall_clock = now_epoch;

    // Work still queued on the pool reaches the feed only through this mailbox, which the
    // destructor empties under its mutex.
    _mailbox->feed = this;
    conn_lock = std::make_shared<ConnLock>();
    _current_live = false;
    thread_pool = new QThreadPool(this);
    // With one pool thread, at most one query, clock read, ping or connection attempt runs at a
    // time.
    thread_pool->setMaxThreadCount(1);
    timer = new QTimer(this);
    // Ticks a whole interval apart: a coarse timer fires up to 5 % early, and
    // two ticks inside one server second make the window reload whole.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &DispDataTimer::start_worker_thread);

    // The connection opens in the background; the feed is usable at once and
    // a tick that comes first waits for it by being skipped.
    _opening = true;
    // The callback runs whether or not the attempt succeeded. tsdb_conn may stay null, and
    // connection_opened_signal is emitted in both cases.
    _connect(nullptr, [this](korvid::ConnectionPtr conn, const std::string&) {
        _opening = false;
        tsdb_conn = std::move(conn);
        Q_EMIT connection_opened_signal();
    });
}

DispDataTimer::~DispDataTimer() {
    // The timer stops first so no tick queues new work during the wait that follows.
    timer->stop();
    _stop_background();
    // Work still out can no longer reach the feed.
    const std::lock_guard guard(_mailbox->mutex);
    _mailbox->feed = nullptr;
}

template <class Work, class Done>
void DispDataTimer::_run_step(Work work, Done done) {
    // _steps_out counts steps whose result has not yet been handled. It is decremented on the GUI
    // thread before the _closing check, so the count stays exact even after close.
    if (_closing) return;  // also when the pool was let go
    ++_steps_out;
    thread_pool->start(QRunnable::create([this, box = _mailbox, work = std::move(work),
                                          done = std::move(done)]() mutable {
        auto result = work();
        // Delivered on the GUI thread; never once the feed is gone.
        const std::lock_guard guard(box->mutex);
        // The destructor clears feed under this mutex, so the check and the queuing of the call
        // cannot interleave with it.
        if (box->feed == nullptr) return;
        QMetaObject::invokeMethod(
            box->feed,
            [this, done = std::move(done), result = std::move(result)]() mutable {
                --_steps_out;
                if (_closing) return;
                done(std::move(result));
                // Handling a result may start a history read that was deferred while this step was
                // out.
                _result_handled();
            },
            Qt::QueuedConnection);
    }));
}

void DispDataTimer::_connect(korvid::ConnectionPtr old,
                             std::function<void(korvid::ConnectionPtr conn, const std::string& error)> done) {
    // Carries either a connection or an error text back to the GUI thread, because nothing thrown
    // on the pool thread reaches the caller.
    struct Attempt {
        korvid::ConnectionPtr conn;
        std::string error;
    };
    // The settings in force now, read here: the pool thread never touches
    // the shared objects.
    _run_step(
        [old = std::move(old), settings = TSDBConn::settings(kConnectTimeoutSec, kReadAnswerLimit), lock = conn_lock,
         stop = _stop, connect = seams_.connect]() {
            if (old) {
                try {
                    // Under the lock: a task that still holds the connection
                    // finishes its statement first.
                    std::lock_guard guard(*lock);
                    // A failed close is logged, and a new connection is opened anyway.
                    old->close();
                } catch (const std::exception& e) {
                    log().error("Error closing old connection: {}", e.what());
                }
            }
            try {
                return Attempt{connect(settings, *stop), {}};
            } catch (...) {
                return Attempt{nullptr, error_text(std::current_exception())};
            }
        },
        [done = std::move(done)](Attempt a) { done(std::move(a.conn), a.error); });
}

// Returns true only when the pool drained. If the first wait runs out, aborting the connection
// ends a statement blocked on the server before the second wait. A pool already let go returns
// false.
bool DispDataTimer::_stop_background() {
    _closing = true;
    _stop->store(true);  // a connection attempt gives up at once
    if (thread_pool == nullptr) return false;
    if (thread_pool->waitForDone(static_cast<int>(kCleanupWait.count()))) return true;
    // A statement still waits on a silent server: cut it off.
    if (tsdb_conn) tsdb_conn->abort();
    if (thread_pool->waitForDone(static_cast<int>(kAbortWait.count()))) return true;
    // Something on the pool thread heeds neither: it is left to end on its
    // own (it can no longer reach the feed), and so is the pool, whose
    // destruction would wait for it.
    log().warn("DispDataTimer: background work still running after {} ms, left to end on its own",
               (kCleanupWait + kAbortWait).count());
    // Without a parent, the pool is not destroyed along with the feed, so that destruction does
    // not block on the stuck work.
    thread_pool->setParent(nullptr);
    thread_pool = nullptr;
    return false;
}

// Rows with a negative DBID are skipped and duplicates merge. Table ids 7, 3, 7 and -1 give the
// address [3, 7]. Running mode sets end_timestamp to -1 (live), history mode sets its fixed end,
// and any other mode leaves it unchanged.
void DispDataTimer::change_reader() {
    std::set<int> ids;  // ascending: the same set always gives the same column order
    for (const auto& row : table_data_global.tableData)
        if (row.DBID >= 0) ids.insert(row.DBID);
    address.assign(ids.begin(), ids.end());
    const auto& ti = table_data_global.timeInfo;
    duration_sec = ti.duration_sec;
    set_sample_unit();
    fresh_rate = ti.fresh_rate;
    if (ti.running_mode == RUNNING_MODE)
        end_timestamp = -1;
    else if (ti.running_mode == HISTORY_MODE)
        end_timestamp = ti.endtime;
}

void DispDataTimer::set_sample_unit() {
    // Both bounds are inclusive. A duration of 3600 or 43210 reads seconds, 86400 reads minutes,
    // and anything above 2592010 reads hours.
    if (duration_sec <= 43210)
        sample_unit = QLatin1String(SAMPLE_SEC);
    else if (duration_sec <= 2592010)
        sample_unit = QLatin1String(SAMPLE_MIN);
    else
        sample_unit = QLatin1String(SAMPLE_HOUR);
}

// Reads once at once, then restarts the timer so the next tick falls a full period later. A
// fresh_rate of 5 gives 5000 ms.
void DispDataTimer::set_runtime_mode() {
    if (_closing) return;
    change_reader();
    timer->stop();
    start_worker_thread();
    timer->start(fresh_rate * 1000);
}

void DispDataTimer::set_history_mode() { timer->stop(); }

// A single read with the fixed end. The timer stays stopped.
void DispDataTimer::read_history_data() {
    timer->stop();
    if (_closing) return;
    change_reader();
    start_worker_thread();
}

void DispDataTimer::edit_addr_tags() {
    const int mode = table_data_global.timeInfo.running_mode;
    // Any mode other than running or history reloads nothing.
    if (mode == RUNNING_MODE)
        set_runtime_mode();
    else if (mode == HISTORY_MODE)
        read_history_data();
}

void DispDataTimer::start_worker_thread() {
    if (_closing || address.empty()) return;
    // The pool reports idle before the finished work's result has been
    // handled here, so the flags, not the pool, tell whether work is out.
    if (_busy()) {
        // While work is out, a live tick is dropped because the next tick reads the latest window
        // anyway. A history read is remembered and runs once the work is done.
        if (end_timestamp >= 0) _pending_read = true;  // a history read: run it afterwards
        return;
    }
    if (!tsdb_conn) {
        log().warn("DispDataTimer connection lost, trying to reconnect...");
        // A failed reconnect clears the deferred read, so it does not loop back here. A success
        // re-enters start_worker_thread with the new connection.
        _connect(nullptr, [this](korvid::ConnectionPtr conn, const std::string&) {
            tsdb_conn = std::move(conn);
            if (tsdb_conn)
                start_worker_thread();  // the tick goes on with its new connection
            else
                _pending_read = false;  // the tick ends without a query
        });
        return;
    }
    _read_window(false);
}

void DispDataTimer::_read_window(bool reload_all) {
    // History reads skip the clock. Live reads fetch the server time on the pool thread under the
    // shared lock and continue on the GUI thread.
    if (end_timestamp >= 0) {
        _read_window_at(reload_all, std::nullopt);
        return;
    }
    _run_step(
        [conn = tsdb_conn, lock = conn_lock, server_now = seams_.server_now]() {
            std::lock_guard guard(*lock);
            return server_now(conn.get());
        },
        [this, reload_all](std::optional<std::int64_t> now) { _read_window_at(reload_all, now); });
}

void DispDataTimer::_read_window_at(bool reload_all, std::optional<std::int64_t> server_now) {
    // A tick with no tags left reads nothing; the reload after a stale result
    // reads even an empty tag list.
    if (!reload_all && address.empty()) return;
    const auto [start_ts, end_ts] = _get_time_range(server_now);
    _handle_reload_type(reload_all ? kReloadAll : _need_reload_all(start_ts, end_ts), start_ts, end_ts);
}

// The window ends at its end time and spans duration_sec before it. An end of 1000000 with a
// duration of 3600 gives [996400, 1000000].
std::pair<std::int64_t, std::int64_t> DispDataTimer::_get_time_range(std::optional<std::int64_t> server_now) {
    std::int64_t end_ts = 0;
    if (end_timestamp < 0) {
        if (server_now) {
            end_ts = *server_now;
        } else {
            log().warn("Failed to get server time, fallback to local time");
            end_ts = static_cast<std::int64_t>(seams_.wall_clock());
        }
    } else {
        end_ts = end_timestamp;
    }
    return {end_ts - duration_sec, end_ts};
}

void DispDataTimer::cleanup() {
    timer->stop();
    const bool drained = _stop_background();
    if (!tsdb_conn) return;
    // After a drain nothing else holds the connection, so it closes under the lock. Otherwise only
    // an abort is safe.
    if (drained) {
        std::lock_guard guard(*conn_lock);
        tsdb_conn->close();
    } else {
        // The pool thread may still hold the connection: it closes when its
        // last holder lets go.
        tsdb_conn->abort();
    }
}

// ---------------------------------------------------------------- strategies

QString DispDataTimer::_need_reload_all(std::int64_t start_ts, std::int64_t end_ts) const {
    // A different tag set, a different unit, or a cache of fewer than five rows forces a whole
    // reload. old_end is the fifth-last cached time, so the last rows count as not yet covered.
    // Example: cache times 1000..4599 give an old_end of 4595. A window of 1010..4590 is a subset,
    // 1010..4610 is a right extension and 990..4500 is a left extension.
    std::set<int> published;
    for (const auto& [id, col] : graph_data_global.address) published.insert(id);
    if (published != std::set<int>(address.begin(), address.end())) return kReloadAll;
    if (graph_data_global.sample_unit != sample_unit) return kReloadAll;
    const TimeVec& t = *graph_data_global.time_array;
    if (t.size() < 5) return kReloadAll;
    const std::int64_t old_start = t.front();
    const std::int64_t old_end = t[t.size() - 5];
    if (old_start <= start_ts && end_ts <= old_end) return kSubset;
    if (start_ts < old_start && old_start < end_ts && end_ts < old_end) return kLeftExtend;
    if (end_ts > old_end && old_start < start_ts && start_ts < old_end) return kRightExtend;
    return kReloadAll;
}

void DispDataTimer::_handle_reload_type(const QString& mode, std::int64_t start_ts, std::int64_t end_ts) {
    // Current values are shown only after a right extension or a live whole reload. A subset or a
    // left extension publishes NaN currents.
    _current_live = mode == kRightExtend || (mode == kReloadAll && end_timestamp < 0);
    // These snapshots let a result be checked against tag changes made while it was out, and fix
    // the unit it is published with.
    _pending_dispatch_addrs = address;
    _dispatch_unit = sample_unit;
    const TimeVec& t = *graph_data_global.time_array;
    if (mode == kReloadAll) {
        _start_worker(start_ts, end_ts, &DispDataTimer::_reload_all_data);
    } else if (mode == kSubset) {
        _subset_data(start_ts, end_ts);
    } else if (mode == kLeftExtend && !t.empty()) {
        _extend_start = start_ts;
        _extend_end = end_ts;
        _start_worker(start_ts, t.front(), &DispDataTimer::_on_append_left);
    } else if (mode == kRightExtend && t.size() >= 5) {
        _extend_start = start_ts;
        _extend_end = end_ts;
        _start_worker(t[t.size() - 5], end_ts, &DispDataTimer::_on_append_right);
    } else {
        // A left extension on an empty cache, or a right extension on fewer than five rows, reads
        // nothing and publishes nothing.
        log().error("Invalid data state: {}", mode.toStdString());
    }
}

void DispDataTimer::_start_worker(std::int64_t start_ts, std::int64_t end_ts, ResultSlot callback) {
    if (_closing) return;
    auto* task = new WorkTask(tsdb_conn, address, ts_to_aware(static_cast<double>(start_ts)),
                              ts_to_aware(static_cast<double>(end_ts)), sample_unit, conn_lock, seams_.reads,
                              seams_.read_limit);
    // Both arrive as queued calls on this (GUI) thread.
    connect(task->signals_.get(), &WorkerSignals::data_ready, this,
            [this, callback](plotara::SharedTimes timestamps, plotara::SharedMatrix values) {
                // _in_flight is cleared before the _closing check so that _busy() stays accurate
                // even after close.
                _in_flight = false;
                if (_closing) return;  // closed meanwhile: nothing more is published
                (this->*callback)(std::move(timestamps), std::move(values));
                _result_handled();
            });
    connect(task->signals_.get(), &WorkerSignals::data_error, this, [this](QString msg) {
        _in_flight = false;
        if (_closing) return;
        _handle_data_error(std::move(msg));
        _result_handled();
    });
    _in_flight = true;
    // Every dispatch reads the parameters in force now, which a skipped
    // request has already set.
    _pending_read = false;
    thread_pool->start(task);
}

void DispDataTimer::_result_handled() {
    // Runs a deferred read only once nothing is out, so the deferred read never overlaps other
    // work.
    if (_busy() || !_pending_read) return;
    _pending_read = false;
    start_worker_thread();
}

void DispDataTimer::_install(feed_cache::Joined data) {
    graph_data_global.time_array = std::move(data.times);
    graph_data_global.data_array = std::move(data.values);
}

void DispDataTimer::_subset_data(std::int64_t start_ts, std::int64_t end_ts) {
    const TimeVec& t = *graph_data_global.time_array;
    // Example: for times 10..20 with start 12 and end 18, the cut covers indexes from 12's up to
    // and including 18's. An end past the last time is clamped to the size. from is clamped to
    // `to`, so the cut is empty rather than inverted.
    const std::size_t to = std::min(feed_cache::lower_index(t, end_ts) + 1, t.size());
    const std::size_t from = std::min(feed_cache::lower_index(t, start_ts), to);
    _install(feed_cache::cut(t, *graph_data_global.data_array, from, to));
    _notify_data_ready();
}

void DispDataTimer::_reload_all_data(plotara::SharedTimes timestamps, plotara::SharedMatrix values) {
    // A stale result is dropped and replaced by a whole reload with the current tags.
    if (_reject_stale_dispatch()) return;
    graph_data_global.time_array = std::move(timestamps);
    graph_data_global.data_array = std::move(values);
    _notify_data_ready();
}

void DispDataTimer::_on_append_left(plotara::SharedTimes timestamps, plotara::SharedMatrix values) {
    if (_reject_stale_dispatch()) return;
    _append_left(_extend_start, _extend_end, timestamps, values);
}

void DispDataTimer::_on_append_right(plotara::SharedTimes timestamps, plotara::SharedMatrix values) {
    if (_reject_stale_dispatch()) return;
    _append_right(_extend_start, _extend_end, timestamps, values);
}

// When the column count changed, the new piece alone becomes the cache through _reload_all_data,
// which publishes it too.
bool DispDataTimer::_column_mismatch(const char* merge, const SharedTimes& timestamps, const SharedMatrix& values) {
    const std::size_t old_cols = graph_data_global.data_array->cols();
    if (old_cols == values->cols()) return false;
    log().warn("Column mismatch in {}: old={}, new={}, fallback to reload_all", merge, old_cols, values->cols());
    _reload_all_data(timestamps, values);  // the new piece alone becomes the cache
    return true;
}

void DispDataTimer::_append_left(std::int64_t, std::int64_t end_ts, const SharedTimes& timestamps,
                                 const SharedMatrix& values) {
    if (_column_mismatch("_append_left", timestamps, values)) return;
    const SharedTimes cached_t = graph_data_global.time_array;
    const SharedMatrix cached_v = graph_data_global.data_array;
    // The new piece comes first, whole. The cached rows follow from index 1, skipping the cached
    // first time the read already covers, up to and including end_ts. min(1, to) keeps an empty
    // cache from yielding an inverted range.
    const std::size_t to = std::min(feed_cache::lower_index(*cached_t, end_ts) + 1, cached_t->size());
    const std::size_t from = std::min<std::size_t>(1, to);
    _install(feed_cache::join(*timestamps, *values, 0, timestamps->size(), *cached_t, *cached_v, from, to));
    _notify_data_ready();
}

void DispDataTimer::_append_right(std::int64_t start_ts, std::int64_t, const SharedTimes& timestamps,
                                  const SharedMatrix& values) {
    if (_column_mismatch("_append_right", timestamps, values)) return;
    const SharedTimes cached_t = graph_data_global.time_array;
    const SharedMatrix cached_v = graph_data_global.data_array;
    // Keeps the cached rows from start_ts up to, but not including, the last five, then appends
    // the whole new read that starts at the fifth-last time.
    const std::size_t to = cached_t->size() >= 5 ? cached_t->size() - 5 : 0;
    const std::size_t from = std::min(feed_cache::lower_index(*cached_t, start_ts), to);
    _install(feed_cache::join(*cached_t, *cached_v, from, to, *timestamps, *values, 0, timestamps->size()));
    _notify_data_ready();
}

bool DispDataTimer::_dispatch_stale() const {
    // Without a snapshot nothing counts as stale. The comparison uses sets, so a reordered tag
    // list is not stale.
    if (!_pending_dispatch_addrs) return false;
    return std::set<int>(_pending_dispatch_addrs->begin(), _pending_dispatch_addrs->end()) !=
           std::set<int>(address.begin(), address.end());
}

bool DispDataTimer::_reject_stale_dispatch() {
    if (!_dispatch_stale()) return false;
    log().warn("Tags changed while query was in flight, discarding stale data and re-dispatching reload_all");
    // Reloads even with an empty tag list, so the stale data is replaced by an empty result.
    _read_window(true);
    return true;
}

// ---------------------------------------------------------------- publishing

void DispDataTimer::_notify_data_ready() {
    std::map<int, int> columns;
    // Column i of the cache belongs to address[i]. This map publishes that layout along with the
    // unit the read used.
    for (std::size_t i = 0; i < address.size(); ++i) columns[address[i]] = static_cast<int>(i);
    graph_data_global.address = std::move(columns);
    graph_data_global.sample_unit = _dispatch_unit;
    graph_data_global.fresh_time = seams_.wall_clock();
    auto& ti = table_data_global.timeInfo;
    const TimeVec& t = *graph_data_global.time_array;
    // In running mode the table's end time follows the last cached second.
    if (ti.running_mode == RUNNING_MODE && !t.empty()) ti.endtime = t.back();
    _update_current_values();
    Q_EMIT graph_data_ready_signal();
    Q_EMIT current_data_ready_signal();
}

void DispDataTimer::_update_current_values() {
    const bool live = _current_live;
    const TimeVec& t = *graph_data_global.time_array;
    const FloatMatrix& v = *graph_data_global.data_array;
    auto& rows = table_data_global.tableData;
    // A row's current value is the last non-NaN value in its column, searched from the newest row
    // backwards (x == x is false only for NaN). Rows whose id has no column get NaN. The flag is
    // reset, so only the publish right after a live read shows values.
    if (live && !t.empty() && v.rows() > 0) {
        std::map<int, std::size_t> columns;
        for (std::size_t i = 0; i < address.size(); ++i) columns[address[i]] = i;
        for (auto& row : rows) {
            row.Current = kNaN;
            const auto it = columns.find(row.DBID);
            if (it == columns.end() || it->second >= v.cols()) continue;
            for (std::size_t r = v.rows(); r-- > 0;) {
                const float x = v.at(r, it->second);
                if (x == x) {
                    row.Current = static_cast<double>(x);
                    break;
                }
            }
        }
        table_data_global.timeInfo.currenttime = static_cast<double>(t.back());
    } else {
        for (auto& row : rows) row.Current = kNaN;
    }
    _current_live = false;
}

// ---------------------------------------------------------------- errors

void DispDataTimer::_handle_data_error(QString msg) {
    ++data_error_count;
    log().warn("Data error detected: {}", msg.toStdString());
    // Only errors 1, 11, 21 and so on trigger a connection check. The nine errors between them are
    // only logged.
    if (data_error_count % 10 != 1) return;
    if (!tsdb_conn) {  // no connection counts as dead, without a ping
        _reconnect();
        return;
    }
    _run_step(
        [conn = tsdb_conn, lock = conn_lock, ping = seams_.ping]() {
            std::lock_guard guard(*lock);
            return ping(conn.get());
        },
        [this](bool alive) {
            if (!alive) _reconnect();
        });
}

void DispDataTimer::_reconnect() {
    log().info("Attempting to reconnect to database...");
    // The old connection is closed on the pool thread, then a new one opened.
    _connect(std::exchange(tsdb_conn, nullptr), [this](korvid::ConnectionPtr conn, const std::string& error) {
        if (!error.empty()) {
            // After a failure tsdb_conn stays null, and the next read starts a new attempt through
            // start_worker_thread.
            log().error("Reconnection failed: {}", error);
            return;
        }
        tsdb_conn = std::move(conn);
        if (!tsdb_conn) return;
        try {
            log().info("Reconnected to database successfully.");
            // The parameters are re-read from the globals before the read, in case they changed
            // while the feed had no connection.
            change_reader();
            start_worker_thread();
        } catch (const std::exception& e) {
            log().error("Reconnection failed: {}", e.what());
        } catch (...) {
            log().error("Reconnection failed: {}", "unknown error");
        }
    });
}

}  // namespace plotara
