// The series reads against a real PostgreSQL, the forward fill and the local
// date-times, on a host at +08:00 (TZ=Asia/Shanghai).
#include <plotara/seriesFetch.h>

#include "logcapture.h"
#include "testdb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace plotara;
using plotara::test::LogCapture;
using plotara::test::TestDb;

namespace {

// Short name for the single-precision NaN, so the expected vectors in the tables stay aligned
// column by column.
const float N = kNaN32;

// Compares with NaN equal to NaN.
void expect_floats(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
    // The sizes are checked first; ASSERT leaves this helper at once, so the loop never indexes
    // past the shorter vector.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // NaN never compares equal to itself, so an expected NaN is checked with isnan. Every
        // other expected value, infinities included, must match exactly.
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << what << " [" << i << "] = " << got[i];
        else
            EXPECT_EQ(got[i], want[i]) << what << " [" << i << "]";
    }
}

// Copies column c of the block's value matrix into a vector and compares it with want, naming the
// column index in any failure.
void expect_column(const SeriesBlock& b, std::size_t c, const std::vector<float>& want) {
    expect_floats(b.values.column(c).to_vector(), want, "column " + std::to_string(c));
}

// ------------------------------------------------------------ ts_to_aware

TEST(TsToAware, TextFormsAtPlusEight) {
    // Each case pairs epoch seconds with the text expected on this +08:00 host. For example, 0 s
    // is midnight UTC, which reads 08:00 local; -0.25 s reads 07:59:59.75.
    struct Case {
        double ts;
        const char* text;
    } cases[] = {
        {0, "1970-01-01 08:00:00+08:00"},
        {1.25, "1970-01-01 08:00:01.250000+08:00"},
        {1.5, "1970-01-01 08:00:01.500000+08:00"},
        {1709604930, "2024-03-05 10:15:30+08:00"},
        {1700000000.123456, "2023-11-15 06:13:20.123456+08:00"},
        {-0.25, "1970-01-01 07:59:59.750000+08:00"},
        {1.0000004, "1970-01-01 08:00:01+08:00"},  // to the nearest microsecond
        {1.9999996, "1970-01-01 08:00:02+08:00"},
    };
    // The fraction is printed with six digits only when it is nonzero after rounding. So 1.0000004
    // rounds to 1.000000 and prints as a whole second, and 1.9999996 carries into the next second.
    for (const auto& c : cases) {
        const auto t = ts_to_aware(c.ts);
        EXPECT_EQ(t.text(), c.text) << c.ts;
        // The offset is the same for every case: 8 × 3600 = 28800 s.
        EXPECT_EQ(t.utc_offset_sec, 8 * 3600);
    }
    // epoch_us is the instant in whole microseconds, so 1709604930 s becomes 1709604930000000.
    EXPECT_EQ(ts_to_aware(1709604930).epoch_us, 1709604930LL * 1000000);
}

// NaN, both infinities and instants whose local time falls outside years 1..9999 must throw
// std::out_of_range rather than produce text.
TEST(TsToAware, UnrepresentableInstantsFail) {
    for (double ts : {kNaN, double(INFINITY), -double(INFINITY), 1e18, 253402300800.0, -62135596800.0 - 8 * 3600 - 1})
        EXPECT_THROW(ts_to_aware(ts), std::out_of_range) << ts;
    // 253402300799 reads as 9999-12-31 23:59:59 once eight hours are taken off, so it is the last
    // local second that still converts. The 253402300800.0 in the list above lands past year 9999
    // in local time and throws.
    EXPECT_EQ(ts_to_aware(253402300799.0 - 8 * 3600).text(), "9999-12-31 23:59:59+08:00");
    // Likewise, the first local second of year 1 converts, and one second earlier (the last entry
    // in the throwing list) does not.
    EXPECT_EQ(ts_to_aware(-62135596800.0 - 8 * 3600).text(), "0001-01-01 00:00:00+08:00");
}

// ------------------------------------------------------------ forward fill

