// The chart data feed against a fake database: strategies, merges, timer and
// modes, publication, the in-flight guard, stale results and error counting.
#include "feed_fixture.h"
#include "logcapture.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <thread>

using namespace plotara;
using namespace plotara::test;

namespace {

// Matches a whole captured log line exactly, in the "level|message" form the tests compare
// against, so a message that only contains the text does not count.
bool has_line(const std::vector<std::string>& lines, const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
}

// Each test starts with cleared shared globals and a fresh feed whose first connection attempt has
// already ended; the fields below steer every outside call the feed makes.
class FeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing the globals before building the feed means the new feed never sees rows, caches
        // or modes left behind by an earlier test.
        reset_shared_state();
        make_feed();
    }
    void TearDown() override {
        // The gate is opened before the feed is destroyed so that a read a test left held in the
        // fake can return and the pool thread is not still stuck inside it.
        fake.open_gate();
        feed.reset();
        // A second reset after destruction clears anything the last published result wrote into
        // the shared globals.
        reset_shared_state();
    }

    // A new feed whose connection attempt has ended.
    void make_feed() {
        // Rebuilding the feed replaces any earlier one; tests call this again after changing the
        // connect flags so the constructor's own attempt sees them.
        feed = std::make_unique<DispDataTimer>(seams());
        // ASSERT_TRUE in a void helper returns only from the helper, so a failed settle marks the
        // test failed but the caller still runs on.
        ASSERT_TRUE(settle(*feed));
    }

    // Every outside effect goes through a lambda that reads a fixture field at call time, so a
    // test changes a field between calls to steer the next attempt, clock read or ping.
    FeedSeams seams() {
        FeedSeams s;
        // The counter goes up before the flags are checked, so failed and null attempts are
        // counted too; the throw is tested first, so connect_throws wins if both flags are set.
        s.connect = [this](const korvid::ConnSettings&, const std::atomic<bool>&) -> korvid::ConnectionPtr {
            ++connects;
            if (connect_throws) throw korvid::Error("refused");
            if (connect_null) return nullptr;
            return std::make_shared<korvid::Connection>(nullptr, true);
        };
        // Returning std::nullopt here sends the feed to the wall clock, as
        // HistoryWindowAndServerClockFallback shows: end 888.9 there gives the window 788..888.
        s.server_now = [this](korvid::Connection*) { return server_now; };
        s.ping = [this](korvid::Connection*) {
            ++pings;
            return ping_alive;
        };
        // The fixed 5000.25 is what PublicationOrderAndFields expects to find as the published
        // fresh_time.
        s.wall_clock = [this] { return wall; };
        s.reads = fake.reads();
        return s;
    }

    // Running mode over tags with the window [end - duration, end].
    void run_live(const std::vector<int>& tags, int duration, std::int64_t end) {
        set_rows(tags);
        table_data_global.timeInfo.running_mode = 1;
        table_data_global.timeInfo.duration_sec = duration;
        server_now = end;
        feed->set_runtime_mode();
        feed->timer->stop();  // the tests tick by hand
    }

    FakeDb fake;
    // Optional so a test can set std::nullopt and take the local-clock fallback.
    std::optional<std::int64_t> server_now = 1000;
    double wall = 5000.25;
    // False by default, so a liveness check after an error finds the connection dead unless a test
    // sets it.
    bool ping_alive = false;
    bool connect_throws = false;
    bool connect_null = false;
    // Counted on the pool thread, read on the GUI thread.
    std::atomic<int> connects{0};
    std::atomic<int> pings{0};
    // Held by pointer so a test can replace the feed with one built from other seams, or destroy
    // it mid-test and time how long that takes.
    std::unique_ptr<DispDataTimer> feed;
};

// ---------------------------------------------------------------- parameters

TEST_F(FeedTest, SampleUnitBoundsAndDistinctAddress) {
    // The pairs pin the unit bounds: up to 43210 s stays "sec", 43211 becomes "min", 2592010 is
    // still "min" and 2592011 becomes "hour".
    const std::vector<std::pair<int, const char*>> cases = {
        {300, "sec"}, {43200, "sec"}, {43210, "sec"}, {43211, "min"}, {2592000, "min"},
        {2592010, "min"}, {2592011, "hour"}, {31536000, "hour"}};
    for (const auto& [dur, unit] : cases) {
        table_data_global.timeInfo.duration_sec = dur;
        feed->change_reader();
        EXPECT_EQ(feed->sample_unit, QString(unit)) << dur;
    }
    // Rows 7, -1, 7, 3 give the address {3, 7}: the duplicate and the -1 are dropped and the rest
    // come out in ascending order.
    set_rows({7, -1, 7, 3});
    feed->change_reader();
    EXPECT_EQ(feed->address, (std::vector<int>{3, 7}));
}

// Mode 2 copies endtime into end_timestamp, an unknown mode 3 leaves the previous 12345 alone even
// though endtime changed, and mode 1 sets -1, the value later tests use for a window that ends at
// the server's current time.
TEST_F(FeedTest, ChangeReaderFollowsMode) {
    auto& ti = table_data_global.timeInfo;
    ti.running_mode = 2;
    ti.endtime = 12345;
    feed->change_reader();
    EXPECT_EQ(feed->end_timestamp, 12345);
    ti.running_mode = 3;  // unknown: left as it is
    ti.endtime = 99;
    feed->change_reader();
    EXPECT_EQ(feed->end_timestamp, 12345);
    ti.running_mode = 1;
    feed->change_reader();
    EXPECT_EQ(feed->end_timestamp, -1);
}

// ---------------------------------------------------------------- strategy

