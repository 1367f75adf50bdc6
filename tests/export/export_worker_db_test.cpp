// The export worker against a real PostgreSQL: exact seeded samples through
// the worker's own connection (ranges, sampling steps, progress, rows, carry
// across windows, quality filter), a connection that cannot be opened, and
// waits on a server that does not answer (Cancel, the read limit).
#include "export_fixture.h"
#include "logcapture.h"
#include "silent_server.h"
#include "testdb.h"
#include "tsdbcfg.h"

#include <plotara/sharedState.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

using namespace plotara;
using namespace plotara::test;

namespace {

constexpr std::int64_t T0 = 1753200000;  // 2025-07-23 00:00:00 +08:00

class ExportDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        PLOTARA_REQUIRE_DB(db);
        const std::string t0 = std::to_string(T0);
        // Tag 1: good samples every 10 s from T0 + 5, valued by their offset;
        //        one bad-quality sample at T0 + 3596.
        // Tag 2: one good sample at T0 + 3600 (7.25), a bad one at T0 + 3700.
        // Tag 3: a sample before the range only.
        db->exec("INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) "
                 "SELECT to_timestamp(" + t0 + " + s), 1, s, 192 FROM generate_series(5, 4 * 3600, 10) AS s;"
                 "INSERT INTO tsdata VALUES (to_timestamp(" + t0 + " + 3596), 1, -1, 0),"
                 "(to_timestamp(" + t0 + " + 3600), 2, 7.25, 192),"
                 "(to_timestamp(" + t0 + " + 3700), 2, 999, 0),"
                 "(to_timestamp(" + t0 + " - 10), 3, 55, 192);");
        use_settings(db->settings(false));
    }
    void TearDown() override { TSDBConn::tsdb_cfg.clear(); }

    QString path() const { return dir.filePath(QStringLiteral("export.csv")); }

    std::unique_ptr<TestDb> db;
    QTemporaryDir dir;
};

TEST_F(ExportDbTest, RangesGiveWindowsProgressAndExactRows) {
    struct Case {
        std::int64_t from, to, sampling;
        std::vector<int> progress;
        std::size_t rows;
        std::vector<std::string> some_rows;  // must occur in the file
    };
    const Case cases[] = {
        {0, 7200, 1, {100, 100}, 7201,
         {"2025-07-23 00:00:04,0.0,0.0,0.0,0.0", "2025-07-23 00:00:05,5.0,0.0,0.0,5.0",
          "2025-07-23 00:59:59,3595.0,0.0,0.0,3595.0", "2025-07-23 01:00:00,3595.0,7.25,0.0,3595.0",
          "2025-07-23 02:00:00,7195.0,7.25,0.0,7195.0"}},
        {0, 3 * 3600, 60, {50, 100, 100}, 181,
         {"2025-07-23 01:00:00,3595.0,7.25,0.0,3595.0", "2025-07-23 01:02:00,3715.0,7.25,0.0,3715.0",
          // Second window: tag 2 carries its value from the first.
          "2025-07-23 02:00:00,7195.0,7.25,0.0,7195.0", "2025-07-23 03:00:00,10795.0,7.25,0.0,10795.0"}},
        {30, 3 * 3600, 3600, {50, 100, 100}, 3,
         {"2025-07-23 01:00:00,3595.0,7.25,0.0,3595.0", "2025-07-23 03:00:00,10795.0,7.25,0.0,10795.0"}},
    };
    for (const Case& c : cases) {
        export_info j;
        j.dbid_list = {1, 2, 3, 1};
        j.tag_list = QStringList{QStringLiteral("FT01"), QStringLiteral("PT02"), QStringLiteral("X"),
                                 QStringLiteral("FT01")};
        j.start_time_stamp = T0 + c.from;
        j.end_time_stamp = T0 + c.to;
        j.sampling_time = c.sampling;
        j.file_name = path();
        WorkerThread w(j);
        ProgressLog progress(w);
        LogCapture logs;
        run_to_end(w);

        EXPECT_EQ(progress.values(), c.progress) << c.sampling;
        EXPECT_TRUE(logs.lines().empty());
        const auto lines = csv_lines(read_file(path()));
        ASSERT_EQ(lines.size(), 1 + c.rows) << c.sampling;
        EXPECT_EQ(lines[0], "TimeStamp,FT01,PT02,X,FT01");
        for (const std::string& row : c.some_rows)
            EXPECT_NE(std::find(lines.begin(), lines.end(), row), lines.end()) << row;
        EXPECT_TRUE(std::is_sorted(lines.begin() + 1, lines.end()));
    }
}