TEST(ForwardFill, Cases) {
    // Infinities count as values, so they are carried forward like any finite number.
    const float inf = INFINITY;
    // Each case gives the input, the value for NaNs that come before any value, and the expected
    // result.
    struct Case {
        std::vector<float> in;
        double fill;
        std::vector<float> out;
    } cases[] = {
        {{}, 0.0, {}},
        {{1, 2, 3}, 0.0, {1, 2, 3}},
        {{N, N}, 0.0, {0, 0}},
        {{N, N}, kNaN, {N, N}},
        {{N, 1, N, N, 4, N}, 0.0, {0, 1, 1, 1, 4, 4}},
        {{1, N}, 9.0, {1, 1}},
        {{N, N, 2, N}, kNaN, {N, N, 2, 2}},
        {{N, inf, N, -inf, N}, 5.0, {5, inf, inf, -inf, -inf}},
        {{N, 3}, 0.1, {0.1f, 3}},
    };
    // Traced for {N,1,N,N,4,N} with fill 0: the leading NaN becomes 0, and each later NaN takes
    // the last value seen, giving 0,1,1,1,4,4. With fill kNaN, leading NaNs stay NaN. A fill of
    // 0.1 is narrowed to 0.1f.
    for (auto& c : cases) {
        std::vector<float> a = c.in;
        nan_forward_fill_1d_inplace(StridedSpan<float>(a.data(), a.size()), c.fill);
        expect_floats(a, c.out, "fill " + std::to_string(c.fill));
    }
    std::vector<float> dflt = {N, 1, N};
    // Called without a fill value, the leading NaN stays NaN, so the default behaves like a fill
    // of kNaN.
    nan_forward_fill_1d_inplace(StridedSpan<float>(dflt.data(), dflt.size()));
    expect_floats(dflt, {N, 1, 1}, "default fill value");
}

TEST(ForwardFill, MatrixColumnInPlaceLeavesOtherColumns) {
    // The matrix is four rows by three columns, laid out row by row; the expected storage below is
    // in the same order.
    FloatMatrix m(4, 3, std::vector<float>{N, N, N,  //
                                           1, N, 7,  //
                                           N, 2, N,  //
                                           N, N, 8});
    // column(1) is a strided view over storage elements 1, 4, 7 and 10. Its leading NaN becomes
    // -1, and row 2's value 2 is carried into row 3. Columns 0 and 2 keep their NaNs.
    nan_forward_fill_1d_inplace(m.column(1), -1.0);
    expect_floats(m.storage(), {N, -1, N, 1, -1, 7, N, 2, N, N, 2, 8}, "matrix");
}

// ------------------------------------------------------------ database reads

constexpr std::int64_t B = 1699999200;  // 2023-11-15 06:00:00+08:00, a whole hour

// Builds the local date-time offset_from_b seconds after B; fractional offsets place a sample
// inside a second.
korvid::AwareDateTime at(double offset_from_b) { return ts_to_aware(static_cast<double>(B) + offset_from_b); }

std::vector<double> g_ticks;
std::size_t g_tick = 0;
// The index is clamped, so calls past the last tick keep returning the last tick. g_ticks must
// hold at least one value, or at() throws.
double fake_stopwatch() { return g_ticks.at(std::min(g_tick++, g_ticks.size() - 1)); }
// Each call restarts the tick sequence and installs the fake through set_stopwatch. TearDown
// passes nullptr to remove it again.
void use_ticks(std::vector<double> ticks) {
    g_ticks = std::move(ticks);
    g_tick = 0;
    set_stopwatch(fake_stopwatch);
}

// Each field is SQL text spliced into the INSERT, so "NULL" stores an absent value or quality.
struct Sample {
    const char* dt;  // seconds after B, as SQL
    int tag;
    const char* value;
    const char* quality;
};

class SeriesDb : public ::testing::Test {
protected:
    // The rows are written through db->exec, while the reads under test go through conn. conn is
    // opened with settings(false), unlike the autocommit connection that is opened with
    // settings(true) further down.
    void SetUp() override {
        PLOTARA_REQUIRE_DB(db);
        conn = korvid::get_conn(db->settings(false));
    }
    void TearDown() override { set_stopwatch(nullptr); }