TEST_F(FeedTest, StrategyTable) {
    // One row of the strategy table: the cached times, the requested window and the strategy name
    // expected back.
    struct Case {
        TimeVec cache;
        std::int64_t start, end;
        const char* expected;
    };
    // A one-second cache from 100 to 400, the base for most rows below.
    const TimeVec c100 = range(100, 400);
    // Against 100..400: 101..401 is right_extend, 50..350 left_extend, 150..396 a subset, and one
    // second later, 150..397, already right_extend. 395..700 extends right but 396..700 reloads; a
    // window reaching past both ends, or one that only touches or misses the cache, also reloads.
    // The short caches range(1, 1) to range(1, 4) reload whatever the window, while range(1, 5)
    // with the window 1..1 is a subset, and an empty cache always reloads.
    const std::vector<Case> cases = {
        {c100, 101, 401, "right_extend"}, {c100, 100, 400, "reload_all"}, {c100, 150, 396, "subset"},
        {c100, 100, 396, "subset"},       {c100, 150, 397, "right_extend"}, {c100, 50, 350, "left_extend"},
        {c100, 50, 396, "reload_all"},    {c100, 50, 500, "reload_all"},    {c100, 400, 700, "reload_all"},
        {c100, 396, 700, "reload_all"},   {c100, 395, 700, "right_extend"}, {c100, 50, 100, "reload_all"},
        {c100, 0, 50, "reload_all"},      {range(0, 600, 60), 30, 90, "subset"},
        {range(1, 1), 0, 5, "reload_all"}, {range(1, 2), 1, 2, "reload_all"}, {range(1, 3), 1, 2, "reload_all"},
        {range(1, 4), 1, 2, "reload_all"}, {range(1, 5), 1, 1, "subset"},   {{}, 1, 2, "reload_all"}};
    set_rows({5, 7});
    feed->change_reader();
    for (const auto& c : cases) {
        // set_cache also records the tag set the cache was read for, which the strategy compares
        // before it looks at the window.
        set_cache(c.cache, {5, 7});
        EXPECT_EQ(feed->_need_reload_all(c.start, c.end), QString(c.expected))
            << c.start << ".." << c.end << " over " << c.cache.size() << " entries";
    }
    // The tag set and the unit decide before the window does; order does not.
    set_cache(c100, {7, 5});
    // Same tags in another order: still a subset.
    EXPECT_EQ(feed->_need_reload_all(150, 396), "subset");
    set_cache(c100, {5, 9});
    // A different tag set forces reload_all even though the window fits.
    EXPECT_EQ(feed->_need_reload_all(150, 396), "reload_all");
    set_cache(c100, {5, 7}, "min");
    // A cache in another unit forces reload_all too.
    EXPECT_EQ(feed->_need_reload_all(150, 396), "reload_all");
}

// ---------------------------------------------------------------- merges

