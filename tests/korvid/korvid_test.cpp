/*
 * Tests the korvid database layer at two levels. The first tests need no server: AwareDateTime
 * text and ordering, align_time_range, and Params refusing NUL bytes. The KorvidDb tests take
 * their settings from a TestDb set up through PLOTARA_REQUIRE_DB and pass them to get_conn. The
 * Connection it returns is then driven through execute, stream, execute_within, ping, abort and
 * rollback, and through the read helpers fetch_aggregated_tsdata_raw, get_all_tags and
 * fetch_available_tsdbs. SilentRelay, SilentServer, silent_dns and SIGSTOP on the backend make the
 * server go quiet, so the tests can check that every wait ends within a bound and that a
 * connection given up reports is_open() false.
 */
#include "silent_dns.h"
#include "silent_relay.h"
#include "silent_server.h"
#include "testdb.h"

#include <korvid/korvid.h>

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>

using korvid::AwareDateTime;
using korvid::Column;
using korvid::Params;
using namespace std::chrono_literals;
using plotara::test::TestDb;

namespace {

// Builds an AwareDateTime from seconds since the epoch, rounding to whole microseconds with
// llround; 1.5 becomes 1500000 and -0.25 becomes -250000. offset_s is the UTC offset in seconds.
AwareDateTime at(double epoch_s, int offset_s = 0) {
    return {static_cast<std::int64_t>(std::llround(epoch_s * 1e6)), offset_s};
}

// The text is the instant shifted by the offset, with six fraction digits only when the fraction
// is non-zero. Negative instants count back across the epoch, so -0.25 s gives 23:59:59.750000 on
// the previous day.
TEST(AwareDateTimeText, Forms) {
    struct Case {
        double epoch;
        int offset;
        const char* text;
    } cases[] = {
        {0, 8 * 3600, "1970-01-01 08:00:00+08:00"},
        {1.5, 8 * 3600, "1970-01-01 08:00:01.500000+08:00"},
        {1709604930, 8 * 3600, "2024-03-05 10:15:30+08:00"},
        {-1, 0, "1969-12-31 23:59:59+00:00"},
        {-0.25, 0, "1969-12-31 23:59:59.750000+00:00"},
        {1719835200, -(3 * 3600 + 1800), "2024-07-01 08:30:00-03:30"},
        {951782400, 0, "2000-02-29 00:00:00+00:00"},
    };
    // The epoch goes into the failure message so that a failing row can be told apart from the
    // others.
    for (const auto& c : cases) EXPECT_EQ(at(c.epoch, c.offset).text(), c.text) << c.epoch;
    // Equality and ordering use the instant only: 10 s at +01:00 equals 10 s at -02:00 though
    // their texts differ.
    EXPECT_EQ(at(10, 3600), at(10, -7200)) << "compared by instant";
    EXPECT_LT(at(10, 3600), at(11, 7200));
}

// Each end is floored to the grid of multiples of step shifted by offset. With step 60 and offset
// 30 the grid is ..., 90, 150, ..., so 100 floors to 90 and 200 to 150. Negative times floor
// downward (-30 gives -60). The +01:00 offset of the inputs plays no part, since the results are
// epoch seconds.
TEST(AlignTimeRange, FloorsBothEndsToTheGrid) {
    struct Case {
        double start, end;
        int step, offset;
        std::int64_t s, e;
    } cases[] = {
        {120, 180, 60, 0, 120, 180},       // already aligned
        {130.7, 239.9, 60, 0, 120, 180},   // unaligned: the bucket holding start
        {130, 130, 60, 0, 120, 120},       // equal ends
        {-30, 30, 60, 0, -60, 0},          // before the epoch
        {7200 + 5, 3 * 3600 + 1, 3600, 0, 7200, 10800},
        {100, 200, 60, 30, 90, 150},
    };
    for (const auto& c : cases) {
        const auto [s, e] = korvid::align_time_range(at(c.start, 3600), at(c.end, 3600), c.step, c.offset);
        EXPECT_EQ(s, c.s) << c.start;
        EXPECT_EQ(e, c.e) << c.end;
    }
    // A zero step gives no grid, so the call throws korvid::Error.
    EXPECT_THROW(korvid::align_time_range(at(0), at(1), 0), korvid::Error);
}

TEST(Params, TextWithNulByteIsRefused) {
    using namespace std::string_literals;
    // The s suffix keeps each embedded NUL in the string's length. A NUL in the middle, alone or
    // at the end is refused, and the failed call binds nothing.
    for (const std::string& v : {"nul\0x"s, "\0"s, "end\0"s}) {
        Params p;
        EXPECT_THROW(p.text(v), korvid::Error) << v.size();
        EXPECT_EQ(p.count(), 0) << "nothing bound";
    }
    // An empty string holds no NUL and is bound; text() returns the Params, so two chained binds
    // give count 2.
    EXPECT_EQ(Params().text("").text("ok").count(), 2);
}

// A connection attempt with `s` that never gets an answer: with a connect
// timeout of 2 s it throws "timeout expired" after 2 s (and before
// `timeout_within`); with a stop flag set after 200 ms it throws before
// `stop_within`.
void expect_attempt_ends_on_timeout_or_stop(korvid::ConnSettings s, std::chrono::milliseconds timeout_within,
                                            std::chrono::milliseconds stop_within) {
    // A short timeout makes the silent peer cost about 2 s; timeout_within is the caller's upper
    // bound for that wait.
    s.connect_timeout = 2;
    auto t0 = std::chrono::steady_clock::now();
    try {
        korvid::get_conn(s);
        ADD_FAILURE() << "an attempt that gets no answer gave a connection";
    } catch (const korvid::Error& e) {
        EXPECT_STREQ(e.what(), "timeout expired");
    }
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, timeout_within);

