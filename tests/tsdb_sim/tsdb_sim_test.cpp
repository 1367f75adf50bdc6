// Runs the built tsdb-sim against the test server and checks what it leaves
// in the database.

#include "testdb.h"

#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using plotara::test::TestDb;

// 2026-01-01 00:00:58 UTC: history ends two seconds before a minute closes.
constexpr long long kEnd = 1767225658;
// The raw window of --raw-hours 6 starts on the whole hour before kEnd - 6 h.
constexpr long long kRawFrom = 1767225658 - 6 * 3600 - (1767225658 - 6 * 3600) % 3600;
// Eight active tags; the seed runs also ask for two deleted ones, so tag_info ends up with ten
// rows.
constexpr int kTags = 8;

// What one finished run of tsdb-sim leaves behind: its exit code and everything it wrote to stdout
// and stderr combined.
struct Outcome {
    int status = -1;  // exit code, or -1 when killed
    std::string output;
};

// Runs TSDB_SIM_EXE as a forked child whose stdout and stderr both go to one mkstemp file, so the
// output can be read back in order after the process ends.
class Child {
public:
    explicit Child(const std::vector<std::string>& args) {
        char tmpl[] = "/tmp/tsdb-sim-test.XXXXXX";
        const int fd = mkstemp(tmpl);
        out_ = tmpl;
        // The child points descriptors 1 and 2 at the temporary file before execv. If exec fails
        // it leaves with _exit(127), so the forked copy of the test never runs gtest code.
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(TSDB_SIM_EXE));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(TSDB_SIM_EXE, argv.data());
            _exit(127);
        }
        // The parent does not need its own copy of the descriptor. The file stays reachable by the
        // name in out_ until the destructor unlinks it.
        close(fd);
    }
    // If a test gives up before wait(), for example on an ASSERT, this kills and reaps the child
    // so no process outlives the test. The output file is always removed.
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        unlink(out_.c_str());
    }
    void signal(int sig) { kill(pid_, sig); }
    // Blocks until the child exits and only then reads the file, so the output is complete. It can
    // be called once; a second waitpid on the reaped pid would not refill st.
    Outcome wait() {
        int st = 0;
        waitpid(pid_, &st, 0);
        reaped_ = true;
        Outcome r;
        // A run that ends on an uncaught signal reports -1. The live tests expect 0 after SIGTERM
        // or SIGINT, which requires the simulator to catch those signals and exit normally.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        std::ifstream in(out_);
        std::stringstream ss;
        ss << in.rdbuf();
        r.output = ss.str();
        return r;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string out_;
};

// Connection flags for any command. No password is passed here, and the last test expects a
// password given on the command line to be refused.
std::vector<std::string> conn_args(const TestDb& db, const std::string& dbname) {
    const auto s = db.settings();
    return {"--host", s.host, "--port", std::to_string(s.port), "--user", s.user, "--dbname", dbname};
}

// Builds the argument list as the command first, then connection flags, then extras. It runs the
// simulator to completion; the temporary Child is destroyed after wait() has read the output.
Outcome sim(const TestDb& db, const std::string& command, const std::string& dbname,
        const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{command};
    for (const auto& a : conn_args(db, dbname)) args.push_back(a);
    for (const auto& a : extra) args.push_back(a);
    return Child(args).wait();
}

// The same seed value with these sizes must reproduce identical data (see the determinism test).
// Passing 8 gives different data.
std::vector<std::string> seed_args(int seed = 7) {
    return {"--tags", std::to_string(kTags), "--deleted", "2", "--raw-hours", "6", "--minutely-days", "1",
            "--hourly-days", "3", "--daily-days", "5", "--end", std::to_string(kEnd), "--seed-random",
            std::to_string(seed)};
}

