// The export worker over a fake database: windows and chunks, the progress
// sequence, fill and thinning, the file format, stops before and inside a
// chunk, and failures (read, consistency, connection, unwritable file, a
// folder removed while the file is written).
#include "export_fixture.h"
#include "logcapture.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <limits>

using namespace plotara;
using namespace plotara::test;

namespace {

constexpr std::int64_t T0 = 1753200000;  // 2025-07-23 00:00:00 +08:00
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds a job whose header names are "T" plus each id, so the ids {2, 1} give the columns T2 and
// T1. Sampling defaults to 1, which keeps every second.
export_info job(std::vector<int> ids, std::int64_t start, std::int64_t end, const QString& file,
                std::int64_t sampling = 1) {
    export_info j;
    j.dbid_list = std::move(ids);
    for (int id : j.dbid_list) j.tag_list << QStringLiteral("T%1").arg(id);
    j.start_time_stamp = start;
    j.end_time_stamp = end;
    j.sampling_time = sampling;
    j.file_name = file;
    return j;
}

// Converts the planned windows from microseconds to whole seconds. The bounds come from
// whole-second job times, so the integer division loses nothing.
std::vector<std::pair<std::int64_t, std::int64_t>> window_secs(const WorkerThread& w) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& [a, b] : w.get_time_intervals()) out.emplace_back(a.epoch_us / 1000000, b.epoch_us / 1000000);
    return out;
}

// A starts-with count: rfind(prefix, 0) can only match at position 0.
std::size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Each test gets its own temporary folder and fake database. Cases that compare call or connect
// counts build a fresh FakeExportDb inside their loop, so counts from earlier cases don't add up.
class ExportWorkerTest : public ::testing::Test {
protected:
    // Passing the name of an existing folder gives a target that cannot be opened as a file.
    QString path(const char* name = "out.csv") const { return dir.filePath(QString::fromUtf8(name)); }
    QTemporaryDir dir;
    FakeExportDb db;
};

// ------------------------------------------------------------ plan

