// The chart data feed while its PostgreSQL server restarts: the window keeps
// answering and the curves come back. Restarts the test server, so it runs
// alone (see scripts/test: PLOTARA_TEST_PGDIR names the cluster).
#include "feed_fixture.h"
#include "logcapture.h"
#include "testdb.h"
#include "tsdbcfg.h"

#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

using namespace plotara;
using namespace plotara::test;

namespace {

// Stops and starts the server of the cluster in `dir` (the same port).
bool restart_server(const std::string& dir) {
    const std::string tool = std::string(std::getenv("PLOTARA_SOURCE_DIR")) + "/scripts/pg-sandbox";
    const std::string quiet = " >/dev/null 2>&1";
    return std::system((tool + " stop '" + dir + "'" + quiet).c_str()) == 0 &&
           std::system((tool + " start '" + dir + "'" + quiet).c_str()) == 0;
}

TEST(FeedRestart, CurvesComeBackAfterTheServerRestarts) {
    const char* dir = std::getenv("PLOTARA_TEST_PGDIR");
    if (!dir || !*dir) {
        if (in_ci()) FAIL() << "PLOTARA_TEST_PGDIR is not set";
        GTEST_SKIP() << "PLOTARA_TEST_PGDIR is not set: no cluster to restart";
    }
    std::unique_ptr<TestDb> db;
    PLOTARA_REQUIRE_DB(db);
    // Tags 1 and 2 over the last ten minutes and the next five, as the live
    // window reads them around the server's clock.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    db->exec("INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) "
             "SELECT to_timestamp(s), tag, tag * 100000 + s % 100000, 192 FROM generate_series(" +
             std::to_string(now - 600) + ", " + std::to_string(now + 300) + ") AS s, generate_series(1, 2) AS tag");
    use_settings(db->settings(false));
    reset_shared_state();
    LogCapture log;
    auto feed = std::make_unique<DispDataTimer>();
    ASSERT_TRUE(settle(*feed));
    set_rows({1, 2});
    table_data_global.timeInfo.running_mode = RUNNING_MODE;
    table_data_global.timeInfo.duration_sec = 300;
    QSignalSpy current(feed.get(), &DispDataTimer::current_data_ready_signal);
    feed->set_runtime_mode();
    ASSERT_TRUE(wait_count(current, 1));

    // The restart runs beside the event loop, as it would on another host.
    Heartbeat beat;
    QElapsedTimer waited;
    waited.start();
    std::atomic<bool> restarted{false};
    bool restart_ok = false;
    std::thread restarter([&] {
        restart_ok = restart_server(dir);
        restarted = true;
    });
    while (!restarted) QTest::qWait(20);
    restarter.join();
    ASSERT_TRUE(restart_ok);
    const auto up = static_cast<std::int64_t>(std::time(nullptr));
    // Back: a publication of a window that ends after the server was up again
    // (so read from it), with the newest value of tag 1 in it.
    bool back = false;
    while (!back && waited.elapsed() < 30000) {
        QTest::qWait(20);
        const TimeVec& t = *graph_data_global.time_array;
        back = !t.empty() && t.back() > up && table_data_global.tableData[0].Current == fake_value(1, t.back());
    }
    EXPECT_TRUE(back) << "no curve after the restart";
    std::printf("curves back %.1f s after the restart began\n", static_cast<double>(waited.elapsed()) / 1000.0);
    EXPECT_LT(beat.longest(), kLongestStallMs) << "ms without the event loop";
    feed->cleanup();
    feed.reset();
    TSDBConn::tsdb_cfg.clear();
    reset_shared_state();
}

}  // namespace