    // Builds one multi-row INSERT. With value_column given, only time, tag and that column are
    // named and the quality is left out. Otherwise four positional values are written. For
    // example, {"1",5,"2","192"} becomes (to_timestamp(B + 1), 5, 2, 192).
    void insert(const char* table, const std::vector<Sample>& rows, const char* value_column = nullptr) {
        std::string sql = std::string("INSERT INTO ") + table;
        sql += value_column ? std::string(" (time_stamp, tag_id, ") + value_column + ") VALUES " : " VALUES ";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Sample& s = rows[i];
            if (i) sql += ", ";
            sql += "(to_timestamp(" + std::to_string(B) + " + " + s.dt + "), " + std::to_string(s.tag) + ", " +
                   s.value + (value_column ? "" : std::string(", ") + s.quality) + ")";
        }
        db->exec(sql);
    }
    void raw(const std::vector<Sample>& rows) { insert("tsdata", rows); }
    void minutely(const std::vector<Sample>& rows, const char* table = "tsdata_minutely") {
        insert(table, rows, "avg_value");
    }
    // On this connection the SELECT opens a transaction, as the failing-reads test shows; the
    // rollback closes it so each check starts idle.
    void expect_idle() {
        EXPECT_FALSE(conn->in_transaction());
        EXPECT_EQ(conn->execute("SELECT 1").rows(), 1) << "connection still usable";
        conn->rollback();
    }

    std::unique_ptr<TestDb> db;
    korvid::ConnectionPtr conn;
};

// The statement text is compared byte for byte, including its leading newline and indentation,
// which add up to 237 characters.
TEST(RawStatement, TextAsStored) {
    const std::string want =
        "\n        SELECT FLOOR(EXTRACT(EPOCH FROM time_stamp))::bigint AS ts_sec, tag_id, value, value_quality"
        "\n        FROM public.tsdata"
        "\n        WHERE tag_id = ANY($1) AND time_stamp BETWEEN $2 AND $3"
        "\n        ORDER BY tag_id, time_stamp ASC\n    ";
    EXPECT_EQ(kRawSamplesSql, want);
    EXPECT_EQ(kRawSamplesSql.size(), 237u);
}

// Rows come back ordered by tag id and then time, not in the requested order {7, 5}. Tag 9 is not
// requested and is left out. NULL value and quality read back as empty optionals, and 3.7 s is
// floored to B + 3.
TEST_F(SeriesDb, RawRowsInStatementOrderWithAbsentFields) {
    raw({{"3.7", 7, "2.5", "192"}, {"1", 5, "NULL", "NULL"}, {"2", 5, "1e300", "0"}, {"9", 9, "1", "192"}});
    const auto rows = fetch_tsdata_raw(*conn, {7, 5}, at(0), at(5));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].ts_sec, B + 1);
    EXPECT_EQ(rows[0].tag_id, 5);
    EXPECT_FALSE(rows[0].value);
    EXPECT_FALSE(rows[0].value_quality);
    EXPECT_EQ(rows[1].value, 1e300);
    EXPECT_EQ(rows[1].value_quality, 0);
    EXPECT_EQ(rows[2].ts_sec, B + 3) << "rounded down";
    EXPECT_EQ(rows[2].tag_id, 7);
    EXPECT_EQ(rows[2].value, 2.5);
    expect_idle();
}

