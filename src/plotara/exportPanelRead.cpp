/*
 * Implements the export worker. The constructor copies the job and removes repeated ids.
 * get_time_intervals and get_dbid_chunks lay out the plan of windows and chunks. run() opens the
 * file, then the connection, and drives _export_windows, which reads each chunk of each window
 * through the read seam, fills and thins it in _process_data_chunk, lays the columns out in job
 * order and writes them with _write_data_rows. Stop state crosses threads through two atomics and
 * the mutex-guarded _conn, which _halt aborts and _release clears before closing it.
 * fixed_demo_job and plan_lines serve the stand-alone program that prints the plan.
 */
#include "exportPanelRead.h"

#include <plotara/sharedState.h>

#include <platform/log.h>
#include <platform/numtext.h>
#include <platform/timetext.h>
#include <platform/wallclock.h>

#include <QMetaObject>

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

namespace plotara {

namespace {

// AwareDateTime counts epoch microseconds, so a shift of n seconds adds n * 1'000'000 to epoch_us.
constexpr std::int64_t kMicros = 1'000'000;

// Takes t by value and returns the shifted copy. A negative count moves it back, which is how
// get_time_intervals ends a window one second before the next one starts.
korvid::AwareDateTime plus_seconds(korvid::AwareDateTime t, std::int64_t seconds) {
    t.epoch_us += seconds * kMicros;
    return t;
}

// Epoch seconds of local midnight starting the given day.
std::int64_t local_midnight(int year, int month, int day) {
    WallTime wall;
    wall.year = year;
    wall.month = month;
    wall.day = day;
    return static_cast<std::int64_t>(epoch_of(wall));
}

}  // namespace

// ------------------------------------------------------------ construction

WorkerThread::WorkerThread(const export_info& info, ExportSeams seams)
    : QThread(nullptr), seams_(std::move(seams)) {
    // dbid_list keeps repeats because it sets the CSV column order. dbid_list2 holds each id once,
    // in order of first occurrence, so that an id is read only once. For example, [5, 7, 5] gives
    // [5, 7].
    dbid_list = info.dbid_list;
    for (const int id : info.dbid_list)
        if (std::find(dbid_list2.begin(), dbid_list2.end(), id) == dbid_list2.end()) dbid_list2.push_back(id);
    start_time = ts_to_aware(static_cast<double>(info.start_time_stamp));
    end_time = ts_to_aware(static_cast<double>(info.end_time_stamp));
    file_name = info.file_name;
    sampling_time = info.sampling_time;
    tag_list = info.tag_list;
    // A seams object whose read was cleared still falls back to the database read.
    if (!seams_.read) seams_.read = fetch_tsdata_aligned_numpy;
}

// _halt does not emit, unlike stop(). Its abort of a read in progress lets wait() return soon
// instead of waiting for the server to answer.
WorkerThread::~WorkerThread() {
    _halt();
    wait();
}

// ------------------------------------------------------------ plan

std::vector<ExportWindow> WorkerThread::get_time_intervals() const {
    // Example with start at 0 and end at 10000: the first window is [0, 7199] because next = 7200
    // lies before the end. The second is [7200, 10000]: next is clamped to 10000 and kept whole,
    // since it equals end_time. When end equals 7200 there is a single window [0, 7200].
    std::vector<ExportWindow> windows;
    korvid::AwareDateTime t = start_time;
    while (t < end_time) {
        korvid::AwareDateTime next = plus_seconds(t, MAX_TIME_INTERVAL);
        if (end_time < next) next = end_time;
        windows.emplace_back(t, next < end_time ? plus_seconds(next, -1) : end_time);
        t = next;
    }
    return windows;
}

// With 20 distinct ids this gives one chunk of 16 and one of 4. No ids gives no chunks.
std::vector<std::vector<int>> WorkerThread::get_dbid_chunks() const {
    std::vector<std::vector<int>> chunks;
    for (std::size_t i = 0; i < dbid_list2.size(); i += MAX_DBID_CHUNK_SIZE) {
        const std::size_t end = std::min(dbid_list2.size(), i + MAX_DBID_CHUNK_SIZE);
        chunks.emplace_back(dbid_list2.begin() + static_cast<std::ptrdiff_t>(i),
                            dbid_list2.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return chunks;
}

// ------------------------------------------------------------ progress and stop

void WorkerThread::_update_progress(int current, int total) {
    // A total of zero or less emits nothing. The 64-bit product keeps current * 100 from
    // overflowing. For example, 5 of 12 gives 500 / 12 = 41.
    if (total <= 0) return;
    Q_EMIT progress_updated(static_cast<int>(static_cast<std::int64_t>(current) * 100 / total));
}

// The 0 goes out before the halt, so the panel's bar drops even when the run is blocked in a read.
void WorkerThread::stop() {
    Q_EMIT progress_updated(0);
    _halt();
}

// _is_running is checked before each window and chunk. _stop_requested is the flag handed to
// get_conn. The mutex is the one _connect and _release hold while they set or clear _conn, so the
// abort never reaches a connection that is being released.
void WorkerThread::_halt() {
    _is_running = false;
    _stop_requested = true;
    // A read waiting on the server ends at once.
    const std::lock_guard guard(_conn_mutex);
    if (_conn) _conn->abort();
}

// ------------------------------------------------------------ the file

std::unique_ptr<CsvFileWriter> WorkerThread::_init_csv_writer() {
    // The header is "TimeStamp" followed by one name per entry of tag_list.
    auto writer = std::make_unique<CsvFileWriter>(file_name);
    std::vector<std::string> header;
    header.reserve(static_cast<std::size_t>(tag_list.size()) + 1);
    header.emplace_back("TimeStamp");
    for (const QString& name : tag_list) header.push_back(name.toStdString());
    writer->write_record(header);
    return writer;
}

SeriesBlock WorkerThread::_process_data_chunk(TimeVec timestamps, FloatMatrix data,
                                              const std::vector<int>& dbid_chunk) {
    // Column i belongs to dbid_chunk[i]. The carried value, which run() sets to 0.0, fills the
    // column's leading NaNs. Afterwards the carried value becomes the filled last row, so the next
    // window continues from it. An empty block leaves the carried value unchanged.
    const std::size_t rows = data.rows();
    for (std::size_t i = 0; i < dbid_chunk.size() && i < data.cols(); ++i) {
        float& carried = first_fill_nan_value_dict[dbid_chunk[i]];
        nan_forward_fill_1d_inplace(data.column(i), static_cast<double>(carried));
        if (rows > 0) carried = data.at(rows - 1, i);
    }
    if (sampling_time <= 1) return {std::move(timestamps), std::move(data)};

    // Thinning picks the filled value of each kept second; it does not average.
    TimeVec kept_times;
    std::vector<float> kept;
    const std::size_t cols = data.cols();
    // Filling comes before thinning, so a kept row can hold a value from a skipped second.
    // Example: with sampling_time 60 and times 1000..1199, only 1020, 1080 and 1140 are kept.
    for (std::size_t r = 0; r < timestamps.size() && r < rows; ++r) {
        if (timestamps[r] % sampling_time != 0) continue;
        kept_times.push_back(timestamps[r]);
        // Each kept row adds cols floats in row order, matching the FloatMatrix(n, cols, ...)
        // built from them below.
        kept.insert(kept.end(), data.row(r), data.row(r) + cols);
    }
    const std::size_t n = kept_times.size();
    return {std::move(kept_times), FloatMatrix(n, cols, std::move(kept))};
}

void WorkerThread::_write_data_rows(CsvFileWriter& writer, const TimeVec& timestamps, const FloatMatrix& data) {
    std::vector<std::string> texts;
    texts.reserve(timestamps.size());
    // All times are formatted first. One fields vector of cols + 1 entries is then reused for
    // every record.
    for (const std::int64_t t : timestamps) texts.push_back(local_time_text(t, "%Y-%m-%d %H:%M:%S").toStdString());

    std::vector<std::string> fields(data.cols() + 1);
    for (std::size_t r = 0; r < texts.size(); ++r) {
        fields[0] = std::move(texts[r]);
        const float* row = data.row(r);
        for (std::size_t c = 0; c < data.cols(); ++c) fields[c + 1] = float32_text(row[c]);
        writer.write_record(fields);
    }
}

// ------------------------------------------------------------ the run

korvid::ConnectionPtr WorkerThread::_connect() {
    // With no connect seam, get_conn receives the stop flag, so a stop request ends the attempt. A
    // null result counts as a failure.
    korvid::ConnectionPtr conn = seams_.connect
                                     ? seams_.connect()
                                     : korvid::get_conn(TSDBConn::settings(std::nullopt, kReadAnswerLimit),
                                                        &_stop_requested);
    if (!conn) throw korvid::Error("no database connection");
    const std::lock_guard guard(_conn_mutex);
    _conn = conn;
    // A stop that arrived while the connection opened found _conn null in _halt and could not
    // abort it. It is aborted here instead, so the first read fails at once.
    if (!_is_running) _conn->abort();  // stopped while it opened
    return conn;
}

// _conn is cleared under the lock before close() so that a concurrent _halt cannot abort a
// connection that is closing. close() itself runs outside the lock.
void WorkerThread::_release(korvid::ConnectionPtr& conn) {
    {
        const std::lock_guard guard(_conn_mutex);
        _conn.reset();
    }
    if (conn) conn->close();
    conn.reset();
}

bool WorkerThread::_export_windows(CsvFileWriter& writer, korvid::Connection& conn) {
    const std::vector<ExportWindow> windows = get_time_intervals();
    const std::vector<std::vector<int>> chunks = get_dbid_chunks();
    // Progress counts windows, not chunks.
    const int total = static_cast<int>(windows.size());
    int done = 0;

    struct Column {
        std::size_t block;
        std::size_t col;
    };
    for (const auto& [start, end] : windows) {
        if (!_is_running) return false;
        std::optional<TimeVec> timestamps_union;
        std::vector<FloatMatrix> blocks;                // the window's processed chunks
        std::unordered_map<int, Column> data_dict;      // tag id -> its column in blocks

        for (const std::vector<int>& chunk : chunks) {
            if (!_is_running) return false;  // the window read so far is dropped
            SeriesBlock read;
            {
                // The deadline covers only this read. When it leaves scope, the next chunk gets a
                // fresh limit.
                const korvid::Connection::Deadline within(conn, seams_.read_limit);
                read = seams_.read(conn, chunk, start, end);
            }
            // A chunk with no time axis adds no columns and no pause, and its tags' carried values
            // stay as they were.
            if (read.times.empty()) continue;
            if (read.values.rows() != read.times.size() || read.values.cols() != chunk.size())
                throw std::runtime_error("chunk read returned a matrix of the wrong shape");
            SeriesBlock block = _process_data_chunk(std::move(read.times), std::move(read.values), chunk);

            // The first chunk with data sets the window's time axis. Every later chunk must match
            // it exactly, or the run fails.
            if (!timestamps_union) {
                timestamps_union = std::move(block.times);
            } else if (block.times != *timestamps_union) {
                log().error("时间戳在不同 chunk 中不一致: {} ~ {}", start.text(), end.text());
                throw std::runtime_error("跨 chunk 的时间戳不一致");
            }
            // Maps each id to the block and column where its processed values sit.
            for (std::size_t i = 0; i < chunk.size(); ++i) data_dict[chunk[i]] = Column{blocks.size(), i};
            blocks.push_back(std::move(block.values));

            // With DB_SLEEP_INTERVAL at 0.1, each pause lasts 100 ms.
            if (ENABLE_DB_SLEEP) {
                const auto pause = std::chrono::milliseconds(static_cast<int>(DB_SLEEP_INTERVAL * 1000));
                if (seams_.pause)
                    seams_.pause(pause);
                else
                    QThread::msleep(static_cast<unsigned long>(pause.count()));
            }
        }

        // A window where no chunk returned data writes no rows, but it still advances progress.
        if (timestamps_union) {
            const std::size_t rows = timestamps_union->size();
            // Columns follow dbid_list, so a repeated id fills each of its columns from the same
            // source column. An id without data is left as the matrix was built.
            FloatMatrix final_data(rows, dbid_list.size());
            for (std::size_t col = 0; col < dbid_list.size(); ++col) {
                const auto it = data_dict.find(dbid_list[col]);
                if (it == data_dict.end()) continue;
                const FloatMatrix& src = blocks[it->second.block];
                for (std::size_t r = 0; r < rows; ++r) final_data.at(r, col) = src.at(r, it->second.col);
            }
            _write_data_rows(writer, *timestamps_union, final_data);
        }
        // With 12 windows the steps are 8, 16, 25 and so on, and the last window already reports
        // 100.
        _update_progress(++done, total);
    }
    return true;
}

void WorkerThread::run() {
    std::unique_ptr<CsvFileWriter> writer;
    korvid::ConnectionPtr conn;
    std::string failure;
    try {
        // Every id starts from 0.0 on each run, so a run does not inherit values carried from an
        // earlier one.
        first_fill_nan_value_dict.clear();
        for (const int id : dbid_list) first_fill_nan_value_dict[id] = 0.0f;
        writer = _init_csv_writer();
        conn = _connect();
        // completed is false when a stop ended the loop. The file is still closed, but no 100 is
        // emitted, because stop() has already sent 0.
        const bool completed = _export_windows(*writer, *conn);
        // The file is complete only once its last buffered rows are written
        // and it is closed; a failure there is a failed export, not a success.
        writer->close();
        writer.reset();
        _release(conn);
        if (completed) Q_EMIT progress_updated(100);
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown failure";
    }
    try {
        writer.reset();  // the file first (what it can still write stays), then the connection
        _release(conn);
        // A stop request ended the run (its read, its connection attempt):
        // progress 0 is already out, and nothing went wrong.
        if (!_is_running) return;
        // This point is reached only for a failure that did not come from a stop request. stop()
        // then sends the 0 and sets both flags.
        log().error("导出错误: {}", failure);
        stop();
    } catch (...) {
        // Nothing may leave run(): the thread would take the process down.
    }
}

// ------------------------------------------------------------ stand-alone plan

export_info fixed_demo_job() {
    // Ids 100000 through 100099 make 100 distinct ids, which split into six chunks of 16 and one
    // of 4. A local day of 86400 seconds gives 12 windows.
    export_info job;
    for (int id = 100000; id < 100100; ++id) job.dbid_list.push_back(id);
    job.tag_list = QStringList{QStringLiteral("Tag1"), QStringLiteral("Tag2")};
    job.start_time_stamp = local_midnight(2025, 7, 23);
    job.end_time_stamp = local_midnight(2025, 7, 24);
    job.sampling_time = 1;
    job.file_name = QStringLiteral("exported_data.csv");
    return job;
}

// Uses only the const planning methods, so printing opens neither a database connection nor the
// file.
std::vector<std::string> plan_lines(const WorkerThread& worker) {
    std::vector<std::string> lines;
    for (const auto& [start, end] : worker.get_time_intervals())
        lines.push_back("Start: " + start.text() + ", End: " + end.text());
    for (const auto& chunk : worker.get_dbid_chunks()) {
        std::string line = "DBID Chunk: [";
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (i) line += ", ";
            line += std::to_string(chunk[i]);
        }
        lines.push_back(line + "]");
    }
    return lines;
}

}  // namespace plotara