// Each window through the whole road: tick, strategy, read, merge, publish.
TEST_F(FeedTest, MergesGiveNoGapAndNoRepeat) {
    // One merge case: the window, a label, the span the fake should see read, and the times that
    // must be published.
    struct Case {
        std::int64_t start, end;
        const char* kind;
        std::int64_t read_from, read_to;  // -1: no read
        TimeVec expected;
    };
    // With the cache at 100..400, right extensions read from 396, so the new rows overlap the old
    // tail and no second is lost or doubled. The left extension 50..350 reads only 50..100 and
    // joins it to the cache. The reload reads the whole 50..396, and both subsets read nothing.
    const std::vector<Case> cases = {
        {101, 401, "right", 396, 401, range(101, 401)}, {150, 397, "right", 396, 397, range(150, 397)},
        {395, 700, "right", 396, 700, range(395, 700)}, {50, 350, "left", 50, 100, range(50, 350)},
        {50, 396, "reload", 50, 396, range(50, 396)},   {150, 396, "subset", -1, -1, range(150, 396)},
        {150, 250, "subset", -1, -1, range(150, 250)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        // Each case gets clean globals and a new feed so earlier reads and publications cannot
        // change the call count or the published window.
        reset_shared_state();
        make_feed();
        // The duration is end minus start, so the history window set here is exactly start..end.
        set_history({5, 7}, c.end, static_cast<int>(c.end - c.start));
        feed->change_reader();
        set_cache(range(100, 400), {5, 7});
        // Counted before the tick, so a subset case can show it added no read at all.
        const auto before = fake.calls().size();
        QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
        feed->start_worker_thread();
        ASSERT_TRUE(wait_count(graph, 1));
        const auto calls = fake.calls();
        if (c.read_from < 0) {
            EXPECT_EQ(calls.size(), before);
        } else {
            ASSERT_EQ(calls.size(), before + 1);
            EXPECT_EQ(calls.back().start, c.read_from);
            EXPECT_EQ(calls.back().end, c.read_to);
            EXPECT_EQ(calls.back().tags, (std::vector<int>{5, 7}));
        }
        expect_window(c.expected);
    }
}

// The window 30..90 over a cache of 0, 60, ..., 600 publishes {60, 120}: 0 falls before the start,
// 60 is inside, and 120, the first time after the end, is kept as well.
TEST_F(FeedTest, SubsetKeepsFirstTimeAfterEndAndPublishesAtOnce) {
    set_history({5}, 90, 60);
    feed->change_reader();
    set_cache(range(0, 600, 60), {5});
    QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
    QSignalSpy current(feed.get(), &DispDataTimer::current_data_ready_signal);
    feed->start_worker_thread();
    EXPECT_EQ(graph.count(), 1);  // no query: published inside the call
    EXPECT_EQ(current.count(), 1);
    expect_window({60, 120});
    EXPECT_TRUE(fake.calls().empty());
}

// The cache has three columns, but the piece was read for two tags; both merges log the mismatch
// and publish the piece alone instead of joining columns that do not line up.
TEST_F(FeedTest, ColumnMismatchFallsBackToThePiece) {
    LogCapture log;
    set_rows({1, 2});
    feed->change_reader();
    set_cache(range(100, 400), {1, 2, 3});
    const auto piece = grid_block({1, 2}, 396, 401);
    feed->_append_right(101, 401, std::make_shared<const TimeVec>(piece.times),
                        std::make_shared<const FloatMatrix>(piece.values));
    EXPECT_TRUE(has_line(log.lines(), "warning|Column mismatch in _append_right: old=3, new=2, fallback to reload_all"));
    // The published times are only the piece's 396..401, not the cache joined with it.
    EXPECT_EQ(*graph_data_global.time_array, range(396, 401));
    EXPECT_EQ(graph_data_global.data_array->cols(), 2u);

    // The cache is set again because the right merge above replaced the shared arrays with the
    // piece.
    set_cache(range(100, 400), {1, 2, 3});
    feed->_append_left(50, 350, std::make_shared<const TimeVec>(piece.times),
                       std::make_shared<const FloatMatrix>(piece.values));
    EXPECT_TRUE(has_line(log.lines(), "warning|Column mismatch in _append_left: old=3, new=2, fallback to reload_all"));
}

// An unknown strategy name logs an error, clears the live flag, publishes nothing and reads
// nothing.
TEST_F(FeedTest, InvalidStrategyLogsAndDoesNothing) {
    LogCapture log;
    set_rows({1});
    feed->change_reader();
    QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
    feed->_current_live = true;
    feed->_handle_reload_type("sideways", 0, 10);
    EXPECT_TRUE(has_line(log.lines(), "error|Invalid data state: sideways"));
    EXPECT_FALSE(feed->_current_live);
    EXPECT_EQ(graph.count(), 0);
    EXPECT_TRUE(fake.calls().empty());
}

// ---------------------------------------------------------------- publication

TEST_F(FeedTest, PublicationOrderAndFields) {
    // Tags 5 and 7, window 700..1000; the first tick's read and publication follow.
    run_live({5, 7}, 300, 1000);
    std::vector<std::string> order;
    double fresh_seen = 0;
    double current_seen = 0;
    // The lambdas record the order in which the two signals arrive and take a snapshot of the
    // shared state at the moment the graph signal fires.
    QObject::connect(feed.get(), &DispDataTimer::graph_data_ready_signal, [&] {
        order.push_back("graph");
        fresh_seen = graph_data_global.fresh_time;
        current_seen = table_data_global.tableData[0].Current;  // already in place
    });
    QObject::connect(feed.get(), &DispDataTimer::current_data_ready_signal, [&] { order.push_back("current"); });
    QSignalSpy current(feed.get(), &DispDataTimer::current_data_ready_signal);
    // Waiting for the current signal is enough, since it is expected to come after the graph
    // signal.
    ASSERT_TRUE(wait_count(current, 1));
    EXPECT_EQ(order, (std::vector<std::string>{"graph", "current"}));
    EXPECT_EQ(fresh_seen, 5000.25);
    // The first row is tag 5, and its current value must be the fake's value for tag 5 at 1000,
    // the newest time in the window.
    EXPECT_EQ(current_seen, fake_value(5, 1000));
    // Each tag maps to its column in the published matrix, in address order.
    EXPECT_EQ(graph_data_global.address, (std::map<int, int>{{5, 0}, {7, 1}}));
    EXPECT_EQ(graph_data_global.sample_unit, "sec");
    // In running mode the published endtime and currenttime follow the server clock, 1000 here.
    EXPECT_EQ(table_data_global.timeInfo.endtime, 1000);
    EXPECT_EQ(table_data_global.timeInfo.currenttime, 1000.0);
    expect_window(range(700, 1000));
}

TEST_F(FeedTest, CurrentValuesFromLiveTail) {
    set_rows({5, 7, 9, -1, 5, 11});
    feed->change_reader();  // address 5, 7, 9, 11
    TimeVec t = range(10, 14);
    FloatMatrix m(t.size(), 4, 1.5f);
    m.at(4, 0) = 2.5f;     // tag 5: newest sample
    m.at(3, 1) = 3.5f;     // tag 7: newest two are NaN -> 3.5
    m.at(4, 1) = kNaN32;
    for (std::size_t r = 0; r < t.size(); ++r) m.at(r, 2) = kNaN32;  // tag 9: no sample at all
    graph_data_global.time_array = std::make_shared<const TimeVec>(t);
    graph_data_global.data_array = std::make_shared<const FloatMatrix>(std::move(m));
    // Marking the update as live is what makes the feed fill in current values; the flag is then
    // expected to be cleared.
    feed->_current_live = true;
    feed->_notify_data_ready();
    const auto& rows = table_data_global.tableData;
    EXPECT_EQ(rows[0].Current, 2.5);
    EXPECT_EQ(rows[1].Current, 3.5);  // newest sample NaN: the one before it
    EXPECT_TRUE(std::isnan(rows[2].Current));
    EXPECT_TRUE(std::isnan(rows[3].Current));  // empty row
    EXPECT_EQ(rows[4].Current, 2.5);           // same tag as row 0
    // Tag 11's column was never changed, so its newest value is the 1.5 fill.
    EXPECT_EQ(rows[5].Current, 1.5);
    // currenttime takes the newest published time, the 14 at the end of range(10, 14).
    EXPECT_EQ(table_data_global.timeInfo.currenttime, 14.0);
    EXPECT_FALSE(feed->_current_live);

    // Any other update clears every current value; currenttime stays.
    feed->_notify_data_ready();
    for (const auto& r : rows) EXPECT_TRUE(std::isnan(r.Current));
    EXPECT_EQ(table_data_global.timeInfo.currenttime, 14.0);
}

// Which strategies mark their result as live: right extensions always, left extensions never, and
// reload_all only when end_timestamp is -1.
TEST_F(FeedTest, LiveFlagPerStrategy) {
    struct Case {
        const char* mode;
        std::int64_t end_timestamp;
        bool live;
    };
    const std::vector<Case> cases = {{"right_extend", 401, true},   {"right_extend", -1, true},
                                     {"left_extend", -1, false},    {"left_extend", 350, false},
                                     {"reload_all", -1, true},      {"reload_all", 350, false},
                                     {"subset", -1, false}};
    set_rows({1});
    feed->change_reader();
    for (const auto& c : cases) {
        set_cache(range(100, 400), {1});
        feed->end_timestamp = c.end_timestamp;
        const bool right = std::string(c.mode) == "right_extend";
        const bool left = std::string(c.mode) == "left_extend";
        // Windows over the cache 100..400: left uses 50..350, right uses 101..401, and reload_all
        // and subset use 150..300.
        feed->_handle_reload_type(c.mode, left ? 50 : right ? 101 : 150, left ? 350 : right ? 401 : 300);
        // The subset row is not checked here.
        if (std::string(c.mode) != "subset") {
            EXPECT_EQ(feed->_current_live, c.live) << c.mode << c.end_timestamp;
        }
        // Waiting for the pool and then running the queued events delivers each case's result, so
        // the next case starts with no task in flight.
        feed->thread_pool->waitForDone();
        QCoreApplication::processEvents();
        ASSERT_FALSE(feed->_in_flight);
    }
}

// ---------------------------------------------------------------- timer and modes

TEST_F(FeedTest, ModesDriveTheTimer) {
    set_rows({1});
    // A refresh rate of 3 s is expected to become a 3000 ms interval.
    table_data_global.timeInfo.fresh_rate = 3;
    feed->set_runtime_mode();
    EXPECT_TRUE(feed->timer->isActive());
    EXPECT_EQ(feed->timer->interval(), 3000);
    EXPECT_EQ(feed->timer->timerType(), Qt::PreciseTimer);  // never a tick early
    EXPECT_TRUE(fake.wait_held(1));  // one tick at once
    // History mode stops the timer but leaves end_timestamp at the -1 that running mode set.
    feed->set_history_mode();
    EXPECT_FALSE(feed->timer->isActive());
    EXPECT_EQ(feed->end_timestamp, -1);  // parameters untouched

    feed->set_runtime_mode();
    // A history read from running mode also stops the timer.
    feed->read_history_data();
    EXPECT_FALSE(feed->timer->isActive());

    // With the unknown mode 3, editing the tags does not restart the timer.
    table_data_global.timeInfo.running_mode = 3;
    feed->edit_addr_tags();
    EXPECT_FALSE(feed->timer->isActive());
}

TEST_F(FeedTest, TimerTicksReadTheMovingWindow) {
    // After the first tick publishes 700..1000, the clock moves to 1001 and a zero-interval start
    // makes the next tick run as soon as the event loop does.
    run_live({1}, 300, 1000);
    QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
    ASSERT_TRUE(wait_count(graph, 1));
    server_now = 1001;
    feed->timer->start(0);  // tick as soon as the loop runs
    ASSERT_TRUE(wait_count(graph, 2));
    feed->timer->stop();
    const auto calls = fake.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[1].start, 996);  // right extension from the fifth-last time
    EXPECT_EQ(calls[1].end, 1001);
}