// L is past 2^31 seconds. Its .5 sample is floored to L, the raw grid has one slot per second from
// L to L + 3, and the minute table's grid steps by 60.
TEST_F(SeriesDb, SamplesAfter2038) {
    constexpr std::int64_t L = 2212142400;  // 2040-02-06 12:00:00 UTC, past the 32-bit epoch seconds
    const std::string l = std::to_string(L);
    db->exec("INSERT INTO tsdata VALUES (to_timestamp(" + l + ".5), 5, 1, 192), (to_timestamp(" + l +
             " + 2), 5, 2, NULL);"
             "INSERT INTO tsdata_minutely (time_stamp, tag_id, avg_value) VALUES (to_timestamp(" + l +
             "), 5, 7), (to_timestamp(" + l + " + 120), 5, 8)");
    const auto rows = fetch_tsdata_raw(*conn, {5}, ts_to_aware(L), ts_to_aware(L + 2));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].ts_sec, L);
    EXPECT_EQ(rows[1].ts_sec, L + 2);

    const SeriesBlock b = fetch_tsdata_aligned_numpy(*conn, {5}, ts_to_aware(L), ts_to_aware(L + 3));
    EXPECT_EQ(b.times, (TimeVec{L, L + 1, L + 2, L + 3}));
    expect_column(b, 0, {1, N, 2, N});

    const SeriesBlock m = fetch_aggregated_tsdata_aligned_numpy(*conn, "tsdata_minutely", "avg_value", {5},
                                                                ts_to_aware(L), ts_to_aware(L + 120));
    EXPECT_EQ(m.times, (TimeVec{L, L + 60, L + 120}));
    expect_column(m, 0, {7, N, 8});
    expect_idle();
}

// There is one column per requested id, duplicates included. Only the last column of a repeated id
// is filled; the earlier one stays NaN. The 2.5 s sample lands in slot B + 2, and nothing is
// forward-filled.
TEST_F(SeriesDb, RawGridDuplicateIdsAndUnrequestedTags) {
    raw({{"0", 5, "1", "192"},
         {"2.5", 5, "3", "192"},
         {"4", 5, "5", "192"},
         {"1", 7, "10", "192"},
         {"3", 9, "99", "192"}});
    const SeriesBlock b = fetch_tsdata_aligned_numpy(*conn, {5, 7, 5}, at(0), at(4));
    EXPECT_EQ(b.times, (TimeVec{B, B + 1, B + 2, B + 3, B + 4}));
    ASSERT_EQ(b.values.rows(), 5u);
    ASSERT_EQ(b.values.cols(), 3u);
    expect_column(b, 0, {N, N, N, N, N});
    expect_column(b, 1, {N, 10, N, N, N});
    expect_column(b, 2, {1, N, 3, N, 5});
    expect_idle();
}

// Traced per second. In second 1, the later good 3 replaces 2, and the bad 4 is skipped. In second
// 2, the later NULL value replaces 5 with NaN. In second 3, quality 64 leaves the slot empty.
TEST_F(SeriesDb, RawQualityNullsAndSameSecond) {
    raw({{"0.1", 5, "1", "NULL"},   // absent quality counts as good
         {"1.1", 5, "2", "192"},
         {"1.6", 5, "3", "216"},    // later in the same second: stays
         {"1.8", 5, "4", "0"},      // bad: skipped, does not replace
         {"2.1", 5, "5", "192"},
         {"2.7", 5, "NULL", "192"}, // absent value as the later sample: NaN
         {"3.0", 5, "6", "64"},     // uncertain is not good
         {"0.5", 6, "0.1", "192"}});
    const SeriesBlock b = fetch_tsdata_aligned_numpy(*conn, {5, 6, 8}, at(0), at(3));
    expect_column(b, 0, {1, 3, N, N});
    expect_column(b, 1, {0.1f, N, N, N});
    expect_column(b, 2, {N, N, N, N});  // requested, no samples
}

// A start of 10.7 still opens the grid at slot B + 10, but the 10.2 sample lies before the start
// and is not read. The 10.8 sample added afterwards fills that slot.
TEST_F(SeriesDb, RawFractionalStartExcludesEarlierSampleOfItsSecond) {
    raw({{"10.2", 5, "1", "192"}, {"11.5", 5, "2", "192"}});
    SeriesBlock b = fetch_tsdata_aligned_numpy(*conn, {5}, at(10.7), at(12));
    EXPECT_EQ(b.times, (TimeVec{B + 10, B + 11, B + 12}));
    expect_column(b, 0, {N, 2, N});
    raw({{"10.8", 5, "3", "192"}});
    b = fetch_tsdata_aligned_numpy(*conn, {5}, at(10.7), at(12));
    expect_column(b, 0, {3, 2, N});
}