    // A long timeout here ensures that the stop flag, not the timeout, ends the second attempt.
    s.connect_timeout = 30;
    std::atomic<bool> stop{false};
    // Sets the flag from another thread 200 ms in, while get_conn is blocked waiting.
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop = true;
    });
    t0 = std::chrono::steady_clock::now();
    // get_conn is given the flag's address and has to notice the flag while it waits.
    EXPECT_THROW(korvid::get_conn(s, &stop), korvid::Error);
    took = std::chrono::steady_clock::now() - t0;
    // The join comes after the time is taken, so joining does not add to took.
    stopper.join();
    EXPECT_LT(took, stop_within) << "heard within about 50 ms of the stop";
}

// Fixture for tests that need a live server; SetUp fills db through PLOTARA_REQUIRE_DB and the
// test owns it until it ends.
class KorvidDb : public ::testing::Test {
protected:
    void SetUp() override { PLOTARA_REQUIRE_DB(db); }
    std::unique_ptr<TestDb> db;
};

TEST_F(KorvidDb, ConnectFailuresThrowWithoutSecrets) {
    // With a wrong password the error text must name the password problem without repeating the
    // password.
    auto s = db->settings();
    s.password = "Secr3t-pw;x";
    try {
        korvid::get_conn(s);
        FAIL() << "wrong password accepted";
    } catch (const korvid::Error& e) {
        const std::string msg = e.what();
        EXPECT_EQ(msg.find("Secr3t"), std::string::npos) << msg;
        EXPECT_NE(msg.find("password"), std::string::npos) << msg;
    }
    // A dbname that looks like a connection string stays one database name.
    s = db->settings();
    // Spliced unquoted into a connection string, the trailing host= and password= would take
    // effect. The attempt must fail as one database name instead.
    s.dbname = db->name() + " host=192.0.2.1 password=x";
    EXPECT_THROW(korvid::get_conn(s), korvid::Error);

    s = db->settings();
    s.host = "127.0.0.1";
    s.port = 1;  // nothing listens there
    s.connect_timeout = 2;
    EXPECT_THROW(korvid::get_conn(s), korvid::Error);
}

TEST_F(KorvidDb, AutocommitDecidesWhetherReadsOpenATransaction) {
    // settings(false) turns autocommit off, so the first statement opens a transaction that stays
    // open until rollback.
    auto conn = korvid::get_conn(db->settings(false));
    EXPECT_FALSE(conn->autocommit());
    EXPECT_FALSE(conn->in_transaction());
    conn->execute("SELECT 1");
    EXPECT_TRUE(conn->in_transaction());
    conn->rollback();
    EXPECT_FALSE(conn->in_transaction());
    conn->rollback();  // idle: nothing to do

    // With autocommit on, each statement ends its own transaction.
    auto ac = korvid::get_conn(db->settings(true));
    ac->execute("SELECT 1");
    EXPECT_FALSE(ac->in_transaction());

    // A failed statement leaves an aborted transaction that rollback clears.
    EXPECT_THROW(conn->execute("SELECT * FROM no_such_table"), korvid::Error);
    // The aborted transaction still counts as in_transaction until it is rolled back.
    EXPECT_TRUE(conn->in_transaction());
    conn->rollback();
    EXPECT_EQ(conn->execute("SELECT 2").get_int32(0, 0), 2);
    conn->rollback();

    // close can be called twice; after it, is_open is false and execute throws.
    conn->close();
    conn->close();
    EXPECT_FALSE(conn->is_open());
    EXPECT_THROW(conn->execute("SELECT 1"), korvid::Error);
}