// First column of the first row as text ("" for NULL); throws on errors.
std::string scalar(const TestDb& db, const std::string& dbname, const std::string& sql) {
    // Opens a fresh connection for every query, so each check sees whatever the simulator has
    // committed by then.
    const auto s = db.settings();
    const std::string port = std::to_string(s.port);
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* vals[] = {s.host.c_str(), port.c_str(), s.user.c_str(), s.password.c_str(), dbname.c_str(), nullptr};
    PGconn* c = PQconnectdbParams(keys, vals, 0);
    std::string out, err;
    if (PQstatus(c) == CONNECTION_OK) {
        // Runs every query in UTC so that date_trunc buckets and epoch conversions fall on the
        // same boundaries as the epoch arithmetic in the tests.
        PQexec(c, "SET TimeZone = 'UTC'");
        PGresult* r = PQexec(c, sql.c_str());
        // A query that returns no rows yields "" without an error. libpq also returns "" for a
        // NULL field, so the two cases look the same.
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
        else if (PQresultStatus(r) != PGRES_TUPLES_OK) err = PQresultErrorMessage(r);
        PQclear(r);
    } else {
        err = PQerrorMessage(c);
    }
    PQfinish(c);
    if (!err.empty()) throw std::runtime_error(err + " in " + sql);
    return out;
}

// atoll gives 0 for "" (NULL or no row), so a missing value compares as zero rather than failing.
long long num(const std::string& s) { return std::atoll(s.c_str()); }

// Buckets of `table` in [from, to) that differ from the good-quality raw
// samples, plus raw buckets without an aggregate row.
std::string mismatches(const std::string& table, const std::string& unit, long long from, long long to) {
    // The string starts in the middle of a condition. Both uses below put "time_stamp >= " in
    // front of it, which gives [from, to) in epoch seconds.
    const std::string range = "to_timestamp(" + std::to_string(from) + ") AND time_stamp < to_timestamp(" +
                              std::to_string(to) + ")";
    // r rebuilds each bucket from raw rows with a non-NULL value and either a NULL quality or both
    // 192 bits set. The FULL JOIN counts buckets missing on either side, avg differing by more
    // than 1e-9, or any inexact max, min or first value. The result "0" means full agreement.
    return "WITH r AS (SELECT date_trunc('" + unit + "', time_stamp) AS b, tag_id, avg(value) AS a,"
           " max(value) AS mx, min(value) AS mn, (array_agg(value ORDER BY time_stamp))[1] AS f"
           " FROM tsdata WHERE value IS NOT NULL AND (value_quality IS NULL OR (value_quality & 192) = 192)"
           " AND time_stamp >= " + range + " GROUP BY 1, 2),"
           " a AS (SELECT * FROM " + table + " WHERE time_stamp >= " + range + ")"
           " SELECT count(*) FROM r FULL JOIN a ON a.tag_id = r.tag_id AND a.time_stamp = r.b"
           " WHERE a.tag_id IS NULL OR r.tag_id IS NULL OR abs(a.avg_value - r.a) > 1e-9"
           " OR a.max_value <> r.mx OR a.min_value <> r.mn OR a.first_value <> r.f";
}

