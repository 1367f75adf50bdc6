// The chart data feed against a real PostgreSQL: the server clock (also past
// 2038, and from a backend that does not answer), a server that accepts and
// never answers, merges over real reads, reconnection after a killed backend,
// stale results while a query is blocked by a table lock, and cleanup, also
// while a query hangs.
#include "feed_fixture.h"
#include "logcapture.h"
#include "silent_dns.h"
#include "silent_relay.h"
#include "silent_server.h"
#include "testdb.h"
#include "tsdbcfg.h"

#include <QtTest>

#include <QElapsedTimer>
#include <QTimer>

#include <signal.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <thread>

using namespace plotara;
using namespace plotara::test;

namespace {

constexpr std::int64_t T = 1'700'000'000;  // the window end the tests place

bool wait_until(const std::function<bool()>& pred, int timeout_ms = 20000) {
    for (int waited = 0; !pred(); waited += 10) {
        if (waited >= timeout_ms) return false;
        QTest::qWait(10);
    }
    return true;
}

int thread_count() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                          std::filesystem::directory_iterator()));
}

std::size_t count_lines(const std::vector<std::string>& lines, const std::string& l) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), l));
}


class FeedDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        PLOTARA_REQUIRE_DB(db);
        // Tags 1 to 3 on the one-second grid around T, valued as fake_value.
        db->exec("INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) "
                 "SELECT to_timestamp(s), tag, tag * 100000 + s % 100000, 192 "
                 "FROM generate_series(" + std::to_string(T - 1000) + ", " + std::to_string(T + 100) +
                 ") AS s, generate_series(1, 3) AS tag");
        use_settings(db->settings(false));
        observer = korvid::get_conn(db->settings(true));
        reset_shared_state();
    }
    void TearDown() override {
        feed.reset();
        reset_shared_state();
        TSDBConn::tsdb_cfg.clear();
    }

    // Real connection and reads; the server clock placed at `now`.
    void make_feed(std::chrono::milliseconds read_limit = kReadAnswerLimit) {
        FeedSeams s;
        s.server_now = [this](korvid::Connection*) { return std::optional<std::int64_t>(now); };
        s.read_limit = read_limit;
        feed = std::make_unique<DispDataTimer>(s);
        ASSERT_TRUE(settle(*feed));
        ASSERT_NE(feed->tsdb_conn, nullptr);
    }
    void history(const std::vector<int>& tags, std::int64_t end, int duration = 300) {
        set_history(tags, end, duration);
        feed->read_history_data();
    }
    bool waits_on_lock(int pid) {
        return observer
                   ->execute("SELECT count(*) FROM pg_stat_activity WHERE pid = $1 AND wait_event_type = 'Lock'",
                             korvid::Params().int32(pid))
                   .get_int64(0, 0) == 1;
    }
    bool backend_gone(int pid) {
        return observer
                   ->execute("SELECT count(*) FROM pg_stat_activity WHERE pid = $1", korvid::Params().int32(pid))
                   .get_int64(0, 0) == 0;
    }

    std::unique_ptr<TestDb> db;
    korvid::ConnectionPtr observer;
    std::int64_t now = T;
    std::unique_ptr<DispDataTimer> feed;
};

TEST_F(FeedDbTest, ServerClockEndsItsTransaction) {
    auto conn = korvid::get_conn(db->settings(false));
    const auto before = static_cast<std::int64_t>(std::time(nullptr));
    const auto got = _fetch_server_now(conn.get());
    ASSERT_TRUE(got.has_value());
    EXPECT_GE(*got, before - 5);
    EXPECT_LE(*got, before + 5);
    EXPECT_FALSE(conn->in_transaction());  // now() keeps moving for the next read
    conn->close();
    EXPECT_EQ(_fetch_server_now(conn.get()), std::nullopt);
}

TEST_F(FeedDbTest, ServerClockPast2038) {
    // A now() of 2040 for this database: the schema is searched before pg_catalog.
    constexpr std::int64_t L = 2212142400;  // 2040-02-06 12:00:00 UTC
    db->exec("CREATE SCHEMA clock2040;"
             "CREATE FUNCTION clock2040.now() RETURNS timestamptz LANGUAGE sql AS "
             "$$ SELECT to_timestamp(" + std::to_string(L) + ".4) $$;"
             "ALTER DATABASE " + db->name() + " SET search_path = clock2040, pg_catalog, public");
    for (bool autocommit : {false, true}) {
        auto conn = korvid::get_conn(db->settings(autocommit));
        EXPECT_EQ(_fetch_server_now(conn.get()), L);
    }
}