TEST_F(KorvidDb, ParametersAreBoundAndValuesDecodeInBothFormats) {
    auto conn = korvid::get_conn(db->settings());
    // If spliced into the SQL, this text would end the statement and drop the table. Bound as $1
    // it comes back unchanged, and the count at the end shows the table is still there.
    const std::string evil = "x'); DROP TABLE public.tsdata; --";
    const char* sql =
        "SELECT $1::text, cardinality($2::int[]), ($2::int[])[3], $3::timestamptz, $4::float8, $5::bool, "
        "NULL::float8, 5000000000::int8, 7::int2";
    // The same bound values serve both formats; $2 is {5,7,5}, so cardinality gives 3 and element
    // [3] gives 5.
    const auto params = Params().text(evil).int_array({5, 7, 5}).timestamptz(at(1.5, 8 * 3600)).float8(0.1).boolean(true);
    // Text and Binary results must decode to the same values.
    for (auto fmt : {korvid::Format::Text, korvid::Format::Binary}) {
        const auto r = conn->execute(sql, params, fmt);
        ASSERT_EQ(r.rows(), 1);
        EXPECT_EQ(r.get_text(0, 0), evil);
        EXPECT_EQ(r.get_int32(0, 1), 3);
        EXPECT_EQ(r.get_int32(0, 2), 5);
        EXPECT_EQ(r.get_double(0, 4), 0.1);
        EXPECT_TRUE(r.get_bool(0, 5));
        EXPECT_TRUE(r.is_null(0, 6));
        // get_double on a NULL gives NaN rather than throwing, while is_null reports the NULL.
        EXPECT_TRUE(std::isnan(r.get_double(0, 6)));
        EXPECT_EQ(r.get_int64(0, 7), 5000000000LL);
        // 5000000000 does not fit in int32, so get_int32 throws instead of truncating.
        EXPECT_THROW(r.get_int32(0, 7), korvid::Error);
        EXPECT_EQ(r.get_int64(0, 8), 7);
        // Checked in Binary format only: 1.5 s at +08:00 is 1500000 microseconds since the epoch,
        // whatever the offset.
        if (fmt == korvid::Format::Binary) {
            EXPECT_EQ(r.get_epoch_us(0, 3), 1500000);
        }
    }
    EXPECT_EQ(conn->execute("SELECT count(*) FROM public.tsdata").get_int64(0, 0), 0) << "table still there";
}

TEST_F(KorvidDb, PingTellsLiveFromDead) {
    auto conn = korvid::get_conn(db->settings(false));
    // ping answers true on a live connection and, with autocommit off, still opens no transaction.
    EXPECT_TRUE(korvid::ping(conn));
    EXPECT_FALSE(conn->in_transaction()) << "ping opens no transaction";
    EXPECT_THROW(conn->execute("SELECT 1/0"), korvid::Error);
    EXPECT_TRUE(korvid::ping(conn)) << "an aborted transaction is still a live connection";
    conn->rollback();

    auto killer = korvid::get_conn(db->settings());
    // A second connection ends conn's server session by its backend pid; ping must then report
    // false and execute must throw.
    killer->execute("SELECT pg_terminate_backend($1)", Params().int32(conn->backend_pid()));
    EXPECT_FALSE(korvid::ping(conn));
    EXPECT_THROW(conn->execute("SELECT 1"), korvid::Error);
    // ping accepts a null pointer and, below, a closed connection, and returns false for both.
    EXPECT_FALSE(korvid::ping(nullptr));
    conn->close();
    EXPECT_FALSE(korvid::ping(conn));
}