// kRawFrom is 1767204000 and kEnd is 1767225658, so the raw window holds 21658 seconds.
TEST(TsdbSim, SeedsCatalogueHistoryAndAggregates) {
    std::unique_ptr<TestDb> db;
    PLOTARA_REQUIRE_DB(db);
    const Outcome r = sim(*db, "seed", db->name(), seed_args());
    ASSERT_EQ(r.status, 0) << r.output;
    const auto q = [&](const std::string& sql) { return scalar(*db, db->name(), sql); };

    // Catalogue: active and deleted tags, awkward names, jsonb descriptions.
    EXPECT_EQ(q("SELECT count(*) FROM tag_info WHERE NOT deleted"), std::to_string(kTags));
    // Each listed character must appear in at least one active tag name.
    EXPECT_EQ(q("SELECT count(*) FROM tag_info WHERE deleted"), "2");
    for (const char* ch : {" ", "|", "<", "&"}) {
        EXPECT_EQ(q(std::string("SELECT count(*) > 0 FROM tag_info WHERE NOT deleted AND strpos(tag_name, '") +
                    ch + "') > 0"),
                  "t")
            << "no active tag name with \"" << ch << "\"";
    }
    // Every description must carry a non-empty 'desc' and a 'unit' key.
    EXPECT_EQ(q("SELECT count(*) FROM tag_info WHERE coalesce(description->>'desc', '') = ''"
                " OR NOT description ? 'unit'"),
              "0");

    // Raw: every active tag, inside [R0, end), with gaps but not many.
    const long long seconds = kEnd - kRawFrom;
    const long long rows = num(q("SELECT count(*) FROM tsdata"));
    // At most 8 × 21658 = 173264 rows with gaps, and more than 155937 (90 %).
    EXPECT_LT(rows, kTags * seconds);
    EXPECT_GT(rows, kTags * seconds * 9 / 10);
    EXPECT_EQ(q("SELECT count(DISTINCT tag_id) FROM tsdata WHERE tag_id IN"
                " (SELECT tag_id FROM tag_info WHERE NOT deleted)"),
              std::to_string(kTags));
    // The history's end is exclusive: the last raw second is kEnd - 1, i.e. 1767225657.
    EXPECT_EQ(q("SELECT min(extract(epoch FROM time_stamp))::bigint >= " + std::to_string(kRawFrom) +
                " AND max(extract(epoch FROM time_stamp))::bigint = " + std::to_string(kEnd - 1) + " FROM tsdata"),
              "t");
    // Bad and uncertain codes, NULL values and NULL qualities all occur.
    EXPECT_NE(q("SELECT count(*) FROM tsdata WHERE (value_quality & 192) <> 192"), "0");
    EXPECT_NE(q("SELECT count(*) FROM tsdata WHERE value IS NULL"), "0");
    EXPECT_NE(q("SELECT count(*) FROM tsdata WHERE value_quality IS NULL"), "0");

    // Closed buckets inside the raw window agree with the raw samples; the
    // buckets still open at the end are not there yet.
    const long long minute_open = kEnd - kEnd % 60, hour_open = kEnd - kEnd % 3600;
    // kEnd % 60 and kEnd % 3600 are both 58, so minute_open and hour_open are both 1767225600. The
    // hourly check therefore covers only complete hours.
    EXPECT_EQ(q(mismatches("tsdata_minutely", "minute", kRawFrom, minute_open)), "0");
    EXPECT_EQ(q(mismatches("tsdata_hourly", "hour", kRawFrom, hour_open)), "0");
    // The last closed minute (1767225540) has rows. The open minute, which holds 58 seconds of raw
    // data, has none.
    EXPECT_NE(q("SELECT count(*) FROM tsdata_minutely WHERE time_stamp = to_timestamp(" +
                std::to_string(minute_open - 60) + ")"),
              "0");
    EXPECT_EQ(q("SELECT count(*) FROM tsdata_minutely WHERE time_stamp >= to_timestamp(" +
                std::to_string(minute_open) + ")"),
              "0");

    // Aggregate-only history reaches back as far as asked.
    EXPECT_EQ(q("SELECT extract(epoch FROM min(time_stamp))::bigint FROM tsdata_minutely"),
              std::to_string(kRawFrom - 86400));
    EXPECT_EQ(q("SELECT extract(epoch FROM min(time_stamp))::bigint FROM tsdata_hourly"),
              std::to_string(kRawFrom - 3 * 86400));
    // Daily history is cut at whole UTC days. kRawFrom - 5 days is 18:00, and truncating it gives
    // 1766707200.
    const long long day_from = (kRawFrom - 5 * 86400) - (kRawFrom - 5 * 86400) % 86400;
    EXPECT_EQ(q("SELECT extract(epoch FROM min(time_stamp))::bigint FROM tsdata_daily"), std::to_string(day_from));
    // Three days × 24 hours × 8 tags is 576 hourly rows before the raw window; more than 460.8 (80
    // %) must be present.
    EXPECT_EQ(q("SELECT count(*) > 3 * 24 * 8 * 0.8 FROM tsdata_hourly WHERE time_stamp < to_timestamp(" +
                std::to_string(kRawFrom) + ")"),
              "t");
}