// A range inside one second gives a single slot. A start after the end gives no rows, yet the
// column count still equals the number of requested tags.
TEST_F(SeriesDb, RawAxisShapes) {
    raw({{"5.5", 5, "1", "192"}});
    SeriesBlock b = fetch_tsdata_aligned_numpy(*conn, {5}, at(5.1), at(5.9));
    EXPECT_EQ(b.times, (TimeVec{B + 5}));
    expect_column(b, 0, {1});

    b = fetch_tsdata_aligned_numpy(*conn, {5, 7}, at(6.2), at(5.9));
    EXPECT_TRUE(b.times.empty());
    EXPECT_EQ(b.values.rows(), 0u);
    EXPECT_EQ(b.values.cols(), 2u);
    expect_idle();
}

// With no tags, the result is empty without touching the closed connection. With a tag, the
// backward range reaches the connection and throws korvid::Error.
TEST_F(SeriesDb, EmptyTagListRunsNoStatement) {
    conn->close();  // any statement would fail now
    SeriesBlock b = fetch_tsdata_aligned_numpy(*conn, {}, at(0), at(10));
    EXPECT_TRUE(b.times.empty());
    EXPECT_EQ(b.values.rows(), 0u);
    EXPECT_EQ(b.values.cols(), 0u);
    // A backward range still sends its statement.
    EXPECT_THROW(fetch_tsdata_aligned_numpy(*conn, {5}, at(10), at(0)), korvid::Error);

    LogCapture log;
    // The aggregated read checks for an empty tag list before the range, so it logs only the
    // warning and not the backward-range error.
    b = fetch_aggregated_tsdata_aligned_numpy(*conn, "tsdata_minutely", "avg_value", {}, at(10), at(0));
    EXPECT_TRUE(b.times.empty());
    EXPECT_EQ(b.values.cols(), 0u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning|tag_ids 为空"});
}

// The four ticks are read in order. Total runs from the first tick to the last, SQL from the
// second to the third, and numpy from the third to the last. The second run therefore logs 1000.1,
// 500.0 and 250.1 ms, with points = 2 tags × 3 seconds = 6.
TEST_F(SeriesDb, RawTimingLineOnlyAboveOneSecond) {
    raw({{"0", 5, "1", "192"}});
    LogCapture log;
    use_ticks({10.0, 10.25, 10.75, 11.0});
    fetch_tsdata_aligned_numpy(*conn, {5, 7}, at(0), at(2));
    EXPECT_TRUE(log.lines().empty()) << "exactly 1000 ms";

    use_ticks({10.0, 10.25, 10.75, 11.0001});
    fetch_tsdata_aligned_numpy(*conn, {5, 7}, at(0), at(2));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "info|[fetch_tsdata_aligned_numpy] | total: 1000.1 ms | SQL: 500.0 ms | numpy: "
                               "250.1 ms | tags: 2 | seconds: 3 | points: 6"});
}

// The ticks put 9 s between the first and last reading, yet nothing is logged when the tag has
// only bad-quality rows (tag 5) or no rows at all (tag 8). Both reads still return two NaN slots.
TEST_F(SeriesDb, RawNoGoodRowsOrNoRowsLogNothingEvenWhenSlow) {
    raw({{"0", 5, "1", "0"}, {"1", 5, "2", "63"}});
    LogCapture log;
    for (const std::vector<int>& tags : {std::vector<int>{5}, std::vector<int>{8}}) {
        use_ticks({0.0, 1.0, 5.0, 9.0});
        const SeriesBlock b = fetch_tsdata_aligned_numpy(*conn, tags, at(0), at(1));
        EXPECT_EQ(b.times.size(), 2u);
        expect_column(b, 0, {N, N});
    }
    EXPECT_TRUE(log.lines().empty());
}