// abort() from another thread ends a statement that waits, at once; the
// connection is broken afterwards and still closes normally.
TEST_F(KorvidDb, AbortEndsAWaitingStatement) {
    auto conn = korvid::get_conn(db->settings(false));
    std::thread aborter([&] {
        std::this_thread::sleep_for(300ms);
        // Called from another thread while the main thread is blocked in execute; pg_sleep(30)
        // keeps the statement waiting at 300 ms.
        conn->abort();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(conn->execute("SELECT pg_sleep(30)"), korvid::Error);
    // Far below the 30 s sleep, so the wait ended because of abort.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    aborter.join();
    EXPECT_FALSE(korvid::ping(conn));
    conn->close();
    conn->abort();  // after close: nothing to do
}

// abort() ends only its own connection, also once libpq has closed that
// connection's socket and the process has handed the number to another one.
TEST_F(KorvidDb, AbortNeverReachesAnotherConnection) {
    auto a = korvid::get_conn(db->settings());
    // The socket number is taken before A's session is ended, so it can be compared with B's.
    const int a_socket = PQsocket(a->native());
    auto killer = korvid::get_conn(db->settings());
    killer->execute("SELECT pg_terminate_backend($1)", Params().int32(a->backend_pid()));
    // A notices the end of its session and libpq closes A's socket.
    EXPECT_THROW(a->execute("SELECT 1"), korvid::Error);
    // POSIX hands out the lowest free descriptor, so B normally receives A's old number; the next
    // line checks that this happened.
    auto b = korvid::get_conn(db->settings());
    EXPECT_EQ(PQsocket(b->native()), a_socket) << "the freed number went to B (the case that matters)";
    // A's abort must act on A's own state, not on the descriptor number it once held, or it would
    // cut B off.
    a->abort();
    EXPECT_EQ(b->execute("SELECT 7").get_int32(0, 0), 7) << "B is untouched";
    EXPECT_TRUE(korvid::ping(b));
}

// Every statement waits through one bounded path: the connection's answer
// limit, or a Deadline scope that also covers the ROLLBACK ending a read. A
// statement that is not answered in time costs the connection at once.
TEST_F(KorvidDb, EveryStatementWaitsABoundedTime) {
    // One minutely row at 60 s gives the healthy streamed read at the end exactly one row.
    db->exec("INSERT INTO tsdata_minutely (time_stamp, tag_id, avg_value) VALUES (to_timestamp(60), 1, 1)");
    // Per the through_relay field, connections through this relay find the server silent at the
    // ROLLBACK.
    plotara::test::SilentRelay relay(db->settings().host, db->settings().port, "ROLLBACK");
    ASSERT_GT(relay.port(), 0);
    struct Case {
        const char* what;
        bool through_relay;                       // the server falls silent at the ROLLBACK
        std::optional<std::chrono::milliseconds> answer_limit;
        std::optional<std::chrono::milliseconds> scope;
        std::function<void(korvid::Connection&)> statement;
    };
    // Both reads wait on the ACCESS EXCLUSIVE lock that holder takes below, so only the answer
    // limit can end them.
    const auto locked_read = [](korvid::Connection& c) { c.execute("SELECT count(*) FROM public.tsdata"); };
    const auto locked_stream = [](korvid::Connection& c) {
        korvid::fetch_aggregated_tsdata_raw(c, "tsdata_minutely", "avg_value", {1}, at(0), at(600));
    };
    // The SELECT is answered normally; only the rollback after it meets the silent relay.
    const auto answered_then_rollback = [](korvid::Connection& c) {
        EXPECT_EQ(c.execute("SELECT 1").get_int32(0, 0), 1);
        c.rollback();
    };
    // The last case has no answer limit; its 600 ms Deadline scope must cover both the SELECT and
    // the ROLLBACK, so the wait ends about 600 ms after the start.
    const Case cases[] = {
        {"a read waiting on a lock", false, 500ms, std::nullopt, locked_read},
        {"a streamed read waiting on a lock", false, 500ms, std::nullopt, locked_stream},
        {"the ROLLBACK after an answered read", true, 500ms, std::nullopt, answered_then_rollback},
        {"a scope over the read and its ROLLBACK", true, std::nullopt, 600ms, answered_then_rollback},
    };
    auto holder = korvid::get_conn(db->settings(false));
    // The locks stay held until holder->rollback() after all cases, so every locked read waits out
    // its full limit.
    holder->execute("LOCK TABLE public.tsdata, public.tsdata_minutely IN ACCESS EXCLUSIVE MODE");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = db->settings(false);
        if (c.through_relay) {
            s.host = "127.0.0.1";
            s.port = relay.port();
        }
        s.answer_limit = c.answer_limit;
        auto conn = korvid::get_conn(s);
        const auto t0 = std::chrono::steady_clock::now();
        try {
            // within is an optional, so a Deadline exists only for cases with a scope, and it ends
            // with the try block.
            std::optional<korvid::Connection::Deadline> within;
            if (c.scope) within.emplace(*conn, *c.scope);
            c.statement(*conn);
            ADD_FAILURE() << "answered";
        } catch (const korvid::Error& e) {
            // Every kind of timeout gives the same message.
            EXPECT_STREQ(e.what(), "no answer from the server in time");
        }
        const auto took = std::chrono::steady_clock::now() - t0;
        // No earlier than the 500 ms limit less some slack, and well before the lock or the silent
        // server would have let go.
        EXPECT_GE(took, 450ms);
        EXPECT_LT(took, 1500ms);
        // Giving up closes the connection, so any later execute throws.
        EXPECT_FALSE(conn->is_open()) << "given up";
        EXPECT_THROW(conn->execute("SELECT 1"), korvid::Error);
    }
    // Shows the relay did see a ROLLBACK, so the relay cases reached their silent phase.
    EXPECT_TRUE(relay.triggered());
    // Releases the locks so the healthy check below is not blocked.
    holder->rollback();

    // A healthy statement under a limit is answered as ever.
    auto s = db->settings(false);
    // A 5 s limit must not disturb statements that answer promptly.
    s.answer_limit = 5s;
    auto conn = korvid::get_conn(s);
    answered_then_rollback(*conn);
    EXPECT_EQ(korvid::fetch_aggregated_tsdata_raw(*conn, "tsdata_minutely", "avg_value", {1}, at(0), at(600)).size(),
              1u);
}

// Names are looked up under the attempt's deadline and stop flag: a name
// server that never answers costs the connect timeout at most, and a stop is
// heard at once.
TEST_F(KorvidDb, HostNameLookupCountsAgainstTheTimeoutAndTheStopFlag) {
    // A name reaches the server as well as its address does.
    for (const char* host : {"localhost", "127.0.0.1", "localhost,127.0.0.1"}) {
        // Each host form must connect: a name, a literal address, and a comma-separated list of
        // both.
        auto s = db->settings();
        s.host = host;
        EXPECT_EQ(korvid::get_conn(s)->execute("SELECT 3").get_int32(0, 0), 3) << host;
    }

    const plotara::test::SilentDns& dns = plotara::test::silent_dns();
    // Where the silent name server cannot be set up, the test is skipped with its reason.
    if (!dns.ready()) GTEST_SKIP() << dns.why();
    auto s = db->settings();
    s.host = plotara::test::SilentDns::name();
    // Nobody answers for this name. The 2 s timeout must hold within 2.5 s and the stop within 400
    // ms, so the lookup itself honours both.
    expect_attempt_ends_on_timeout_or_stop(s, 2500ms, 400ms);
}

TEST_F(KorvidDb, ConnectionAttemptToASilentServerEndsOnTimeoutOrStop) {
    plotara::test::SilentServer silent;
    // A port that is not positive means the silent server did not start, so the test stops here.
    ASSERT_GT(silent.port(), 0);
    auto s = db->settings();
    s.host = "127.0.0.1";
    s.port = silent.port();
    expect_attempt_ends_on_timeout_or_stop(s, 3s, 1s);
}

TEST_F(KorvidDb, StreamHandsOverTypedRows) {
    auto conn = korvid::get_conn(db->settings(false));
    const char* sql =
        "SELECT 7::int2, 70000::int4, 5000000000::int8, 1.5::float4, 0.1::float8, "
        "to_timestamp(2212142400.25), NULL::float8, s::int4 FROM generate_series(1, 3) AS s";
    // One Column per selected column, in order: int2, int4 and int8 read as Integer; float4,
    // float8 and the last int4 as Number; the timestamptz as Timestamp.
    const std::vector<Column> columns = {Column::Integer, Column::Integer, Column::Integer,   Column::Number,
                                         Column::Number,  Column::Timestamp, Column::Number, Column::Number};
    int rows = 0;
    // The callback runs once per row of generate_series(1, 3); rows counts the calls and equals s
    // in column 7.
    conn->stream(sql, {}, columns, [&](const korvid::Row& r) {
        ++rows;
        EXPECT_EQ(r.integer(0), 7);
        EXPECT_EQ(r.int32(1), 70000);
        EXPECT_EQ(r.integer(2), 5000000000LL);
        // int32 on the int8 column holding 5000000000 throws instead of truncating.
        EXPECT_THROW(r.int32(2), korvid::Error);
        EXPECT_EQ(r.number(3), 1.5);
        EXPECT_EQ(r.number(4), 0.1);
        // 2212142400.25 s becomes 2212142400250000 microseconds, so the quarter second is kept.
        EXPECT_EQ(r.epoch_us(5), 2212142400250000LL);  // 2040-02-06
        EXPECT_TRUE(r.is_null(6));
        EXPECT_FALSE(r.is_null(5));
        // Unlike Result::get_double, which returns NaN, Row::number throws on a NULL.
        EXPECT_THROW(r.number(6), korvid::Error) << "a NULL is no value";
        EXPECT_EQ(r.number(7), rows) << "integers widen to numbers";
        // Reading a column as a kind it was not declared as throws, and so does an index outside
        // 0..7.
        EXPECT_THROW(r.integer(3), korvid::Error);
        EXPECT_THROW(r.epoch_us(0), korvid::Error);
        EXPECT_THROW(r.integer(5), korvid::Error);
        EXPECT_THROW(r.integer(8), korvid::Error) << "no such column";
        EXPECT_THROW(r.is_null(-1), korvid::Error);
    });
    EXPECT_EQ(rows, 3);
    // Ends the transaction the stream opened, since autocommit is off.
    conn->rollback();

    // Types that do not fit are refused before any row is handed over.
    struct Case {
        const char* sql;
        std::vector<Column> columns;
    } refused[] = {
        {"SELECT 1.5::float8", {Column::Integer}},
        {"SELECT 1::int4, 2::int4", {Column::Integer}},
        {"SELECT 1::int4", {Column::Integer, Column::Integer}},
        {"SELECT 'x'::text", {Column::Number}},
        {"SELECT 1::numeric", {Column::Number}},
        {"SELECT now()", {Column::Integer}},
        {"SELECT 1::int8", {Column::Timestamp}},
    };
    for (const auto& c : refused) {
        int handed = 0;
        EXPECT_THROW(conn->stream(c.sql, {}, c.columns, [&](const korvid::Row&) { ++handed; }), korvid::Error)
            << c.sql;
        // The mismatch is found before the first row, so the callback never runs.
        EXPECT_EQ(handed, 0) << c.sql;
        // The rollback clears each failure's transaction before the next case.
        conn->rollback();
    }
    EXPECT_EQ(conn->execute("SELECT 3").get_int32(0, 0), 3) << "the connection is ready again";
}

TEST_F(KorvidDb, ExecuteWithinGivesUpAStatementThatTakesTooLong) {
    auto conn = korvid::get_conn(db->settings(false));
    // Binds parameters like execute and returns the result when it is answered within 5 s.
    const auto r = conn->execute_within(5s, "SELECT $1::int8", Params().int64(5000000000LL));
    EXPECT_EQ(r.get_int64(0, 0), 5000000000LL);
    EXPECT_TRUE(conn->in_transaction()) << "outside autocommit mode the read opens a transaction, as execute does";
    conn->rollback();
    // A statement error inside the limit is an ordinary error: the connection stays open and
    // rollback works.
    EXPECT_THROW(conn->execute_within(5s, "SELECT 1/0"), korvid::Error);
    conn->rollback();

    // A statement that outlasts the limit costs the connection, at once.
    const auto t0 = std::chrono::steady_clock::now();
    // pg_sleep(30) outlasts 200 ms; the call must return in under 1 s and leave the connection
    // closed.
    EXPECT_THROW(conn->execute_within(200ms, "SELECT pg_sleep(30)"), korvid::Error);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_FALSE(conn->is_open());
}

// Holds a backend with SIGSTOP; lets it go on when the test ends, however it ends.
struct StoppedBackend {
    // stopped records whether the signal went through; sending SIGSTOP needs permission over the
    // backend's process, so the tests assert it first.
    explicit StoppedBackend(int pid) : pid(pid) { stopped = ::kill(pid, SIGSTOP) == 0; }
    // SIGCONT is sent even when an assertion ends the test early, so the backend is never left
    // stopped.
    ~StoppedBackend() { ::kill(pid, SIGCONT); }
    int pid;
    bool stopped;
};

TEST_F(KorvidDb, ExecuteWithinGivesUpABackendThatDoesNotAnswer) {
    for (bool autocommit : {false, true}) {
        auto conn = korvid::get_conn(db->settings(autocommit));
        // The pid is read with a query and that read's transaction is rolled back before the
        // backend is stopped.
        const int pid = conn->execute("SELECT pg_backend_pid()").get_int32(0, 0);
        conn->rollback();
        StoppedBackend hold(pid);
        ASSERT_TRUE(hold.stopped) << "SIGSTOP to backend " << pid;
        const auto t0 = std::chrono::steady_clock::now();
        // A stopped backend cannot answer, so the 500 ms limit alone ends the wait.
        EXPECT_THROW(conn->execute_within(500ms, "SELECT 1"), korvid::Error);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_GE(took, 500ms);
        EXPECT_LT(took, 1s) << "bounded by the limit";
        EXPECT_FALSE(conn->is_open()) << "a server that answers neither is given up";
        // A second call on the given-up connection throws at once.
        EXPECT_THROW(conn->execute_within(500ms, "SELECT 1"), korvid::Error);
    }
}

TEST_F(KorvidDb, PingOfABackendThatDoesNotAnswerIsBounded) {
    auto conn = korvid::get_conn(db->settings(false));
    StoppedBackend hold(conn->backend_pid());
    ASSERT_TRUE(hold.stopped);
    const auto t0 = std::chrono::steady_clock::now();
    // ping takes its own timeout; against a stopped backend it returns false within 1 s and gives
    // the connection up.
    EXPECT_FALSE(korvid::ping(conn.get(), 300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_FALSE(conn->is_open()) << "given up";
}

TEST_F(KorvidDb, TcpConnectionsWatchForADeadPeer) {
    // Negative inputs leave a setting at its default, and the want_ fields are what getsockopt
    // must read back. The first row shows the defaults: keepalive on, idle 5 s, interval 2 s, 3
    // probes, user timeout 10000 ms.
    struct Case {
        bool keepalives;
        int idle, interval, count, user_timeout_ms;
        int want_keepalive, want_idle, want_interval, want_count, want_user_timeout;
    } cases[] = {
        {true, -1, -1, -1, -1, 1, 5, 2, 3, 10000},  // the defaults
        {true, 30, 10, 5, 0, 1, 30, 10, 5, 0},
        {false, -1, -1, -1, -1, 0, -1, -1, -1, 0},
    };
    for (const auto& c : cases) {
        auto s = db->settings();
        s.keepalives = c.keepalives;
        if (c.idle >= 0) s.keepalives_idle = c.idle;
        if (c.interval >= 0) s.keepalives_interval = c.interval;
        if (c.count >= 0) s.keepalives_count = c.count;
        if (c.user_timeout_ms >= 0) s.tcp_user_timeout_ms = c.user_timeout_ms;
        auto conn = korvid::get_conn(s);
        const int fd = PQsocket(conn->native());
        sockaddr_storage addr{};
        socklen_t addr_len = sizeof addr;
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_len), 0);
        // Keepalive options exist only on TCP sockets, so the test requires an IPv4 or IPv6
        // connection.
        ASSERT_TRUE(addr.ss_family == AF_INET || addr.ss_family == AF_INET6) << "the test server is reached over TCP";
        // Reads one int socket option; v stays -1 if getsockopt fails, which the EXPECT also
        // reports.
        const auto opt = [&](int level, int name) {
            int v = -1;
            socklen_t len = sizeof v;
            EXPECT_EQ(getsockopt(fd, level, name, &v, &len), 0);
            return v;
        };
        EXPECT_EQ(opt(SOL_SOCKET, SO_KEEPALIVE) != 0, c.want_keepalive != 0);
        // Idle, interval and count are only checked when keepalive is on.
        if (c.want_keepalive) {
            EXPECT_EQ(opt(IPPROTO_TCP, TCP_KEEPIDLE), c.want_idle);
            EXPECT_EQ(opt(IPPROTO_TCP, TCP_KEEPINTVL), c.want_interval);
            EXPECT_EQ(opt(IPPROTO_TCP, TCP_KEEPCNT), c.want_count);
        }
        // TCP_USER_TIMEOUT is checked in every case; with keepalives off it reads 0.
        EXPECT_EQ(opt(IPPROTO_TCP, TCP_USER_TIMEOUT), c.want_user_timeout);
    }
}

TEST_F(KorvidDb, AggregateReadKeepsTheBucketOfAnUnalignedStart) {
    // Tag 1 has rows at 60, 120, 180 and 240, tag 2 one at 120, and the hourly table one at 3600;
    // the 180 row has a NULL avg_value.
    db->exec(
        "INSERT INTO tsdata_minutely (time_stamp, tag_id, first_value, avg_value, max_value, min_value) VALUES "
        "(to_timestamp(60), 1, 1, 1.5, 2, 0), (to_timestamp(120), 1, 3, 3.5, 4, 2), (to_timestamp(180), 1, 5, NULL, 6, 4),"
        "(to_timestamp(120), 2, 10, 20, 30, 5), (to_timestamp(240), 1, 9, 9, 9, 9);"
        "INSERT INTO tsdata_hourly (time_stamp, tag_id, avg_value) VALUES (to_timestamp(3600), 1, 42);");
    for (bool autocommit : {false, true}) {
        auto conn = korvid::get_conn(db->settings(autocommit));
        // start 130.5 lies in the 120 bucket; end 180 is inclusive.
        const auto rows = korvid::fetch_aggregated_tsdata_raw(*conn, "tsdata_minutely", "avg_value", {2, 1},
                                                              at(130.5, 3600), at(180, 3600));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].time_stamp, 120);
        EXPECT_EQ(rows[0].tag_id, 1);
        EXPECT_EQ(rows[0].value, 3.5);
        EXPECT_EQ(rows[1].time_stamp, 180);
        // The NULL avg_value comes back as NaN.
        EXPECT_TRUE(std::isnan(rows[1].value));
        EXPECT_EQ(rows[2].tag_id, 2);
        EXPECT_EQ(rows[2].value, 20.0);
        // The helper ends its own read, so even without autocommit no transaction is left open.
        EXPECT_FALSE(conn->in_transaction());

        const auto hourly =
            korvid::fetch_aggregated_tsdata_raw(*conn, "public.tsdata_hourly", "avg_value", {1}, at(3700), at(3700));
        ASSERT_EQ(hourly.size(), 1u);
        EXPECT_EQ(hourly[0].value, 42.0);
        // A table with no rows in the range gives an empty list, not an error.
        EXPECT_TRUE(korvid::fetch_aggregated_tsdata_raw(*conn, "tsdata_daily", "max_value", {1}, at(0), at(10)).empty());
    }
}