// Two databases seeded alike must match row for row. A second seed without --replace must fail and
// change nothing; with --replace it must rewrite the data.
TEST(TsdbSim, SeedIsDeterministicAndRefusesToOverwrite) {
    std::unique_ptr<TestDb> a, b;
    PLOTARA_REQUIRE_DB(a);
    PLOTARA_REQUIRE_DB(b);
    ASSERT_EQ(sim(*a, "seed", a->name(), seed_args()).status, 0);
    ASSERT_EQ(sim(*b, "seed", b->name(), seed_args()).status, 0);
    // The digest is built from sorted text rows of tsdata and tsdata_minutely, so it does not
    // depend on row order.
    const std::string digest =
        "SELECT md5(string_agg(x, ';' ORDER BY x)) FROM (SELECT concat_ws(',', time_stamp, tag_id, value,"
        " value_quality) AS x FROM tsdata UNION ALL SELECT concat_ws(',', time_stamp, tag_id, first_value,"
        " avg_value, max_value, min_value) FROM tsdata_minutely) s";
    EXPECT_EQ(scalar(*a, a->name(), digest), scalar(*b, b->name(), digest));

    const Outcome again = sim(*a, "seed", a->name(), seed_args(8));
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("--replace"), std::string::npos) << again.output;
    EXPECT_EQ(scalar(*a, a->name(), digest), scalar(*b, b->name(), digest));

    std::vector<std::string> replace = seed_args(8);
    replace.push_back("--replace");
    ASSERT_EQ(sim(*a, "seed", a->name(), replace).status, 0);
    EXPECT_NE(scalar(*a, a->name(), digest), scalar(*b, b->name(), digest));
    // Still ten tags (8 + 2) after the replace, so the old catalogue was removed rather than added
    // to.
    EXPECT_EQ(scalar(*a, a->name(), "SELECT count(*) FROM tag_info"), std::to_string(kTags + 2));
}