// With no rows there are no tags: the tick makes no read, sends no signal and leaves the published
// times empty.
TEST_F(FeedTest, NoTagsNoQueryNoSignal) {
    QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
    feed->set_runtime_mode();
    feed->read_history_data();
    QCoreApplication::processEvents();
    EXPECT_EQ(graph.count(), 0);
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_TRUE(graph_data_global.time_array->empty());
}

TEST_F(FeedTest, HistoryWindowAndServerClockFallback) {
    LogCapture log;
    // End 777 with duration 100 gives the window 677..777; the server clock is ignored in history
    // mode.
    set_history({1}, 777, 100);
    server_now = 5;  // not used in history mode
    feed->read_history_data();
    ASSERT_TRUE(fake.wait_held());
    EXPECT_EQ(fake.calls().back().start, 677);
    EXPECT_EQ(fake.calls().back().end, 777);

    feed->change_reader();
    // With end_timestamp -1 and no server time, the wall clock's 888.9 becomes the end 888 and the
    // start 788.
    feed->end_timestamp = -1;
    server_now = std::nullopt;
    wall = 888.9;
    EXPECT_EQ(feed->_get_time_range(std::nullopt), (std::pair<std::int64_t, std::int64_t>{788, 888}));
    EXPECT_TRUE(has_line(log.lines(), "warning|Failed to get server time, fallback to local time"));
}