TEST_F(ExportDbTest, ConnectionFailureLeavesTheHeaderAndOneErrorLine) {
    korvid::ConnSettings s = db->settings(false);
    s.dbname = "tsdb_no_such_database_for_export";
    use_settings(s);
    export_info j;
    j.dbid_list = {1};
    j.tag_list = QStringList{QStringLiteral("FT01")};
    j.start_time_stamp = T0;
    j.end_time_stamp = T0 + 60;
    j.file_name = path();
    WorkerThread w(j);
    ProgressLog progress(w);
    LogCapture logs;
    run_to_end(w);

    EXPECT_EQ(progress.values(), (std::vector<int>{0}));
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("error|导出错误: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("tsdb_no_such_database_for_export"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find(s.password.empty() ? "\x01" : s.password), std::string::npos) << "no password";
    EXPECT_EQ(csv_lines(read_file(path())), (std::vector<std::string>{"TimeStamp,FT01"}));
}

// Waits on a server that does not answer end in time: Cancel ends a
// connection attempt or a read in progress at once and the worker ends
// quietly; a read nobody cancels is given up at its limit and fails the run.
TEST_F(ExportDbTest, WaitsOnTheServerEndOnCancelOrAtTheReadLimit) {
    plotara::test::SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    auto blocker = korvid::get_conn(db->settings(false));
    blocker->execute("LOCK TABLE tsdata IN ACCESS EXCLUSIVE MODE");  // as maintenance would
    auto observer = korvid::get_conn(db->settings(true));
    const auto reading = [&] {
        return observer
                   ->execute("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'plotara' "
                             "AND wait_event_type = 'Lock' AND datname = current_database()")
                   .get_int64(0, 0) > 0;
    };
    struct Case {
        const char* what;
        bool silent_server;  // else the read waits on the lock
        bool cancel;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"Cancel while connecting", true, true, {}},
        {"Cancel while reading", false, true, {}},
        {"read limit", false, false, {"error|导出错误: no answer from the server in time"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_settings(db->settings(false));
        if (c.silent_server) TSDBConn::tsdb_cfg[QStringLiteral("port")] = silent.port();
        export_info j;
        j.dbid_list = {1, 2};
        j.tag_list = QStringList{QStringLiteral("FT01"), QStringLiteral("PT02")};
        j.start_time_stamp = T0;
        j.end_time_stamp = T0 + 3 * 3600;
        j.file_name = path();
        ExportSeams seams;
        seams.read_limit = std::chrono::milliseconds(1000);
        WorkerThread w(j, seams);
        ProgressLog progress(w);
        LogCapture logs;
        w.start();
        if (c.silent_server) {
            QThread::msleep(300);
        } else {
            for (int waited = 0; !reading() && waited < 10000; waited += 10) QThread::msleep(10);
            ASSERT_TRUE(reading());
        }
        QElapsedTimer took;
        took.start();
        if (c.cancel) w.stop();
        ASSERT_TRUE(w.wait(5000));
        EXPECT_LT(took.elapsed(), c.cancel ? 500 : 1500);
        EXPECT_EQ(logs.lines(), c.logged);
        EXPECT_EQ(progress.values(), (std::vector<int>{0}));
        EXPECT_EQ(csv_lines(read_file(path())), (std::vector<std::string>{"TimeStamp,FT01,PT02"}));
    }
    // The backends left waiting on the lock see their clients gone once it
    // goes.
    blocker->rollback();
    const auto others = [&] {
        return observer
            ->execute("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'plotara' "
                      "AND datname = current_database() AND pid NOT IN ($1, $2)",
                      korvid::Params().int32(observer->backend_pid()).int32(blocker->backend_pid()))
            .get_int64(0, 0);
    };
    for (int waited = 0; others() > 0 && waited < 10000; waited += 10) QThread::msleep(10);
    EXPECT_EQ(others(), 0) << "every worker's connection is gone";
}

}  // namespace