// Waits until `sql` yields "t" or the deadline passes.
bool wait_for(const TestDb& db, const std::string& sql, std::chrono::seconds limit) {
    // Polls every 100 ms until the deadline. An SQL error in scalar propagates instead of counting
    // as "not yet".
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (scalar(db, db.name(), sql) == "t") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(TsdbSim, LiveAddsSamplesAndCompletesTheClosingMinute) {
    std::unique_ptr<TestDb> db;
    PLOTARA_REQUIRE_DB(db);
    ASSERT_EQ(sim(*db, "seed", db->name(), seed_args()).status, 0);
    // 1767225600: the minute the seed left open with 58 seconds in it.
    const long long minute = kEnd - kEnd % 60;
    const std::string minute_rows =
        "SELECT count(*) FROM tsdata_minutely WHERE time_stamp = to_timestamp(" + std::to_string(minute) + ")";
    ASSERT_EQ(scalar(*db, db->name(), minute_rows), "0");

    // The simulated clock starts where the history ends: the minute closes
    // two seconds in.
    std::vector<std::string> args{"live"};
    for (const auto& a : conn_args(*db, db->name())) args.push_back(a);
    for (const char* a : {"--seed-random", "7", "--clock-start"}) args.push_back(a);
    args.push_back(std::to_string(kEnd));
    // The child runs in the background while this thread polls the database.
    Child live(args);
    const bool closed = wait_for(*db, "SELECT (" + minute_rows + ") > 0", std::chrono::seconds(20));
    // The child is stopped before the assertion on closed, so its output can go into the failure
    // message.
    live.signal(SIGTERM);
    const Outcome r = live.wait();
    ASSERT_TRUE(closed) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;

    const auto q = [&](const std::string& sql) { return scalar(*db, db->name(), sql); };
    // The simulated clock starts at kEnd, so at least the seconds …658 and …659 must be written
    // before the minute closes.
    EXPECT_GE(num(q("SELECT count(DISTINCT time_stamp) FROM tsdata WHERE time_stamp >= to_timestamp(" +
                    std::to_string(kEnd) + ")")),
              2);
    // The completed bucket covers the seeded and the live part of the minute.
    EXPECT_EQ(q(mismatches("tsdata_minutely", "minute", kRawFrom, minute + 60)), "0");
    // One minutely row per tag that has at least one good sample in the minute, no more and no
    // fewer.
    EXPECT_EQ(q(minute_rows), q("SELECT count(DISTINCT tag_id) FROM tsdata WHERE time_stamp >= to_timestamp(" +
                                 std::to_string(minute) + ") AND time_stamp < to_timestamp(" +
                                 std::to_string(minute + 60) + ") AND value IS NOT NULL"
                                 " AND (value_quality IS NULL OR (value_quality & 192) = 192)"));
}

// The clock starts at hour + 2 h + 30 s = 1767232830, more than two hours after the history. That
// gap is too large to fill, so the open minute and hour can only be completed from the seeded
// samples.
TEST(TsdbSim, LiveCompletesBucketsLeftOpenByAnEarlierStop) {
    std::unique_ptr<TestDb> db;
    PLOTARA_REQUIRE_DB(db);
    ASSERT_EQ(sim(*db, "seed", db->name(), seed_args()).status, 0);
    const long long minute = kEnd - kEnd % 60, hour = kEnd - kEnd % 3600;

    std::vector<std::string> args{"live"};
    for (const auto& a : conn_args(*db, db->name())) args.push_back(a);
    args.push_back("--seed-random=7");
    args.push_back("--clock-start=" + std::to_string(hour + 2 * 3600 + 30));
    Child live(args);
    // kEnd + 3600 lies before the clock start, so any sample the feed writes satisfies this
    // condition.
    const bool fed = wait_for(*db, "SELECT count(*) > 0 FROM tsdata WHERE time_stamp >= to_timestamp(" +
                                       std::to_string(kEnd + 3600) + ")",
                              std::chrono::seconds(20));
    // SIGINT is expected to end the run as cleanly as SIGTERM: exit code 0.
    live.signal(SIGINT);
    const Outcome r = live.wait();
    ASSERT_TRUE(fed) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    const auto q = [&](const std::string& sql) { return scalar(*db, db->name(), sql); };
    // For this seed, minute and hour are both 1767225600. Each completed bucket must match the raw
    // rows inside it.
    EXPECT_EQ(q(mismatches("tsdata_minutely", "minute", minute, minute + 60)), "0");
    EXPECT_NE(q("SELECT count(*) FROM tsdata_minutely WHERE time_stamp = to_timestamp(" + std::to_string(minute) +
                ")"),
              "0");
    EXPECT_EQ(q(mismatches("tsdata_hourly", "hour", hour, hour + 3600)), "0");
    EXPECT_NE(q("SELECT count(*) FROM tsdata_hourly WHERE time_stamp = to_timestamp(" + std::to_string(hour) + ")"),
              "0");
}

// The search resumes one character after each match, so overlapping matches are counted too.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

TEST(TsdbSim, LiveReconnectsAfterItsSessionIsKilledAndLeavesNoGap) {
    std::unique_ptr<TestDb> db;
    PLOTARA_REQUIRE_DB(db);
    ASSERT_EQ(sim(*db, "seed", db->name(), seed_args()).status, 0);
    const auto q = [&](const std::string& sql) { return scalar(*db, db->name(), sql); };
    // SQL that is true once any sample at or after second t exists.
    const auto fed_from = [](long long t) {
        return "SELECT count(*) > 0 FROM tsdata WHERE time_stamp >= to_timestamp(" + std::to_string(t) + ")";
    };
    const long long minute = kEnd - kEnd % 60;

    // The simulated clock starts where the history ends, so the minute
    // closes around the outage.
    std::vector<std::string> args{"live"};
    for (const auto& a : conn_args(*db, db->name())) args.push_back(a);
    args.push_back("--seed-random=7");
    args.push_back("--clock-start=" + std::to_string(kEnd));
    Child live(args);
    const bool started = wait_for(*db, fed_from(kEnd), std::chrono::seconds(20));
    // What a server restart does to the feed's session.
    const std::string killed =
        started ? q("SELECT count(*) = 1 AND bool_and(pg_terminate_backend(pid)) FROM pg_stat_activity"
                    " WHERE datname = current_database() AND application_name = 'tsdb-sim'")
                : "";
    // The newest stored second right after the kill. Samples three seconds later prove the feed is
    // writing again.
    const long long cut = num(q("SELECT extract(epoch FROM max(time_stamp))::bigint FROM tsdata"));
    const bool back = started && wait_for(*db, fed_from(cut + 3), std::chrono::seconds(20));
    live.signal(SIGTERM);
    const Outcome r = live.wait();
    ASSERT_TRUE(started) << r.output;
    EXPECT_EQ(killed, "t");
    ASSERT_TRUE(back) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    // Each message must appear exactly once, so one outage leads to one reconnect and not a retry
    // loop.
    EXPECT_EQ(occurrences(r.output, "lost the connection"), 1u) << r.output;
    EXPECT_EQ(occurrences(r.output, "reconnected"), 1u) << r.output;

    // Every second from the end of the history on has its samples.
    EXPECT_EQ(q("SELECT count(DISTINCT time_stamp) = max(extract(epoch FROM time_stamp))::bigint - " +
                std::to_string(kEnd) + " + 1 FROM tsdata WHERE time_stamp >= to_timestamp(" + std::to_string(kEnd) +
                ")"),
              "t");
    EXPECT_NE(q("SELECT count(*) FROM tsdata_minutely WHERE time_stamp = to_timestamp(" + std::to_string(minute) +
                ")"),
              "0");
    EXPECT_EQ(q(mismatches("tsdata_minutely", "minute", kRawFrom, minute + 60)), "0");
}

// Where a start goes on when the last stored sample (kEnd - 1) lies `ago`
// seconds before the feed's clock: up to ten missing seconds are filled (a
// stop of up to ten seconds leaves no gap), more are left as a gap unless
// --fill-from names the second to fill from, as after a seed that took
// minutes.
TEST(TsdbSim, LiveFillsUpToTenMissingSecondsOrFromTheSecondAskedFor) {
    // ago is the distance from the last stored second to the clock start. first is the expected
    // earliest second at or after kEnd.
    struct Case {
        const char* name;
        long long ago;
        std::optional<long long> fill_from;
        long long first;  // first second written after the history
    };
    // last is kEnd - 1. With ago 10, the clock starts at last + 10, so kEnd … start − 1 is 9
    // missing seconds.
    const long long last = kEnd - 1;
    // With ago 12 there are 11 missing seconds: the feed leaves the gap and first is the clock
    // start. A --fill-from before kEnd starts at kEnd; one after the clock start falls back to the
    // clock start.
    const Case cases[] = {
        {"9 missing", 10, std::nullopt, kEnd},
        {"10 missing", 11, std::nullopt, kEnd},
        {"11 missing: a gap", 12, std::nullopt, last + 12},
        {"after a seed that took five minutes", 301, kEnd, kEnd},
        {"fill-from inside the gap", 301, kEnd + 200, kEnd + 200},
        {"fill-from before the last sample", 12, kEnd - 100, kEnd},
        {"fill-from after the clock start", 12, last + 20, last + 12},
    };
    // The db pointer is declared inside the loop, so each case seeds and checks its own database.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TestDb> db;
        PLOTARA_REQUIRE_DB(db);
        // A small seed: 4 tags, one raw hour, and no aggregate-only history.
        ASSERT_EQ(sim(*db, "seed", db->name(),
                      {"--tags", "4", "--deleted", "0", "--raw-hours", "1", "--minutely-days", "0", "--hourly-days",
                       "0", "--daily-days", "0", "--end", std::to_string(kEnd), "--seed-random", "7"})
                      .status,
                  0);
        const long long start = last + c.ago;
        std::vector<std::string> args{"live"};
        for (const auto& a : conn_args(*db, db->name())) args.push_back(a);
        args.push_back("--seed-random=7");
        args.push_back("--clock-start=" + std::to_string(start));
        if (c.fill_from) args.push_back("--fill-from=" + std::to_string(*c.fill_from));
        Child live(args);
        const bool fed = wait_for(*db, "SELECT count(*) > 0 FROM tsdata WHERE time_stamp >= to_timestamp(" +
                                           std::to_string(start) + ")",
                                  std::chrono::seconds(20));
        live.signal(SIGTERM);
        const Outcome r = live.wait();
        ASSERT_TRUE(fed) << r.output;
        EXPECT_EQ(r.status, 0) << r.output;

        const auto q = [&](const std::string& sql) { return scalar(*db, db->name(), sql); };
        const std::string after = " FROM tsdata WHERE time_stamp >= to_timestamp(" + std::to_string(kEnd) + ")";
        // In the "11 missing" case this is last + 12 = 1767225669.
        EXPECT_EQ(num(q("SELECT extract(epoch FROM min(time_stamp))::bigint" + after)), c.first) << r.output;
        EXPECT_EQ(q("SELECT count(DISTINCT time_stamp) = extract(epoch FROM max(time_stamp) - min(time_stamp)) + 1" +
                    after),
                  "t")
            << "a second missing after the first one written";
        // Every minute closed by the start agrees with its raw samples: the
        // seeded one finished with the filled seconds, none left in a gap.
        EXPECT_EQ(q(mismatches("tsdata_minutely", "minute", kEnd - kEnd % 60, start - start % 60)), "0");
    }
}