TEST_F(KorvidDb, AggregateReadRefusesUnknownNamesAndEndsFailedReads) {
    auto conn = korvid::get_conn(db->settings(false));
    const std::vector<int> ids{1};
    // Raw tsdata, unknown tables, other schemas, a doubled schema and appended SQL all throw.
    for (const char* table : {"tsdata", "tsdata_weekly", "tsdata_minutely; DROP TABLE tsdata", "other.tsdata_hourly",
                              "public.public.tsdata_hourly"})
        EXPECT_THROW(korvid::fetch_aggregated_tsdata_raw(*conn, table, "avg_value", ids, at(0), at(60)), korvid::Error)
            << table;
    // Column names must match exactly, including case; lists and empty names throw.
    for (const char* col : {"value", "avg_value, 1", "AVG_VALUE", ""})
        EXPECT_THROW(korvid::fetch_aggregated_tsdata_raw(*conn, "tsdata_minutely", col, ids, at(0), at(60)),
                     korvid::Error)
            << col;
    // The refused names leave no transaction open.
    EXPECT_FALSE(conn->in_transaction());

    // With the table dropped, the read fails on the server; the helper must still roll back so the
    // connection stays usable.
    db->exec("DROP TABLE tsdata_hourly");
    EXPECT_THROW(korvid::fetch_aggregated_tsdata_raw(*conn, "tsdata_hourly", "avg_value", ids, at(0), at(60)),
                 korvid::Error);
    EXPECT_FALSE(conn->in_transaction()) << "a failed read leaves the connection idle";
    EXPECT_EQ(conn->execute("SELECT 1").get_int32(0, 0), 1);
}