// The constructor's attempt returns null, so the feed starts without a connection. The first
// running-mode tick logs the loss and makes a second attempt. A throwing third attempt is
// swallowed and leaves the connection null; the fourth succeeds, and that same tick goes on to
// read.
TEST_F(FeedTest, TickWithoutConnectionTriesToConnect) {
    LogCapture log;
    connect_null = true;
    connects = 0;
    make_feed();
    EXPECT_EQ(feed->tsdb_conn, nullptr);
    EXPECT_EQ(connects.load(), 1);
    set_rows({1});
    feed->set_runtime_mode();
    feed->timer->stop();
    EXPECT_TRUE(has_line(log.lines(), "warning|DispDataTimer connection lost, trying to reconnect..."));
    ASSERT_TRUE(settle(*feed));
    // The tick that tried to connect got null and made no read.
    EXPECT_EQ(connects.load(), 2);
    EXPECT_TRUE(fake.calls().empty());
    connect_null = false;
    connect_throws = true;
    feed->start_worker_thread();  // an error is swallowed too
    ASSERT_TRUE(settle(*feed));
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(feed->tsdb_conn, nullptr);
    connect_throws = false;
    feed->start_worker_thread();
    EXPECT_TRUE(fake.wait_held(1));  // connected, and the same tick read on
    EXPECT_NE(feed->tsdb_conn, nullptr);
    // Four attempts in all: the constructor's and one for each of the three ticks.
    EXPECT_EQ(connects.load(), 4);
}

// Connection attempts run off the GUI thread: the event loop goes on while
// one hangs, ticks meanwhile are skipped, and the tick that began it goes on
// once it has a connection.
TEST_F(FeedTest, ConnectionAttemptDoesNotHoldTheEventLoop) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    FeedSeams s = seams();
    // The attempt blocks on the future until the test releases it, holding the connection attempt
    // open on the pool thread.
    s.connect = [this, released](const korvid::ConnSettings&, const std::atomic<bool>&) -> korvid::ConnectionPtr {
        ++connects;
        released.wait();
        return std::make_shared<korvid::Connection>(nullptr, true);
    };
    connects = 0;
    feed = std::make_unique<DispDataTimer>(s);
    EXPECT_TRUE(feed->opening());
    QSignalSpy opened(feed.get(), &DispDataTimer::connection_opened_signal);
    set_history({1}, 500, 100);
    // Asked for while the attempt is out; the read with end 500 is expected only after the attempt
    // has ended.
    feed->read_history_data();  // skipped while the attempt is out, made afterwards
    bool loop_ran = false;
    // The single shot only runs if the event loop keeps turning during qWait while the attempt is
    // blocked.
    QTimer::singleShot(0, [&] { loop_ran = true; });
    QTest::qWait(50);
    EXPECT_TRUE(loop_ran);
    EXPECT_TRUE(feed->_busy());
    // Only the constructor's attempt was made; the skipped read did not start another.
    EXPECT_EQ(connects.load(), 1);
    EXPECT_TRUE(fake.calls().empty());
    release.set_value();
    ASSERT_TRUE(wait_count(opened, 1));
    EXPECT_FALSE(feed->opening());
    EXPECT_NE(feed->tsdb_conn, nullptr);
    ASSERT_TRUE(fake.wait_held(1));
    EXPECT_EQ(fake.calls().back().end, 500);
    // Still one attempt: the read after opening used the new connection.
    EXPECT_EQ(connects.load(), 1);
}

// Closing stops a connection attempt at once and starts no further work.
TEST_F(FeedTest, CleanupStopsAConnectionAttempt) {
    FeedSeams s = seams();
    std::atomic<bool> saw_stop{false};
    // The attempt polls the stop flag every 5 ms and throws once cleanup sets it, the way a real
    // attempt would end when stopped.
    s.connect = [&saw_stop](const korvid::ConnSettings&, const std::atomic<bool>& stop) -> korvid::ConnectionPtr {
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        saw_stop = true;
        throw korvid::Error("connection attempt stopped");
    };
    feed = std::make_unique<DispDataTimer>(s);
    QTest::qWait(20);
    QElapsedTimer took;
    took.start();
    feed->cleanup();
    // cleanup has to return well within a second because the attempt heeds the stop flag.
    EXPECT_LT(took.elapsed(), 1000);
    EXPECT_TRUE(saw_stop);
    // No pool thread is still running once cleanup returns.
    EXPECT_FALSE(feed->thread_pool->activeThreadCount());
    set_rows({1});
    feed->read_history_data();  // a closed feed reads nothing
    QTest::qWait(20);
    EXPECT_TRUE(fake.calls().empty());
}

// After cleanup() nothing starts and nothing is published: not a history
// read inside the cache (which needs no query), not one outside it, not the
// timer of running mode.
TEST_F(FeedTest, NothingStartsOrPublishesAfterCleanup) {
    // The first read caches and publishes 400..500; after cleanup no request may change the count
    // of reads, the count of signals or the published times.
    set_history({1}, 500, 100);
    feed->read_history_data();
    QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
    QSignalSpy current(feed.get(), &DispDataTimer::current_data_ready_signal);
    ASSERT_TRUE(wait_count(graph, 1));
    ASSERT_TRUE(settle(*feed));
    const std::size_t reads = fake.calls().size();
    feed->cleanup();

    // End 490 with duration 50 is 440..490, inside the cached 400..500, which would be published
    // without a query.
    set_history({1}, 490, 50);  // inside the cache
    feed->read_history_data();
    // 800..900 lies outside the cache and would need a read.
    set_history({1}, 900, 100);  // outside it
    feed->read_history_data();
    feed->edit_addr_tags();
    table_data_global.timeInfo.running_mode = 1;
    feed->set_runtime_mode();
    feed->edit_addr_tags();
    feed->start_worker_thread();
    QTest::qWait(50);
    EXPECT_FALSE(feed->timer->isActive());
    EXPECT_FALSE(feed->_busy());
    EXPECT_EQ(fake.calls().size(), reads);
    EXPECT_EQ(graph.count(), 1);
    EXPECT_EQ(current.count(), 1);
    EXPECT_EQ(*graph_data_global.time_array, range(400, 500));
}