TEST(ExportPlan, RangesGiveTwoHourWindowsWithTheLastOneUpToTheEnd) {
    struct Case {
        std::int64_t length;
        std::size_t windows;
        std::int64_t first_end;  // offsets from the start
        std::int64_t last_start;
    };
    // Both ends of a range are included. A length of 7200 gives one window [0, 7200] of 7201
    // seconds. For 10800, the windows are [0, 7199] and [7200, 10800], so the last one ends
    // exactly at the end. 432000 / 7200 gives 60 windows. A zero or negative length gives no
    // window.
    const Case cases[] = {
        {7200, 1, 7200, 0},            // exactly two hours: one window of 7201 seconds
        {3 * 3600, 2, 7199, 7200},     // (start, start + 7199), (start + 7200, end)
        {432000, 60, 7199, 59 * 7200},  // five days
        {1, 1, 1, 0},
        {0, 0, 0, 0},
        {-5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const WorkerThread w(job({1}, T0, T0 + c.length, "x.csv"));
        const auto win = window_secs(w);
        ASSERT_EQ(win.size(), c.windows) << c.length;
        // front() and back() are undefined on an empty plan.
        if (win.empty()) continue;
        EXPECT_EQ(win.front().first, T0);
        EXPECT_EQ(win.back().second, T0 + c.length) << c.length;
        // Every window but the last covers 7200 seconds, and the next one starts one second later,
        // so no second is read twice or skipped.
        for (std::size_t i = 0; i + 1 < win.size(); ++i) {
            EXPECT_EQ(win[i].second - win[i].first, 7199);
            EXPECT_EQ(win[i + 1].first, win[i].second + 1);
        }
        EXPECT_EQ(win.front().second, T0 + c.first_end) << c.length;
        EXPECT_EQ(win.back().first, T0 + c.last_start) << c.length;
    }
}

TEST(ExportPlan, DistinctIdsAreCutIntoChunksOfSixteen) {
    struct Case {
        std::vector<int> ids;
        std::vector<std::size_t> sizes;
    };
    std::vector<int> seventeen, sixteen;
    for (int i = 0; i < 17; ++i) seventeen.push_back(100 + i);
    sixteen.assign(seventeen.begin(), seventeen.begin() + 16);
    std::vector<int> repeated = sixteen;
    repeated.insert(repeated.end(), {100, 101, 115});
    // Duplicates are dropped before chunking. The repeated 100, 101 and 115 still leave 16
    // distinct ids and one chunk, and {7, 7, 7} becomes a single chunk of one id.
    const Case cases[] = {{seventeen, {16, 1}}, {sixteen, {16}}, {repeated, {16}}, {{}, {}}, {{7, 7, 7}, {1}}};
    for (const Case& c : cases) {
        const WorkerThread w(job(c.ids, T0, T0 + 10, "x.csv"));
        const auto chunks = w.get_dbid_chunks();
        std::vector<std::size_t> sizes;
        std::vector<int> all;
        for (const auto& ch : chunks) {
            sizes.push_back(ch.size());
            all.insert(all.end(), ch.begin(), ch.end());
        }
        EXPECT_EQ(sizes, c.sizes);
        // After sorting, adjacent_find finds any id that landed in two chunks.
        std::sort(all.begin(), all.end());
        EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an id in two chunks";
    }
}

TEST(ExportPlan, StandAloneProgramLinesForTheFixedJob) {
    const WorkerThread w(fixed_demo_job());
    const auto lines = plan_lines(w);
    // 100 ids make six full chunks of 16 (96 ids) plus one of the four left over, which the last
    // line lists.
    ASSERT_EQ(lines.size(), 12u + 7u);  // 12 windows of a day, 100 ids in 7 chunks
    EXPECT_EQ(lines[0], "Start: 2025-07-23 00:00:00+08:00, End: 2025-07-23 01:59:59+08:00");
    EXPECT_EQ(lines[11], "Start: 2025-07-23 22:00:00+08:00, End: 2025-07-24 00:00:00+08:00");
    EXPECT_EQ(lines[12].rfind("DBID Chunk: [", 0), 0u);
    EXPECT_EQ(lines[18], "DBID Chunk: [100096, 100097, 100098, 100099]");
}

TEST(ExportPlan, ProgressIsTheShareOfWindowsRoundedDown) {
    WorkerThread w(job({1}, T0, T0 + 10, "x.csv"));
    ProgressLog log(w);
    // Each value is 100 * k / n rounded down. So 1/3 gives 33 and 2/3 gives 66, while 1/60 gives
    // 1, 2/60 gives 3 and 3/60 gives 5.
    for (int k = 1; k <= 3; ++k) w._update_progress(k, 3);
    for (int k : {1, 2, 3, 60}) w._update_progress(k, 60);
    EXPECT_EQ(log.values(), (std::vector<int>{33, 66, 100, 1, 3, 5, 100}));
}

// ------------------------------------------------------------ fill and thinning

TEST(ExportFill, ForwardFillCarriesAcrossChunksThenThins) {
    // NaN marks a second without a sample; any other value, infinity included, is a sample.
    const float N = kNaN32;
    struct Case {
        const char* name;
        std::int64_t sampling;
        float carried_in;
        std::vector<float> column;   // one tag, seconds T0 .. T0 + n - 1
        std::vector<float> expected;  // kept rows
        float carried_out;
    };
    // Trace of the step-2 case. The block N, 3, N, 8 with carry 1 fills to 1, 3, 3, 8. Only the
    // even seconds T0 and T0 + 2 are kept, giving 1, 3. The carry out is 8, so the carry is taken
    // from the filled block before thinning.
    const Case cases[] = {
        {"no sample: carried value throughout", 1, 0.0f, {N, N, N}, {0.0f, 0.0f, 0.0f}, 0.0f},
        {"first sample inside", 1, 0.0f, {N, 5.0f, N}, {0.0f, 5.0f, 5.0f}, 5.0f},
        {"carried from the window before", 1, 7.5f, {N, N, 2.0f}, {7.5f, 7.5f, 2.0f}, 2.0f},
        {"infinity is a value", 1, 0.0f, {kInf, N}, {kInf, kInf}, kInf},
        {"step 2 keeps even seconds, fill before thinning", 2, 1.0f, {N, 3.0f, N, 8.0f}, {1.0f, 3.0f}, 8.0f},
        {"step 0 keeps every second", 0, 0.0f, {N, 1.0f}, {0.0f, 1.0f}, 1.0f},
        {"no multiple of the step in the block: nothing kept", 86400 * 7, 0.0f, {N, 4.0f}, {}, 4.0f},
    };
    for (const Case& c : cases) {
        WorkerThread w(job({9}, T0, T0 + 10, "x.csv", c.sampling));
        // Seeds the value carried in for id 9, as a previous window or chunk would have left it.
        w.first_fill_nan_value_dict[9] = c.carried_in;
        TimeVec times;
        for (std::size_t i = 0; i < c.column.size(); ++i) times.push_back(T0 + static_cast<std::int64_t>(i));
        // One matrix row per second and one column per tag, in the order of the id list passed
        // with it.
        FloatMatrix m(c.column.size(), 1, std::vector<float>(c.column));
        const SeriesBlock out = w._process_data_chunk(times, m, {9});
        EXPECT_EQ(out.values.storage(), c.expected) << c.name;
        EXPECT_EQ(out.times.size(), c.expected.size()) << c.name;
        for (const auto t : out.times) {
            // Steps 0 and 1 keep every second, so only larger steps are checked for multiples.
            if (c.sampling > 1) {
                EXPECT_EQ(t % c.sampling, 0) << c.name;
            }
        }
        // The carry out is the last filled value of the whole block, not that of the last kept
        // row.
        EXPECT_EQ(w.first_fill_nan_value_dict[9], c.carried_out) << c.name;
    }
}

TEST(ExportFill, SamplingSixtyFromHalfAMinuteKeepsWholeMinutesWithFilledValues) {
    // The range starts at T0 + 30 with a step of 60, so the kept seconds are the multiples T0 +
    // 60, T0 + 120 and T0 + 180. The only sample, at T0 + 45, lies before all of them and reaches
    // every one through filling.
    WorkerThread w(job({1}, T0 + 30, T0 + 200, "x.csv", 60));
    TimeVec times;
    std::vector<float> v;
    for (std::int64_t t = T0 + 30; t <= T0 + 200; ++t) {
        times.push_back(t);
        v.push_back(t == T0 + 45 ? 4.5f : kNaN32);  // one sample, before the first minute
    }
    FloatMatrix m(v.size(), 1, v);
    const SeriesBlock out = w._process_data_chunk(times, m, {1});
    EXPECT_EQ(out.times, (TimeVec{T0 + 60, T0 + 120, T0 + 180}));
    EXPECT_EQ(out.values.storage(), (std::vector<float>{4.5f, 4.5f, 4.5f}));
}

// ------------------------------------------------------------ runs

TEST_F(ExportWorkerTest, FileHasBomCrlfHeaderAndShortestValueTexts) {
    const float values[] = {12.5f, 0.1f, 1e20f, 0.00001f, 123456789.0f, kInf};
    // Tag 1 cycles through the six values by its second offset modulo 6. Tag 2 is always 0.5.
    db.sample = [&](int tag, std::int64_t t) { return tag == 1 ? values[(t - T0) % 6] : 0.5f; };
    export_info j = job({1, 2}, T0, T0 + 5, path());
    // A name holding a comma is wrapped in quotes, and quotes inside a name are doubled.
    j.tag_list = QStringList{QStringLiteral("a,b"), QStringLiteral("say \"hi\"")};
    WorkerThread w(j, db.seams());
    run_to_end(w);

    const std::string content = read_file(path());
    // The UTF-8 byte order mark comes before the header.
    ASSERT_EQ(content.rfind("\xEF\xBB\xBFTimeStamp,", 0), 0u);
    const auto lines = csv_lines(content);
    // T0 to T0 + 5 inclusive gives six rows plus the header.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "TimeStamp,\"a,b\",\"say \"\"hi\"\"\"");
    // Each value prints as the shortest text that reads back to the same float, with ".0" added to
    // whole numbers. 123456789 has no exact float, so the stored neighbour prints as 123456790.0.
    const char* texts[] = {"12.5", "0.1", "1e+20", "1e-05", "123456790.0", "inf"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(lines[i + 1], "2025-07-23 00:00:0" + std::to_string(i) + "," + texts[i] + ",0.5");
    EXPECT_EQ(content.find('\n') - 1, content.find('\r')) << "every LF is preceded by CR";
}

TEST_F(ExportWorkerTest, RunWritesEveryWindowInJobOrderWithRepeatsAndCarry) {
    // Tag 2 has samples only in the first window; tag 3 none at all.
    db.sample = [](int tag, std::int64_t t) {
        // Tag 3 has no sample at any second, so its column keeps the carry start value of 0.0.
        if (tag == 3) return kNaN32;
        if (tag == 2) return t <= T0 + 100 ? grid_value(tag, t) : kNaN32;
        return grid_value(tag, t);
    };
    // Id 2 appears twice, so its column is repeated in the header and in each row. Three hours
    // make two windows.
    WorkerThread w(job({2, 1, 3, 2}, T0, T0 + 3 * 3600, path()), db.seams());
    ProgressLog progress(w);
    run_to_end(w);

    EXPECT_EQ(progress.values(), (std::vector<int>{50, 100, 100}));
    EXPECT_EQ(db.calls().size(), 2u);  // one chunk per window, repeated id read once
    EXPECT_EQ(db.pauses, 2);
    EXPECT_EQ(db.connects, 1);
    const auto lines = csv_lines(read_file(path()));
    // Both range ends are included, so 10800 seconds give 10801 data rows.
    ASSERT_EQ(lines.size(), 1u + 3 * 3600 + 1);
    EXPECT_EQ(lines[0], "TimeStamp,T2,T1,T3,T2");
    EXPECT_EQ(lines[1], "2025-07-23 00:00:00,20000.0,10000.0,0.0,20000.0");
    // Second window: tag 2 repeats its last value of the first window.
    EXPECT_EQ(lines[1 + 7200], "2025-07-23 02:00:00,20100.0,17200.0,0.0,20100.0");
    EXPECT_EQ(lines.back(), "2025-07-23 03:00:00,20100.0,10800.0,0.0,20100.0");
}

TEST_F(ExportWorkerTest, RangesWithoutWindowsOrTagsGiveHeaderOnlyAnd100) {
    struct Case {
        std::vector<int> ids;
        std::int64_t length;
        std::vector<int> progress;
        std::size_t reads;
    };
    // Without ids, the two windows of three hours are still counted, giving 50 and 100, followed
    // by the final 100.
    const Case cases[] = {
        {{1}, 0, {100}, 0},     // end equal to start: no window, no query
        {{1}, -60, {100}, 0},
        {{}, 3 * 3600, {50, 100, 100}, 0},  // no ids: windows without rows still count
    };
    for (const Case& c : cases) {
        FakeExportDb fresh;
        WorkerThread w(job(c.ids, T0, T0 + c.length, path()), fresh.seams());
        ProgressLog progress(w);
        run_to_end(w);
        EXPECT_EQ(progress.values(), c.progress) << c.length;
        EXPECT_EQ(fresh.calls().size(), c.reads);
        // The connection is opened even when there is nothing to read.
        EXPECT_EQ(fresh.connects, 1) << "the connection is still opened";
        EXPECT_EQ(csv_lines(read_file(path())).size(), 1u);
    }
}

TEST_F(ExportWorkerTest, FileIsCreatedWithItsHeaderBeforeTheConnectionAndEmptiedFirst) {
    {
        QFile old(path());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old content that must go\r\n");
    }
    std::string at_connect;
    // The hook reads the file at connect time. This shows the file was already opened and
    // truncated before the connection was made.
    db.connect_hook = [&] { at_connect = read_file(path()); };
    WorkerThread w(job({1}, T0, T0 + 1, path()), db.seams());
    run_to_end(w);
    // The header may still sit in the writer's buffer, but the old content is gone.
    EXPECT_EQ(at_connect.find("old content"), std::string::npos);
    // One second of range gives two rows plus the header.
    EXPECT_EQ(csv_lines(read_file(path())).size(), 3u);
}

TEST_F(ExportWorkerTest, StopBeforeStartLeavesTheHeaderAndEmitsOnlyZero) {
    WorkerThread w(job({1}, T0, T0 + 3600, path()), db.seams());
    ProgressLog progress(w);
    // A stop before the run means no read happens. The header is still written and the only
    // progress value is the 0 that the stop emits.
    w.stop();
    run_to_end(w);
    EXPECT_EQ(progress.values(), (std::vector<int>{0}));
    EXPECT_TRUE(db.calls().empty());
    EXPECT_EQ(csv_lines(read_file(path())), (std::vector<std::string>{"TimeStamp,T1"}));
}

TEST_F(ExportWorkerTest, StopInsideAChunk) {
    std::vector<int> ids;
    // With 17 ids, each window takes two reads, one per chunk, and the read index counts on across
    // windows.
    for (int i = 1; i <= 17; ++i) ids.push_back(i);  // two chunks per window
    struct Case {
        const char* name;
        std::int64_t length;
        int stop_at_read;               // index of the read during which Cancel is clicked
        std::vector<int> progress;
        std::size_t reads;
        std::size_t data_rows;
    };
    // The stop itself emits 0. At read 1, the second chunk of the first window, that window's 7200
    // rows and its 50 still follow. At read 3 the run finishes as usual after the 0.
    const Case cases[] = {
        {"first chunk: the window is dropped", 3 * 3600, 0, {0}, 1, 0},
        {"last chunk of a window: it is still written", 3 * 3600, 1, {0, 50}, 2, 7200},
        {"last chunk of the last window: ends normally", 3 * 3600, 3, {50, 0, 100, 100}, 4, 3 * 3600 + 1},
    };
    for (const Case& c : cases) {
        FakeExportDb fresh;
        WorkerThread w(job(ids, T0, T0 + c.length, path()), fresh.seams());
        ProgressLog progress(w);
        // Called during each read with its index. A stop here acts as Cancel clicked in the middle
        // of a chunk.
        fresh.on_read = [&](int index, const FakeExportDb::Call&) {
            if (index == c.stop_at_read) w.stop();
        };
        run_to_end(w);
        EXPECT_EQ(progress.values(), c.progress) << c.name;
        EXPECT_EQ(fresh.calls().size(), c.reads) << c.name;
        EXPECT_EQ(csv_lines(read_file(path())).size(), 1 + c.data_rows) << c.name;
    }
}

TEST_F(ExportWorkerTest, StopAfterTheRunStillEmitsZero) {
    WorkerThread w(job({1}, T0, T0 + 1, path()), db.seams());
    ProgressLog progress(w);
    run_to_end(w);
    w.stop();
    // A stop after the end still emits 0 and leaves the running flag cleared.
    EXPECT_EQ(progress.values(), (std::vector<int>{100, 100, 0}));
    EXPECT_FALSE(w.is_running_flag());
}

// ------------------------------------------------------------ failures

TEST_F(ExportWorkerTest, FailuresAreOneErrorLineThenStop) {
    struct Case {
        const char* name;
        std::function<void(FakeExportDb&)> arrange;
        std::string message;
        std::size_t data_rows;  // rows of the windows written before the failure
    };
    // With one id there is one read per window. Read 1 is the first read of the second window, so
    // the first window's 7200 rows are already written.
    const Case cases[] = {
        {"read fails in the second window",
         [](FakeExportDb& f) {
             f.on_read = [](int i, const FakeExportDb::Call&) {
                 if (i == 1) throw korvid::Error("server closed the connection");
             };
         },
         "导出错误: server closed the connection", 7200},
        {"connection cannot be opened",
         [](FakeExportDb& f) { f.connect_hook = [] { throw korvid::Error("connection refused"); }; },
         "导出错误: connection refused", 0},
        {"something that is no std::exception",
         [](FakeExportDb& f) {
             // A thrown value that is not a std::exception is still caught and reported as an
             // unknown failure.
             f.on_read = [](int, const FakeExportDb::Call&) { throw 42; };
         },
         "导出错误: unknown failure", 0},
    };
    for (const Case& c : cases) {
        FakeExportDb fresh;
        c.arrange(fresh);
        WorkerThread w(job({1}, T0, T0 + 3 * 3600, path()), fresh.seams());
        ProgressLog progress(w);
        LogCapture logs;
        run_to_end(w);
        const auto lines = logs.lines();
        EXPECT_EQ(count_prefix(lines, "error|"), 1u) << c.name;
        EXPECT_NE(std::find(lines.begin(), lines.end(), "error|" + c.message), lines.end()) << c.name;
        const std::vector<int> values = progress.values();
        ASSERT_FALSE(values.empty());
        EXPECT_EQ(values.back(), 0) << c.name;
        // A failed run never emits 100 and always ends on 0.
        EXPECT_EQ(std::count(values.begin(), values.end(), 100), 0) << c.name;
        EXPECT_FALSE(w.is_running_flag());
        EXPECT_EQ(csv_lines(read_file(path())).size(), 1 + c.data_rows) << c.name;
    }
}

TEST_F(ExportWorkerTest, ChunksWithDifferentTimeAxesFailWithTwoLines) {
    std::vector<int> ids;
    for (int i = 1; i <= 17; ++i) ids.push_back(i);
    ExportSeams s = db.seams();
    // Wraps the fake's read and shortens only the one-tag chunk (the seventeenth id) by a second.
    // The two chunks of the single window then return time axes of different lengths.
    const auto real = s.read;
    s.read = [real](korvid::Connection& c, const std::vector<int>& tags, const korvid::AwareDateTime& a,
                    const korvid::AwareDateTime& b) {
        korvid::AwareDateTime shorter = b;
        if (tags.size() == 1) shorter.epoch_us -= 1000000;  // the second chunk ends a second early
        return real(c, tags, a, shorter);
    };
    WorkerThread w(job(ids, T0, T0 + 3600, path()), s);
    ProgressLog progress(w);
    LogCapture logs;
    run_to_end(w);
    // The first line names the window whose chunks disagree; the second is the run's own error.
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "error|时间戳在不同 chunk 中不一致: 2025-07-23 00:00:00+08:00 ~ 2025-07-23 01:00:00+08:00",
                                "error|导出错误: 跨 chunk 的时间戳不一致"}));
    EXPECT_EQ(progress.values(), (std::vector<int>{0}));
}