TEST_F(KorvidDb, TagCatalogue) {
    // Four tags: one deleted, and one whose description is a JSON string rather than an object.
    db->exec(
        "INSERT INTO tag_info (tag_id, tag_name, description, deleted) VALUES "
        "(3, 'FIC-101.PV', '{\"desc\": \"Feed flow\", \"unit\": \"m3/h\"}', false),"
        "(1, 'TI 200 <hot>', '{\"unit\": \"degC\"}', false),"
        "(2, 'OLD|TAG', '{\"desc\": \"gone\"}', true),"
        "(4, 'PLAIN', '\"not an object\"', false)");
    auto conn = korvid::get_conn(db->settings(false));
    // false leaves deleted tags out; the result is ordered by tag_id.
    const auto tags = korvid::get_all_tags(*conn, false);
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[0].tag_id, 1);
    EXPECT_EQ(tags[0].tag_name, "TI 200 <hot>");
    // desc() reads the desc key and gives an empty string when it is missing.
    EXPECT_EQ(tags[0].desc(), "");
    EXPECT_EQ(tags[0].description.at("unit"), "degC");
    EXPECT_EQ(tags[1].tag_id, 3);
    EXPECT_EQ(tags[1].desc(), "Feed flow");
    // A description that is not a JSON object gives an empty map.
    EXPECT_TRUE(tags[2].description.empty());
    EXPECT_FALSE(conn->in_transaction());

    // true keeps deleted tags, with deleted set.
    const auto all = korvid::get_all_tags(*conn, true);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].tag_name, "OLD|TAG");
    EXPECT_TRUE(all[1].deleted);
}

TEST_F(KorvidDb, AvailableTsdbsListsOnlyTsdbDatabases) {
    auto s = db->settings();
    // The listing works even when the configured dbname does not exist.
    s.dbname = "whatever_missing";
    const auto names = korvid::fetch_available_tsdbs(s);
    EXPECT_NE(std::find(names.begin(), names.end(), db->name()), names.end());
    // Every name starts with tsdb, and the list comes back sorted.
    for (const auto& n : names) EXPECT_EQ(n.rfind("tsdb", 0), 0u) << n;
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    // An unreachable port, bounded by a 2 s timeout, makes the listing throw.
    s.port = 1;
    s.connect_timeout = 2;
    EXPECT_THROW(korvid::fetch_available_tsdbs(s), korvid::Error);
}

}  // namespace