// cleanup() and the destructor wait a bounded time even when the work on the
// pool thread heeds neither the stop flag nor a shut-down socket; that work
// then ends on its own and reaches nothing.
TEST_F(FeedTest, CleanupAndDestructionWaitABoundedTimeWhateverThePoolThreadDoes) {
    LogCapture log;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> ended{false};
    FeedSeams s = seams();
    // This attempt ignores the stop flag and stays blocked for up to 20 s unless the test releases
    // it.
    s.connect = [released, &ended](const korvid::ConnSettings&, const std::atomic<bool>&) -> korvid::ConnectionPtr {
        released.wait_for(std::chrono::seconds(20));
        ended = true;
        return std::make_shared<korvid::Connection>(nullptr, true);
    };
    feed = std::make_unique<DispDataTimer>(s);
    QTest::qWait(20);
    QElapsedTimer took;
    took.start();
    feed->cleanup();
    // cleanup may wait at most the two bounded waits, plus 500 ms of slack for the test machine.
    EXPECT_LT(took.elapsed(), (kCleanupWait + kAbortWait).count() + 500);
    took.restart();
    feed.reset();
    // The destructor does not wait again after cleanup has already given up on the pool thread.
    EXPECT_LT(took.elapsed(), 100);
    // The logged 4000 ms is the limit that cleanup reported after it stopped waiting.
    EXPECT_TRUE(has_line(log.lines(), "warning|DispDataTimer: background work still running after 4000 ms, left to "
                                      "end on its own"));
    release.set_value();
    // Polls for up to 2 s until the released attempt returns on its own.
    for (int waited = 0; !ended && waited < 2000; waited += 5) QTest::qWait(5);
    EXPECT_TRUE(ended);
    QTest::qWait(50);  // a result posted to the gone feed would be delivered here
}

// ---------------------------------------------------------------- one task in flight

// The pool goes idle before the finished task's result is handled: a tick in
// that gap must not dispatch a second task.
TEST_F(FeedTest, TickInTheGapBeforeTheResultIsHandledDoesNotDispatch) {
    // The gate holds the first tick's read inside the fake until it is opened.
    fake.close_gate();
    run_live({1}, 300, 1000);
    ASSERT_TRUE(fake.wait_held(1));
    fake.open_gate();
    // After the pool is idle, the finished task's result is still a queued event, because nothing
    // has processed events yet.
    feed->thread_pool->waitForDone();
    ASSERT_EQ(feed->thread_pool->activeThreadCount(), 0);
    ASSERT_TRUE(graph_data_global.time_array->empty());  // result still queued
    server_now = 1001;
    // Both a direct tick and the tick from restarting running mode fall in that gap; neither may
    // start a task, as the next two checks show.
    feed->start_worker_thread();
    feed->set_runtime_mode();
    feed->timer->stop();
    EXPECT_EQ(feed->thread_pool->activeThreadCount(), 0);  // not even the clock read
    EXPECT_EQ(fake.calls().size(), 1u);
    QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
    // Processing events delivers the held result, 700..1000, and only after that does a tick
    // dispatch the second read.
    ASSERT_TRUE(wait_count(graph, 1));
    expect_window(range(700, 1000));
    feed->start_worker_thread();
    EXPECT_TRUE(fake.wait_held(2));
}

TEST_F(FeedTest, StaleResultIsDiscardedAndReloaded) {
    LogCapture log;
    run_live({5, 7}, 300, 1000);
    QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
    ASSERT_TRUE(wait_count(graph, 1));
    // The second tick's right extension for tags 5 and 7 is held in the fake while the tags change
    // to 5 and 9.
    fake.close_gate();
    server_now = 1001;
    feed->start_worker_thread();  // a right extension for 5 and 7, held
    ASSERT_TRUE(fake.wait_held(2));
    set_rows({5, 9});
    feed->edit_addr_tags();  // skipped: a task is out
    feed->timer->stop();
    EXPECT_EQ(fake.calls().size(), 2u);
    server_now = 1002;
    fake.open_gate();
    // When the held result arrives its tags no longer match, so it is dropped and a reload_all
    // runs with the clock at 1002, giving the window 702..1002 for tags 5 and 9.
    ASSERT_TRUE(wait_count(graph, 2));
    EXPECT_TRUE(has_line(log.lines(), "warning|Tags changed while query was in flight, discarding stale data and "
                                      "re-dispatching reload_all"));
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].tags, (std::vector<int>{5, 9}));
    EXPECT_EQ(calls[2].start, 702);
    EXPECT_EQ(calls[2].end, 1002);
    EXPECT_EQ(graph_data_global.address, (std::map<int, int>{{5, 0}, {9, 1}}));
    expect_window(range(702, 1002));
}

TEST_F(FeedTest, AllTagsRemovedWhileInFlightPublishesEmptyReload) {
    run_live({5}, 300, 1000);
    fake.close_gate();
    ASSERT_TRUE(fake.wait_held());
    // Every row is cleared while the first read is held; the next dispatch reads with an empty tag
    // list and publishes no columns and no address.
    set_rows({});
    feed->edit_addr_tags();
    feed->timer->stop();
    fake.open_gate();
    QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
    ASSERT_TRUE(wait_count(graph, 1));
    EXPECT_EQ(fake.calls().back().tags, std::vector<int>{});
    EXPECT_TRUE(graph_data_global.address.empty());
    EXPECT_EQ(graph_data_global.data_array->cols(), 0u);
}