TEST_F(ExportWorkerTest, UnwritableFileFailsWithoutSuccess) {
    // /dev/full takes the open but no byte: the buffered rows fail when the
    // file is closed, which must happen before 100 is emitted.
    struct Case {
        QString file;
        int connects;
        std::vector<int> progress;  // the one window's 100 comes before the close fails
    };
    // A folder in place of the file cannot be opened. The run fails before connecting, so connects
    // is 0 and the progress is only 0.
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    // /dev/full accepts the open, so the window is read and emits 100. The close then fails and
    // emits 0.
    const Case cases[] = {{QStringLiteral("/dev/full"), 1, {100, 0}}, {path("folder"), 0, {0}}};
    for (const Case& c : cases) {
        FakeExportDb fresh;
        WorkerThread w(job({1}, T0, T0 + 60, c.file), fresh.seams());
        ProgressLog progress(w);
        LogCapture logs;
        run_to_end(w);
        const auto lines = logs.lines();
        ASSERT_EQ(lines.size(), 1u) << c.file.toStdString();
        EXPECT_EQ(lines[0].rfind("error|导出错误: ", 0), 0u) << lines[0];
        EXPECT_EQ(progress.values(), c.progress) << c.file.toStdString();
        EXPECT_EQ(fresh.connects, c.connects);
    }
}