// Works on a second database named after the test one, which the test drops itself.
TEST(TsdbSim, CreateBuildsTheSchemaAndGuardsExistingDatabases) {
    std::unique_ptr<TestDb> db;
    PLOTARA_REQUIRE_DB(db);
    const std::string name = db->name() + "_created";
    // The guard is declared before any ASSERT so that an early return still drops the database.
    // Errors are swallowed because a destructor must not throw during cleanup.
    struct Drop {
        std::string name;
        ~Drop() {
            try {
                TestDb::exec_admin("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
            } catch (...) {
            }
        }
    } drop{name};

    const Outcome made = sim(*db, "create", name);
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(scalar(*db, name, "SELECT to_regclass('public.tsdata_daily') IS NOT NULL"), "t");
    ASSERT_EQ(sim(*db, "seed", name, {"--tags", "2", "--raw-hours", "1", "--minutely-days", "0", "--hourly-days",
                                      "0", "--daily-days", "0"})
                  .status,
              0);

    // A second create must refuse (exit 1, "already exists") and leave the seeded catalogue
    // untouched.
    const Outcome again = sim(*db, "create", name);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("already exists"), std::string::npos) << again.output;
    EXPECT_EQ(scalar(*db, name, "SELECT count(*) FROM tag_info"), "5");

    // --replace recreates the schema empty: no tags remain.
    const Outcome replaced = sim(*db, "create", name, {"--replace"});
    EXPECT_EQ(replaced.status, 0) << replaced.output;
    EXPECT_EQ(scalar(*db, name, "SELECT count(*) FROM tag_info"), "0");
}

TEST(TsdbSim, RefusesOtherDatabasesAndPasswordsOnTheCommandLine) {
    std::unique_ptr<TestDb> db;
    PLOTARA_REQUIRE_DB(db);
    // Each command must refuse the "postgres" database with exit 1 before doing any work.
    for (const char* command : {"create", "seed", "live"}) {
        const Outcome r = sim(*db, command, "postgres");
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_NE(r.output.find("must start with \"tsdb\""), std::string::npos) << r.output;
    }
    // --password is rejected with exit 2, and the value must not be echoed in any output.
    const Outcome pw = sim(*db, "seed", db->name(), {"--password", "secret"});
    EXPECT_EQ(pw.status, 2);
    EXPECT_EQ(pw.output.find("secret"), std::string::npos) << pw.output;
    // The test database's tag_info stays empty, so the refused run seeded nothing.
    EXPECT_EQ(scalar(*db, db->name(), "SELECT count(*) FROM tag_info"), "0");
}

}  // namespace