// The clock read's limit covers its whole exchange: a server that answers
// the SELECT and falls silent at the ROLLBACK costs the connection within the
// limit, and the feed takes its error path (log lines, reconnection).
TEST_F(FeedDbTest, ServerClockLimitCoversTheEndOfItsTransaction) {
    SilentRelay relay(db->settings().host, db->settings().port, "ROLLBACK");
    ASSERT_GT(relay.port(), 0);
    auto s = db->settings(false);
    s.host = "127.0.0.1";
    s.port = relay.port();
    auto conn = korvid::get_conn(s);
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(_fetch_server_now(conn.get()), std::nullopt);
    EXPECT_TRUE(relay.triggered());
    EXPECT_GE(took.elapsed(), kServerClockLimit.count() - 50);
    EXPECT_LT(took.elapsed(), kServerClockLimit.count() + 500);
    EXPECT_FALSE(conn->is_open());

    LogCapture log;
    use_settings(s);
    feed = std::make_unique<DispDataTimer>();  // the real server clock
    ASSERT_TRUE(settle(*feed));
    set_rows({1, 2});
    table_data_global.timeInfo.running_mode = 1;
    table_data_global.timeInfo.duration_sec = 300;
    Heartbeat beat;
    feed->set_runtime_mode();
    EXPECT_TRUE(wait_until(
        [&] { return count_lines(log.lines(), "info|Reconnected to database successfully.") >= 1; }, 10000));
    EXPECT_LT(beat.longest(), kLongestStallMs) << "ms without the event loop";
    feed->cleanup();
    const auto lines = log.lines();
    EXPECT_GE(count_lines(lines, "warning|Failed to get server time, fallback to local time"), 1u);
    EXPECT_GE(count_lines(lines, "info|Attempting to reconnect to database..."), 1u);
}

// A read whose backend stops answering (it waited on a lock, was stopped, and
// the lock went) is given up at the read limit; the feed counts the error,
// reconnects and reads the window again.
TEST_F(FeedDbTest, ReadThatStopsAnsweringIsGivenUpAndMadeAgain) {
    LogCapture log;
    make_feed(std::chrono::milliseconds(1000));
    auto blocker = korvid::get_conn(db->settings(false));
    blocker->execute("LOCK TABLE tsdata IN ACCESS EXCLUSIVE MODE");
    QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
    QElapsedTimer took;
    took.start();
    history({1, 2}, T);
    const int pid = feed->tsdb_conn->backend_pid();
    ASSERT_TRUE(wait_until([&] { return waits_on_lock(pid); }));
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    struct Resume {
        int pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid};
    blocker->rollback();
    Heartbeat beat;
    ASSERT_TRUE(wait_count(graph, 1, 10000));
    EXPECT_GE(took.elapsed(), 1000);
    EXPECT_LT(took.elapsed(), 4000);
    EXPECT_LT(beat.longest(), kLongestStallMs) << "ms without the event loop";
    expect_window(range(T - 300, T));
    EXPECT_NE(feed->tsdb_conn->backend_pid(), pid);
    const auto lines = log.lines();
    EXPECT_EQ(count_lines(lines, "warning|Data error detected: no answer from the server in time"), 1u);
    EXPECT_EQ(count_lines(lines, "info|Attempting to reconnect to database..."), 1u);
    EXPECT_EQ(count_lines(lines, "info|Reconnected to database successfully."), 1u);
}

TEST_F(FeedDbTest, StoppedBackendDoesNotHoldTheEventLoop) {
    LogCapture log;
    feed = std::make_unique<DispDataTimer>();  // the real server clock
    ASSERT_TRUE(settle(*feed));
    ASSERT_NE(feed->tsdb_conn, nullptr);
    set_rows({1, 2});
    table_data_global.timeInfo.running_mode = 1;
    table_data_global.timeInfo.duration_sec = 300;
    QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
    feed->set_runtime_mode();
    feed->timer->stop();
    ASSERT_TRUE(wait_count(graph, 1));
    ASSERT_TRUE(settle(*feed));

    // The feed's backend stops answering between two ticks.
    const int pid = feed->tsdb_conn->backend_pid();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    struct Resume {
        int pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid};

    Heartbeat beat;
    feed->timer->start(1000);
    // The clock read gives up, the local clock serves, the feed reconnects
    // over a new backend and reads on.
    const int graphs = graph.count();
    EXPECT_TRUE(wait_until([&] { return graph.count() >= graphs + 2; }, 30000));
    feed->timer->stop();

    EXPECT_LT(beat.longest(), kLongestStallMs) << "ms without the event loop";
    EXPECT_GE(count_lines(log.lines(), "warning|Failed to get server time, fallback to local time"), 1u);
    EXPECT_NE(feed->tsdb_conn->backend_pid(), pid);
    EXPECT_GE(count_lines(log.lines(), "info|Reconnected to database successfully."), 1u);
}