TEST_F(ExportWorkerTest, FolderRemovedDuringTheRunFailsWithoutSuccess) {
    // The writes after the removal succeed into the unnamed file; the run
    // must still end as a failure, not with its final 100.
    struct Case {
        const char* name;
        int remove_at_read;
        std::vector<int> progress;  // the last window's own value may precede the failure's 0
    };
    // Both windows are read and report 50 and 100. The removal is found at the end, which adds the
    // failure's 0.
    const Case cases[] = {
        {"in the first of two windows", 0, {50, 100, 0}},
        {"in the last window", 1, {50, 100, 0}},
    };
    for (const Case& c : cases) {
        const QString folder = path("sub");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folder + "/out.csv";
        FakeExportDb fresh;
        // An ASSERT inside the lambda returns from the lambda only, not from the test.
        fresh.on_read = [&](int index, const FakeExportDb::Call&) {
            if (index == c.remove_at_read) {
                ASSERT_TRUE(QDir(folder).removeRecursively());
            }
        };
        WorkerThread w(job({1, 2}, T0, T0 + 3 * 3600, file), fresh.seams());
        ProgressLog progress(w);
        LogCapture logs;
        run_to_end(w);
        EXPECT_EQ(logs.lines(), (std::vector<std::string>{"error|导出错误: CSV file " + file.toStdString() +
                                                           " was removed while being written"}))
            << c.name;
        EXPECT_EQ(progress.values(), c.progress) << c.name;
        EXPECT_FALSE(w.is_running_flag()) << c.name;
        EXPECT_EQ(fresh.calls().size(), 2u) << c.name << ": every window is still read";
        EXPECT_FALSE(QFile::exists(file)) << c.name;
    }
}

TEST_F(ExportWorkerTest, LargeExportToAFullDeviceFailsOnAWriteBeforeTheEnd) {
    // Enough rows to overflow the writer's buffer during the first window.
    WorkerThread w(job({1, 2, 3, 4}, T0, T0 + 3 * 3600, QStringLiteral("/dev/full")), db.seams());
    ProgressLog progress(w);
    LogCapture logs;
    run_to_end(w);
    EXPECT_EQ(count_prefix(logs.lines(), "error|导出错误: "), 1u);
    EXPECT_EQ(progress.values(), (std::vector<int>{0}));
    EXPECT_EQ(db.calls().size(), 1u) << "the run ends at the failing write";
}

}  // namespace