// Every failing read leaves a non-autocommit connection idle and usable.
TEST_F(SeriesDb, FailingReadsLeaveTheConnectionIdle) {
    // The setups build on each other. The first renames tsdata away, and the second renames it
    // back before widening the quality column and adding 5000 rows.
    struct Case {
        const char* name;
        const char* setup;  // SQL run before the read; empty: none
        bool aggregated;
        const char* table;
        const char* column;
    } cases[] = {
        {"raw table missing", "ALTER TABLE tsdata RENAME TO tsdata_old", false, "", ""},
        {"raw quality outside 32 bits",
         "ALTER TABLE tsdata_old RENAME TO tsdata; ALTER TABLE tsdata ALTER COLUMN value_quality TYPE bigint; "
         "INSERT INTO tsdata VALUES (to_timestamp(1699999200), 5, 1, 1099511627968); "
         "INSERT INTO tsdata SELECT to_timestamp(1699999200 + g), 5, g, 192 FROM generate_series(1, 5000) g",
         false, "", ""},
        {"aggregate table unknown", "", true, "tsdata_weekly", "avg_value"},
        {"aggregate value column unknown", "", true, "tsdata_minutely", "avg_value; DROP TABLE tsdata"},
        {"aggregate table missing", "ALTER TABLE tsdata_minutely RENAME TO tsdata_minutely_old", true,
         "tsdata_minutely", "avg_value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.setup) db->exec(c.setup);
        // The SELECT opens a transaction first, so each read must leave an already-open
        // transaction idle.
        EXPECT_EQ(conn->execute("SELECT 1").rows(), 1);
        EXPECT_TRUE(conn->in_transaction()) << "the read starts inside an open transaction";
        if (c.aggregated)
            EXPECT_THROW(fetch_aggregated_tsdata_aligned_numpy(*conn, c.table, c.column, {5}, at(0), at(60)),
                         korvid::Error);
        else
            EXPECT_THROW(fetch_tsdata_aligned_numpy(*conn, {5}, at(0), at(60)), korvid::Error);
        expect_idle();
    }
}

TEST_F(SeriesDb, AutocommitConnectionReadsWithoutTransaction) {
    // On an autocommit connection, neither read leaves a transaction open.
    conn = korvid::get_conn(db->settings(true));
    raw({{"0", 5, "1", "192"}});
    expect_column(fetch_tsdata_aligned_numpy(*conn, {5}, at(0), at(0)), 0, {1});
    minutely({{"0", 5, "2", ""}});
    expect_column(fetch_aggregated_tsdata_aligned_numpy(*conn, "tsdata_minutely", "avg_value", {5}, at(0), at(0)),
                  0, {2});
    EXPECT_FALSE(conn->in_transaction());
}

// ------------------------------------------------------------ aggregates

TEST_F(SeriesDb, AggregateSlotsOnTheMinuteGrid) {
    // The minute grid runs from start to end inclusive, 0..300 in six slots. The row at 90 s goes
    // into the 60 s slot, and the repeated id 5 fills only its last column.
    minutely({{"0", 5, "1", ""},
              {"90", 5, "2", ""},    // row 1
              {"300", 5, "3", ""},   // end_ts: last row
              {"120", 7, "0.1", ""},
              {"60", 9, "9", ""}});  // not requested
    const SeriesBlock b =
        fetch_aggregated_tsdata_aligned_numpy(*conn, "tsdata_minutely", "avg_value", {5, 7, 5}, at(0), at(330));
    EXPECT_EQ(b.times, (TimeVec{B, B + 60, B + 120, B + 180, B + 240, B + 300}));
    expect_column(b, 0, {N, N, N, N, N, N});
    expect_column(b, 1, {N, N, 0.1f, N, N, N});
    expect_column(b, 2, {1, 2, N, N, N, 3});
    expect_idle();
}

TEST_F(SeriesDb, AggregateUnalignedStartTakesItsBucketLaterRowWins) {
    // The start of 90.5 is floored to the 60 s bucket. The rows at 60 and 119 share that bucket
    // and the later one wins, giving {2, 3} for avg_value. The 200 s row lies past the end.
    minutely({{"60", 5, "1", ""}, {"119", 5, "2", ""}, {"150", 5, "3", ""}});
    const SeriesBlock b =
        fetch_aggregated_tsdata_aligned_numpy(*conn, "tsdata_minutely", "max_value", {5}, at(90.5), at(150));
    EXPECT_EQ(b.times, (TimeVec{B + 60, B + 120}));
    // These inserts set only avg_value, so max_value reads NaN in every slot.
    expect_column(b, 0, {N, N});  // max_value was never filled
    minutely({{"200", 5, "4", ""}});
    const SeriesBlock a =
        fetch_aggregated_tsdata_aligned_numpy(*conn, "tsdata_minutely", "avg_value", {5}, at(90.5), at(150));
    expect_column(a, 0, {2, 3});
}

TEST_F(SeriesDb, AggregateHourlyWithSchemaPrefixAndNoRows) {
    // A schema-qualified table name is accepted. The hourly start of 100 s floors to B, which is a
    // whole hour, the 7300 s row lands in the 7200 slot, and the requested tag 6 stays all NaN.
    minutely({{"3600", 5, "7", ""}, {"7300", 5, "8", ""}}, "tsdata_hourly");
    const SeriesBlock b = fetch_aggregated_tsdata_aligned_numpy(*conn, "public.tsdata_hourly", "avg_value", {5, 6},
                                                                at(100), at(3 * 3600 - 1));
    EXPECT_EQ(b.times, (TimeVec{B, B + 3600, B + 7200}));
    expect_column(b, 0, {N, 7, 8});
    expect_column(b, 1, {N, N, N});

    const SeriesBlock none =
        fetch_aggregated_tsdata_aligned_numpy(*conn, "tsdata_daily", "avg_value", {5}, at(0), at(3 * 86400));
    ASSERT_FALSE(none.times.empty());
    EXPECT_EQ(none.times[1] - none.times[0], 86400);
    EXPECT_EQ(none.values.rows(), none.times.size());
    expect_column(none, 0, std::vector<float>(none.times.size(), N));
}

TEST_F(SeriesDb, AggregateBoundsChecks) {
    LogCapture log;
    // A start after the end logs an error naming both local times and returns an empty block
    // without sending any statement. An equal start and end gives one slot.
    const SeriesBlock b =
        fetch_aggregated_tsdata_aligned_numpy(*conn, "tsdata_minutely", "avg_value", {5}, at(1), at(0));
    EXPECT_TRUE(b.times.empty());
    EXPECT_EQ(b.values.cols(), 0u);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"error|start(2023-11-15 06:00:01+08:00) > end(2023-11-15 06:00:00+08:00)"});
    EXPECT_FALSE(conn->in_transaction()) << "no client call";

    minutely({{"0", 5, "1", ""}});
    const SeriesBlock eq =
        fetch_aggregated_tsdata_aligned_numpy(*conn, "tsdata_minutely", "avg_value", {5}, at(0), at(0));
    EXPECT_EQ(eq.times, TimeVec{B});
    expect_column(eq, 0, {1});
}

TEST_F(SeriesDb, AggregateTimingLineOnlyAboveOneSecond) {
    LogCapture log;
    use_ticks({3.0, 3.5, 3.75, 4.0});
    fetch_aggregated_tsdata_aligned_numpy(*conn, "tsdata_minutely", "avg_value", {5, 6, 7}, at(0), at(120));
    EXPECT_TRUE(log.lines().empty());
    // The aggregate read uses the same tick layout: SQL 3.75 − 3.5 = 250.0 ms and numpy 4.0001 −
    // 3.75 = 250.1 ms. steps is 3 (0, 60, 120), so points = 3 × 3 = 9.
    use_ticks({3.0, 3.5, 3.75, 4.0001});  // no rows: still timed
    fetch_aggregated_tsdata_aligned_numpy(*conn, "tsdata_minutely", "avg_value", {5, 6, 7}, at(0), at(120));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "info|[fetch_aggregated_tsdata_aligned_numpy] | total: 1000.1 ms | SQL: 250.0 ms | "
                               "numpy: 250.1 ms | tags: 3 | steps: 3 | points: 9"});
}

}  // namespace