TEST_F(FeedDbTest, LiveTicksExtendOverRealReads) {
    make_feed();
    set_rows({1, 2});
    table_data_global.timeInfo.running_mode = 1;
    table_data_global.timeInfo.duration_sec = 300;
    QSignalSpy current(feed.get(), &DispDataTimer::current_data_ready_signal);
    feed->set_runtime_mode();
    feed->timer->stop();
    ASSERT_TRUE(wait_count(current, 1));
    expect_window(range(T - 300, T));
    for (int i = 1; i <= 3; ++i) {
        now = T + i;
        feed->start_worker_thread();
        ASSERT_TRUE(wait_count(current, 1 + i));
        expect_window(range(T - 300 + i, T + i));
    }
    EXPECT_EQ(table_data_global.tableData[1].Current, fake_value(2, T + 3));
    EXPECT_EQ(table_data_global.timeInfo.endtime, T + 3);
}

TEST_F(FeedDbTest, ReconnectsOnFirstAndEleventhErrorAfterBackendKilled) {
    LogCapture log;
    make_feed();
    QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
    history({1, 2}, T);
    ASSERT_TRUE(wait_count(graph, 1));

    auto kill_backend = [&] {
        const int pid = feed->tsdb_conn->backend_pid();
        observer->execute("SELECT pg_terminate_backend($1)", korvid::Params().int32(pid));
        EXPECT_TRUE(wait_until([&] { return backend_gone(pid); }));
        return pid;
    };
    const int first_pid = kill_backend();
    history({1, 2}, T - 10);  // a left extension: needs a query
    ASSERT_TRUE(wait_count(graph, 2));  // reconnected, read again
    EXPECT_EQ(feed->data_error_count, 1);
    EXPECT_NE(feed->tsdb_conn->backend_pid(), first_pid);
    expect_window(range(T - 310, T - 10));
    auto lines = log.lines();
    EXPECT_EQ(count_lines(lines, "info|Attempting to reconnect to database..."), 1u);
    EXPECT_EQ(count_lines(lines, "info|Reconnected to database successfully."), 1u);

    kill_backend();
    for (int n = 2; n <= 10; ++n) {
        history({1, 2}, T - 10 - n);
        ASSERT_TRUE(wait_until([&] { return feed->data_error_count == n && !feed->_busy(); })) << n;
    }
    lines = log.lines();
    EXPECT_EQ(count_lines(lines, "info|Attempting to reconnect to database..."), 1u);
    EXPECT_EQ(graph.count(), 2);

    history({1, 2}, T - 30);
    ASSERT_TRUE(wait_count(graph, 3));
    EXPECT_EQ(feed->data_error_count, 11);
    lines = log.lines();
    EXPECT_EQ(count_lines(lines, "info|Attempting to reconnect to database..."), 2u);
    EXPECT_EQ(count_lines(lines, "info|Reconnected to database successfully."), 2u);
    expect_window(range(T - 330, T - 30));
}

TEST_F(FeedDbTest, TagChangeWhileQueryIsBlockedDiscardsTheStaleResult) {
    LogCapture log;
    make_feed();
    auto blocker = korvid::get_conn(db->settings(false));
    blocker->execute("LOCK TABLE tsdata IN ACCESS EXCLUSIVE MODE");
    QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
    set_rows({1, 2});
    table_data_global.timeInfo.duration_sec = 300;
    feed->set_runtime_mode();
    feed->timer->stop();
    const int pid = feed->tsdb_conn->backend_pid();
    ASSERT_TRUE(wait_until([&] { return waits_on_lock(pid); }));
    set_rows({1, 3});
    feed->edit_addr_tags();  // the read is skipped while the query is out
    feed->timer->stop();
    now = T + 5;
    blocker->rollback();
    ASSERT_TRUE(wait_count(graph, 1));
    EXPECT_EQ(count_lines(log.lines(), "warning|Tags changed while query was in flight, discarding stale data and "
                                       "re-dispatching reload_all"),
              1u);
    EXPECT_EQ(graph.count(), 1);  // the stale result was never published
    EXPECT_EQ(graph_data_global.address, (std::map<int, int>{{1, 0}, {3, 1}}));
    expect_window(range(T - 295, T + 5));
}

