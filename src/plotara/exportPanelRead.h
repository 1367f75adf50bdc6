#pragma once
// The export worker: writes chosen tags over a time range to a CSV file on a
// thread of its own, over a database connection of its own.
//
// The range is cut into two-hour windows and the tags into chunks of 16
// distinct ids; every chunk of a window is read on the one-second grid,
// forward-filled (carrying each tag's last value from window to window,
// starting from 0.0) and thinned to the sampling step, and the window's rows
// are written before the next window is read, so one window is resident at a
// time. A stop request is honoured before each window and each chunk, and
// ends a connection attempt or a read in progress at once (the run's
// connection is shut down); a stopped run ends quietly. A read that has not
// answered within its limit (kReadAnswerLimit) gives its connection up and
// fails the run.
//
// Invariants:
//  - the file is opened (and its header written) before the connection, and
//    both are closed when run() ends, the file first;
//  - the final progress_updated(100), which follows the last window's own
//    value, is emitted only once the file is complete (closed, every write
//    checked, still the file at its path); a failing close, or a file removed
//    while it was written, ends the run with 0 like any other failure;
//  - nothing leaves run(): every failure is logged once as
//    "导出错误: <message>" and ends the run through stop() (progress 0); the
//    failure a stop request causes is not logged.

#include <plotara/seriesFetch.h>
#include <plotara/sharedState.h>

#include <platform/arrays.h>
#include <platform/csvfile.h>

#include <korvid/korvid.h>

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plotara {

inline constexpr int MAX_DBID_CHUNK_SIZE = 16;
inline constexpr std::int64_t MAX_TIME_INTERVAL = 7200;  // seconds per window
inline constexpr bool ENABLE_DB_SLEEP = true;
inline constexpr double DB_SLEEP_INTERVAL = 0.1;  // seconds of pause after each chunk read

// One export job, filled by the export panel.
struct export_info {
    std::vector<int> dbid_list;          // tags in CSV column order; an id may repeat
    QStringList tag_list;                // column names, one per entry of dbid_list
    std::int64_t start_time_stamp = 0;   // first second of the range (epoch seconds)
    std::int64_t end_time_stamp = 0;     // last second of the range, included
    std::int64_t sampling_time = 1;      // seconds between kept rows; 0 and 1 keep every second
    QString file_name;                   // path of the CSV file to create
};

// Collaborators of a run that tests and the benchmark replace.
struct ExportSeams {
    using Read = std::function<SeriesBlock(korvid::Connection&, const std::vector<int>&,
                                           const korvid::AwareDateTime&, const korvid::AwareDateTime&)>;
    // Opens the run's connection; throws on failure. Null: korvid's get_conn
    // with the connection settings of this moment (korvid's connect timeout),
    // ended by a stop request.
    std::function<korvid::ConnectionPtr()> connect;
    // Reads one chunk of one window on the one-second grid.
    Read read = fetch_tsdata_aligned_numpy;
    // The pause after each chunk that returned a time axis. Null: sleep.
    std::function<void(std::chrono::milliseconds)> pause;
    // How long one chunk read waits for the server in all.
    std::chrono::milliseconds read_limit = kReadAnswerLimit;
};

// A window: both ends included.
using ExportWindow = std::pair<korvid::AwareDateTime, korvid::AwareDateTime>;

class WorkerThread : public QThread {
    Q_OBJECT
Q_SIGNALS:
    void progress_updated(int percent);

public Q_SLOTS:
    // Emits progress_updated(0), then clears the stop flag. Callable from any
    // thread; takes effect at the run's next check, or at once when the run
    // is connecting or reading.
    void stop();

public:
    explicit WorkerThread(const export_info& info, ExportSeams seams = {});
    // Stops a run that is still going (without emitting) and waits for it.
    ~WorkerThread() override;

    // The range cut into windows of MAX_TIME_INTERVAL seconds; the last one
    // ends at end_time. None when end_time is not after start_time.
    std::vector<ExportWindow> get_time_intervals() const;
    // dbid_list2 cut into chunks of MAX_DBID_CHUNK_SIZE ids.
    std::vector<std::vector<int>> get_dbid_chunks() const;

    // Emits progress_updated(current * 100 / total), rounded down.
    void _update_progress(int current, int total);

    // Creates (or empties) the file and writes the header record. Throws
    // CsvWriteError when the file cannot be created or written.
    std::unique_ptr<CsvFileWriter> _init_csv_writer();
    // Forward-fills every column of `data` in place from the carried values,
    // updates the carried values, and keeps the rows whose epoch second is a
    // multiple of sampling_time (all rows when sampling_time <= 1).
    SeriesBlock _process_data_chunk(TimeVec timestamps, FloatMatrix data, const std::vector<int>& dbid_chunk);
    // Appends one record per time: local time text, then the row's values.
    void _write_data_rows(CsvFileWriter& writer, const TimeVec& timestamps, const FloatMatrix& data);

    bool is_running_flag() const { return _is_running.load(); }

    // Copies of the job.
    std::vector<int> dbid_list;
    std::vector<int> dbid_list2;  // distinct ids, in order of first occurrence
    QStringList tag_list;
    QString file_name;
    std::int64_t sampling_time = 1;
    korvid::AwareDateTime start_time;
    korvid::AwareDateTime end_time;
    // Tag id -> value carried into the next window's forward fill.
    std::unordered_map<int, float> first_fill_nan_value_dict;

protected:
    void run() override;

private:
    // Reads and writes every window; false when a stop ended it early.
    bool _export_windows(CsvFileWriter& writer, korvid::Connection& conn);
    korvid::ConnectionPtr _connect();
    // Clears the stop flag and shuts down the run's connection.
    void _halt();
    // Closes the run's connection, once _halt() can no longer reach it.
    void _release(korvid::ConnectionPtr& conn);

    std::atomic<bool> _is_running{true};
    // Set by a stop request; ends a connection attempt in progress.
    std::atomic<bool> _stop_requested{false};
    // The run's connection while it is open, for _halt() to shut down.
    std::mutex _conn_mutex;
    korvid::ConnectionPtr _conn;
    ExportSeams seams_;
};

// The fixed job of the stand-alone program: ids 100000..100099, 2025-07-23
// 00:00:00 to 2025-07-24 00:00:00 local time, "exported_data.csv", step 1.
export_info fixed_demo_job();
// "Start: <start>, End: <end>" per window, then "DBID Chunk: [a, b, ...]" per
// chunk of the worker's job.
std::vector<std::string> plan_lines(const WorkerThread& worker);

}  // namespace plotara