// A period change while a raw extension is out: its rows are published as
// one-second data and the next tick reloads in minutes; they are never joined.
TEST_F(FeedTest, ResultKeepsTheUnitItWasReadWith) {
    run_live({1}, 300, 1000);
    QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
    ASSERT_TRUE(wait_count(graph, 1));
    fake.close_gate();
    server_now = 1001;
    feed->start_worker_thread();
    ASSERT_TRUE(fake.wait_held(2));
    // A duration of 86400 s is past the 43210 s bound, so the unit becomes "min" while the
    // one-second extension is still held.
    table_data_global.timeInfo.duration_sec = 86400;
    feed->set_runtime_mode();  // tick skipped; unit now "min"
    feed->timer->stop();
    EXPECT_EQ(feed->sample_unit, "min");
    fake.open_gate();
    ASSERT_TRUE(wait_count(graph, 2));
    // The held result is still published as "sec" with the window 701..1001, not joined with
    // minute data.
    EXPECT_EQ(graph_data_global.sample_unit, "sec");
    expect_window(range(701, 1001));
    server_now = 86400 * 3;
    // With the cache in seconds and the unit now "min", the window 172800..259200 must be a full
    // reload, which the next tick reads from the minute table.
    EXPECT_EQ(feed->_need_reload_all(86400 * 2, 86400 * 3), "reload_all");
    feed->start_worker_thread();
    ASSERT_TRUE(wait_count(graph, 3));
    EXPECT_EQ(fake.calls().back().table, "tsdata_minutely");
    EXPECT_EQ(graph_data_global.sample_unit, "min");
}

// A history read asked for while a query runs is carried out afterwards.
TEST_F(FeedTest, SkippedHistoryReadRunsOnceTheResultIsHandled) {
    // The first read, 400..500, is held; two more reads are asked for while it is out.
    set_history({1}, 500, 100);
    auto& ti = table_data_global.timeInfo;
    fake.close_gate();
    feed->read_history_data();
    ASSERT_TRUE(fake.wait_held());
    ti.endtime = 5000;
    feed->read_history_data();
    ti.endtime = 9000;
    feed->read_history_data();  // only the latest counts
    EXPECT_EQ(fake.calls().size(), 1u);
    fake.open_gate();
    QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
    // After the held result is published, only the last request runs: a second read ending at
    // 9000, published as 8900..9000.
    ASSERT_TRUE(wait_count(graph, 2));
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].end, 9000);
    expect_window(range(8900, 9000));
    QCoreApplication::processEvents();
    // No third read follows; the earlier request with end 5000 was dropped.
    EXPECT_EQ(fake.calls().size(), 2u);
}

// ---------------------------------------------------------------- errors

TEST_F(FeedTest, ErrorsCheckTheConnectionOnFirstAndEveryTenth) {
    // Error handling is tested in history mode (mode 2), so the reconnect's follow-up tick reads
    // once and leaves the timer off.
    LogCapture log;
    set_rows({1});
    table_data_global.timeInfo.running_mode = 2;
    feed->change_reader();
    ping_alive = true;
    // The first error pings; the connection is alive, so there is no reconnect and only the
    // warning is logged.
    feed->_handle_data_error("x1");
    ASSERT_TRUE(settle(*feed));
    EXPECT_EQ(pings.load(), 1);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning|Data error detected: x1"}));
    ping_alive = false;
    // Errors 2 to 10 neither ping nor reconnect.
    for (int i = 2; i <= 10; ++i) feed->_handle_data_error("x");
    EXPECT_EQ(pings.load(), 1);
    EXPECT_EQ(connects.load(), 1);
    log.clear();
    QSignalSpy graph(feed.get(), &DispDataTimer::graph_data_ready_signal);
    // The eleventh error pings again; this time the ping fails, so the feed reconnects, making the
    // second connect call.
    feed->_handle_data_error("x11");
    ASSERT_TRUE(settle(*feed));
    EXPECT_EQ(pings.load(), 2);
    EXPECT_EQ(connects.load(), 2);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning|Data error detected: x11",
                                                     "info|Attempting to reconnect to database...",
                                                     "info|Reconnected to database successfully."}));
    EXPECT_TRUE(fake.wait_held(1));  // one tick for the history window
    EXPECT_FALSE(feed->timer->isActive());
    // The counter keeps counting every error and is not reset by the successful reconnect.
    EXPECT_EQ(feed->data_error_count, 11);
}

TEST_F(FeedTest, ReconnectionWithoutConnectionOrWithFailure) {
    LogCapture log;
    // The feed starts without a connection, and the reconnect it then makes throws.
    connect_null = true;
    make_feed();
    connect_null = false;
    connect_throws = true;
    feed->_handle_data_error("lost");
    ASSERT_TRUE(settle(*feed));
    // Without a connection there is nothing to ping, so the handler goes straight to reconnecting,
    // and the thrown message is logged as the failure.
    EXPECT_EQ(pings.load(), 0);  // no connection: no ping, no close
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning|Data error detected: lost",
                                                     "info|Attempting to reconnect to database...",
                                                     "error|Reconnection failed: refused"}));
    EXPECT_EQ(feed->tsdb_conn, nullptr);
}