// A server that accepts and never answers, or a name server that never
// answers: the connection attempt at start and the ticks' attempts wait in
// the background, the window keeps answering, and closing ends the attempt
// at once.
TEST_F(FeedDbTest, SilentServerHoldsNeitherTheEventLoopNorTheExit) {
    SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    const SilentDns& dns = silent_dns();
    for (const bool name_lookup : {false, true}) {
        SCOPED_TRACE(name_lookup ? "silent name server" : "silent server");
        if (name_lookup && !dns.ready()) {
            if (in_ci()) ADD_FAILURE() << dns.why();
            continue;
        }
        LogCapture log;
        use_settings(db->settings(false));
        if (name_lookup)
            TSDBConn::tsdb_cfg[QStringLiteral("host")] = QString::fromLatin1(SilentDns::name());
        else
            TSDBConn::tsdb_cfg[QStringLiteral("port")] = silent.port();
        Heartbeat beat;
        feed = std::make_unique<DispDataTimer>();
        set_rows({1, 2});
        table_data_global.timeInfo.running_mode = 1;
        feed->set_runtime_mode();  // ticks every second, each skipped while the attempt waits
        QTest::qWait(2500);
        EXPECT_TRUE(feed->opening());
        EXPECT_EQ(feed->tsdb_conn, nullptr);
        QElapsedTimer took;
        took.start();
        feed->cleanup();
        EXPECT_LT(took.elapsed(), kLongestStallMs);
        EXPECT_LT(beat.longest(), kLongestStallMs) << "ms without the event loop";
        took.restart();
        feed.reset();
        EXPECT_LT(took.elapsed(), kLongestStallMs);
        EXPECT_EQ(count_lines(log.lines(), "warning|DispDataTimer connection lost, trying to reconnect..."), 0u);
    }
}

// Closing while a query hangs waits a bounded time, then drops the
// connection under the query.
TEST_F(FeedDbTest, CleanupDropsAConnectionWhoseQueryHangs) {
    make_feed();
    auto blocker = korvid::get_conn(db->settings(false));
    blocker->execute("LOCK TABLE tsdata IN ACCESS EXCLUSIVE MODE");
    history({1}, T);
    const int pid = feed->tsdb_conn->backend_pid();
    ASSERT_TRUE(wait_until([&] { return waits_on_lock(pid); }));
    ::kill(pid, SIGSTOP);  // and the server stops answering altogether
    struct Resume {
        int pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid};
    QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
    QElapsedTimer took;
    took.start();
    feed->cleanup();
    EXPECT_GE(took.elapsed(), kCleanupWait.count() - 50);
    EXPECT_LT(took.elapsed(), kCleanupWait.count() + 1000);
    EXPECT_FALSE(feed->thread_pool->activeThreadCount());
    EXPECT_FALSE(feed->tsdb_conn->is_open());
    QTest::qWait(50);
    EXPECT_EQ(graph.count(), 0);  // nothing is published after closing
    blocker->rollback();
}

TEST_F(FeedDbTest, CleanupLeavesNoThreadAndNoConnection) {
    const int threads_before = thread_count();
    make_feed();
    QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
    history({1}, T);
    ASSERT_TRUE(wait_count(graph, 1));
    const int pid = feed->tsdb_conn->backend_pid();
    EXPECT_FALSE(backend_gone(pid));
    feed->cleanup();
    EXPECT_FALSE(feed->thread_pool->activeThreadCount());
    // Qt's threads are detached: the finished pool thread leaves the process
    // a moment after the pool has joined it.
    EXPECT_TRUE(wait_until([&] { return thread_count() == threads_before; })) << thread_count();
    EXPECT_FALSE(feed->tsdb_conn->is_open());
    EXPECT_FALSE(feed->timer->isActive());
    EXPECT_TRUE(wait_until([&] { return backend_gone(pid); }));
}

}  // namespace