TEST_F(FeedTest, FailedQueryReachesTheErrorHandler) {
    LogCapture log;
    ping_alive = true;
    // Every read in the fake now fails with "boom".
    fake.fail = true;
    run_live({1}, 300, 1000);
    // Polls for up to 10 s, in 50 ms steps, for the first error to be counted.
    for (int i = 0; i < 200 && feed->data_error_count == 0; ++i) QTest::qWait(50);
    ASSERT_EQ(feed->data_error_count, 1);
    const auto lines = log.lines();
    EXPECT_TRUE(has_line(lines, "error|Error in WorkTask: boom"));
    EXPECT_TRUE(has_line(lines, "warning|Data error detected: boom"));
    // A failed query publishes nothing.
    EXPECT_TRUE(graph_data_global.time_array->empty());
    // The error ended the query's turn: the next tick dispatches again.
    ASSERT_TRUE(settle(*feed));  // the liveness check
    fake.fail = false;
    feed->start_worker_thread();
    EXPECT_TRUE(fake.wait_held(2));
}

// ---------------------------------------------------------------- query task

TEST_F(FeedTest, TaskChoosesTheReadByUnit) {
    // The task is run directly on the test thread with a connection made for it.
    auto conn = std::make_shared<korvid::Connection>(nullptr, true);
    // The first field of each time reaches the read divided by one million: 100'000'000 arrives as
    // 100 and 200'000'000 as 200.
    const korvid::AwareDateTime s{100'000'000, 0}, e{200'000'000, 0};
    struct Case {
        const char* unit;
        const char* table;
        const char* column;
    };
    // "sec" reads with an empty table and column, while "min" and "hour" read avg_value from their
    // own tables; the tag order 4, 2 is passed through unchanged.
    for (const Case& u : {Case{"sec", "", ""}, Case{"min", "tsdata_minutely", "avg_value"},
                          Case{"hour", "tsdata_hourly", "avg_value"}}) {
        WorkTask task(conn, {4, 2}, s, e, u.unit, std::make_shared<ConnLock>(), fake.reads());
        QSignalSpy ready(task.signals_.get(), &WorkerSignals::data_ready);
        task.run();
        ASSERT_EQ(ready.count(), 1);
        const auto c = fake.calls().back();
        EXPECT_EQ(c.table, u.table);
        EXPECT_EQ(c.column, u.column);
        EXPECT_EQ(c.tags, (std::vector<int>{4, 2}));
        EXPECT_EQ(c.start, 100);
        EXPECT_EQ(c.end, 200);
    }
}

// An end equal to or before the start, 100 s or 50 s against a start of 100 s, must emit an empty
// result without querying or taking the connection lock.
TEST_F(FeedTest, TaskEmptyWindowRunsNoQueryAndTakesNoLock) {
    auto conn = std::make_shared<korvid::Connection>(nullptr, true);
    auto lock = std::make_shared<ConnLock>();
    // Another thread holds the connection lock throughout: a task that tried
    // to take it would not finish until the holder lets go.
    struct Holder {
        // The constructor returns only once the thread holds the lock; the destructor lets it go
        // and joins the thread.
        explicit Holder(ConnLock& m) : t([this, &m] {
            std::lock_guard g(m);
            held.set_value();
            release.get_future().wait();
        }) {
            held.get_future().wait();
        }
        ~Holder() {
            release.set_value();
            t.join();
        }
        std::promise<void> held, release;
        std::thread t;
    };
    // Held in an optional so the lock can be released early if a task blocks on it.
    std::optional<Holder> holder(std::in_place, *lock);
    for (std::int64_t end_us : {100'000'000LL, 50'000'000LL}) {
        WorkTask task(conn, {1}, {100'000'000, 0}, {end_us, 0}, "sec", lock, fake.reads());
        QSignalSpy ready(task.signals_.get(), &WorkerSignals::data_ready);
        auto ran = std::async(std::launch::async, [&] { task.run(); });
        // Ten seconds is the limit for a task that should never wait on the lock.
        const bool finished = ran.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!finished) holder.reset();  // let it finish, then fail
        ran.wait();
        ASSERT_TRUE(finished);
        ASSERT_EQ(ready.count(), 1);
        // The first argument is the shared times and the second the shared matrix; both are empty.
        EXPECT_TRUE(ready[0][0].value<SharedTimes>()->empty());
        EXPECT_EQ(ready[0][1].value<SharedMatrix>()->size(), 0u);
    }
    EXPECT_TRUE(fake.calls().empty());
}

// A failed read emits one data_error and no data_ready, and logs exactly one line that carries the
// same message the signal sends.
TEST_F(FeedTest, TaskFailureLogsOnceThenReportsTheBareMessage) {
    LogCapture log;
    fake.fail = true;
    // The task here gets a null lock.
    auto conn = std::make_shared<korvid::Connection>(nullptr, true);  // rollback fails: closed
    // "day" is not one of the units the other tests use; only the count of signals and log lines
    // is checked for it, not the message.
    for (const char* unit : {"sec", "day"}) {
        log.clear();
        WorkTask task(conn, {1}, {0, 0}, {1'000'000, 0}, unit, nullptr, fake.reads());
        QSignalSpy ready(task.signals_.get(), &WorkerSignals::data_ready);
        QSignalSpy error(task.signals_.get(), &WorkerSignals::data_error);
        task.run();
        EXPECT_EQ(ready.count(), 0);
        ASSERT_EQ(error.count(), 1);
        const std::string msg = error[0][0].toString().toStdString();
        EXPECT_EQ(log.lines(), std::vector<std::string>{"error|Error in WorkTask: " + msg});
        if (std::string(unit) == "sec") {
            EXPECT_EQ(msg, "boom");
        }
    }
}

TEST_F(FeedTest, ServerClockWithoutConnectionIsAbsent) {
    LogCapture log;
    // Both a null connection and one built as (nullptr, true) give no server time, and neither
    // case logs anything.
    EXPECT_EQ(_fetch_server_now(nullptr), std::nullopt);
    korvid::Connection closed(nullptr, true);
    EXPECT_EQ(_fetch_server_now(&closed), std::nullopt);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
