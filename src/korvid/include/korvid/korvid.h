#pragma once
// korvid: the TSDB client library over libpq.
//
// Groups: conn (connections, statements), tsdata (aggregate reads, time
// alignment), enums (quality flags), tag (the tag catalogue).
//
// Every failure throws korvid::Error carrying libpq's message. No message,
// log line or exception carries a password or a connection string.

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

namespace korvid {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- conn

// Keyword settings of a connection. `autocommit` is ours, not libpq's: when
// it is off, the first statement on an idle connection opens a transaction
// that rollback() (or commit()) ends.
struct ConnSettings {
    std::string host;
    int port = 5432;
    std::string user;
    std::string password;
    std::string dbname;
    bool autocommit = false;
    std::optional<int> connect_timeout;  // seconds; 10 when not given
    // Dead-peer detection on TCP connections (local sockets ignore it): after
    // `keepalives_idle` idle seconds a probe goes out every
    // `keepalives_interval` seconds, and `keepalives_count` unanswered probes
    // drop the connection; so does data left unacknowledged for
    // `tcp_user_timeout_ms` (0: the system's default). With `keepalives` off
    // none of these is set.
    bool keepalives = true;
    int keepalives_idle = 5;
    int keepalives_interval = 2;
    int keepalives_count = 3;
    int tcp_user_timeout_ms = 10000;
    // Longest wait for the whole answer to one statement (the BEGIN, ROLLBACK
    // and COMMIT around reads included); none: no limit. On expiry the
    // connection is given up (see Connection) and Error thrown.
    std::optional<std::chrono::milliseconds> answer_limit;
};

inline constexpr int kDefaultConnectTimeout = 10;

// An instant to the microsecond carried with a fixed UTC offset.
struct AwareDateTime {
    std::int64_t epoch_us = 0;  // the instant: microseconds since 1970-01-01 UTC
    int utc_offset_sec = 0;     // positive east of UTC

    double epoch_seconds() const { return static_cast<double>(epoch_us) / 1e6; }
    // "YYYY-MM-DD HH:MM:SS[.ffffff]+HH:MM" (microseconds only when not zero).
    std::string text() const;

    friend bool operator==(const AwareDateTime& a, const AwareDateTime& b) { return a.epoch_us == b.epoch_us; }
    friend auto operator<=>(const AwareDateTime& a, const AwareDateTime& b) { return a.epoch_us <=> b.epoch_us; }
};

// Statement parameters, bound by position ($1, $2, ...). Values never enter
// the statement text.
class Params {
public:
    Params& null();
    Params& text(std::string v);  // a NUL byte in `v` throws Error
    Params& int32(std::int32_t v);
    Params& int64(std::int64_t v);
    Params& float8(double v);
    Params& boolean(bool v);
    Params& int_array(const std::vector<int>& v);  // integer[]
    Params& timestamptz(const AwareDateTime& v);

    int count() const { return static_cast<int>(values_.size()); }
    const std::vector<unsigned int>& types() const { return types_; }
    const std::vector<std::optional<std::string>>& values() const { return values_; }

private:
    Params& add(unsigned int oid, std::optional<std::string> v);
    std::vector<unsigned int> types_;
    std::vector<std::optional<std::string>> values_;
};

enum class Format { Text, Binary };

// The rows of one statement. Typed getters decode both formats.
class Result {
public:
    Result() = default;
    explicit Result(pg_result* r);
    Result(Result&&) noexcept;
    Result& operator=(Result&&) noexcept;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result();

    int rows() const;
    int columns() const;
    bool is_null(int row, int col) const;
    std::int32_t get_int32(int row, int col) const;    // int2/int4
    std::int64_t get_int64(int row, int col) const;    // int2/int4/int8
    double get_double(int row, int col) const;         // float4/float8/int*/numeric
    std::string get_text(int row, int col) const;      // any type in text format; text/varchar in binary
    bool get_bool(int row, int col) const;
    std::int64_t get_epoch_us(int row, int col) const; // timestamptz/timestamp
    pg_result* native() const { return r_; }

private:
    pg_result* r_ = nullptr;
};

// What a streamed column must hold. Checked once per statement, against the
// column types of its first row, before any row is handed over.
enum class Column {
    Integer,    // int2, int4 or int8
    Number,     // float4, float8, int2, int4 or int8
    Timestamp,  // timestamptz or timestamp
};

// One row of a streamed statement, read-only, in binary format, its column
// types checked against the statement's declared Columns. Valid only during
// the call that receives it. Reading a NULL cell as a value, or a column
// outside [0, columns), throws Error.
class Row {
public:
    Row(const pg_result* r, int row, const unsigned int* types, int columns)
        : r_(r), row_(row), types_(types), columns_(columns) {}
    bool is_null(int col) const;
    std::int64_t integer(int col) const;   // an Integer column, or a Number column of an integer type
    std::int32_t int32(int col) const;     // integer(col); outside the 32-bit range throws Error
    double number(int col) const;          // a Number column (integers widened)
    std::int64_t epoch_us(int col) const;  // a Timestamp column: microseconds since 1970-01-01 UTC

private:
    unsigned int type(int col) const;  // the column's type code
    const pg_result* r_;
    int row_;
    const unsigned int* types_;  // type code of each column
    int columns_;
};

// One connection, used by one thread at a time; abort() alone may come from
// any thread.
//
// Every statement waits for its answer through one bounded path: at most the
// connection's answer limit, and no longer than the deadline of a Deadline
// scope in force. A statement whose answer does not come in time gives the
// connection up: its socket is shut down and it is closed, without a cancel
// request (that would open a new connection to the same silent server and
// wait for it), and Error is thrown. Later statements throw "connection
// already closed".
class Connection {
public:
    // Bounds every statement made while it lives (the ROLLBACK or COMMIT
    // that ends a read included) by one deadline, `limit` from its making.
    // Scopes nest; the earliest deadline holds.
    class Deadline {
    public:
        Deadline(Connection& conn, std::chrono::milliseconds limit);
        Deadline(const Deadline&) = delete;
        Deadline& operator=(const Deadline&) = delete;
        ~Deadline();

    private:
        Connection& conn_;
        std::optional<std::chrono::steady_clock::time_point> outer_;
    };

    Connection(pg_conn* c, bool autocommit,
               std::optional<std::chrono::milliseconds> answer_limit = std::nullopt);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();  // closes

    bool autocommit() const { return autocommit_; }
    void set_autocommit(bool on);  // ends an open transaction by rollback first
    bool is_open() const { return conn_ != nullptr; }

    // Runs one statement and fetches all its rows. Outside autocommit mode an
    // idle connection first opens a transaction.
    Result execute(std::string_view sql, const Params& params = {}, Format format = Format::Text);
    // Like execute under a Deadline of `limit` (the BEGIN it may send
    // included).
    Result execute_within(std::chrono::milliseconds limit, std::string_view sql, const Params& params = {},
                          Format format = Format::Text);
    // Runs one statement in binary format and hands its rows over one at a
    // time as they arrive, so a large result is never held twice. The result
    // must have one column per entry of `columns`, of that kind; otherwise
    // Error is thrown before any row is handed over. A failure thrown by
    // `on_row` stops the hand-over; the remaining rows are drained and the
    // failure is rethrown once the connection is ready again.
    void stream(std::string_view sql, const Params& params, const std::vector<Column>& columns,
                const std::function<void(const Row&)>& on_row);
    // Same as execute; the first row only (rows() == 0 when none).
    Result fetch_one(std::string_view sql, const Params& params = {}, Format format = Format::Text);

    void rollback();  // ends an open transaction; nothing to do when idle
    void commit();
    void close();     // idempotent
    // Callable from any thread, at any time (also after close()): shuts the
    // connection's own socket down, so that a statement waiting on another
    // thread ends at once with an error. It acts on a duplicate of the socket
    // kept for this purpose, so it never reaches another connection's socket,
    // even when libpq has closed its own (a session ended by the server) and
    // the process reused the number. The connection is broken afterwards; its
    // owner still closes it.
    void abort() noexcept;
    bool in_transaction() const;
    int backend_pid() const;
    pg_conn* native() const { return conn_; }

private:
    // The deadline of a statement sent now.
    std::chrono::steady_clock::time_point deadline() const;
    // Sends one statement and takes its results within deadline(); gives the
    // connection up when they do not come in time.
    Result run(const char* sql, const Params& params, Format format);
    void begin_if_idle();
    [[noreturn]] void give_up();

    pg_conn* conn_ = nullptr;
    bool autocommit_ = false;
    std::optional<std::chrono::milliseconds> answer_limit_;
    std::optional<std::chrono::steady_clock::time_point> scope_deadline_;
    // Our own duplicate of libpq's socket, as abort() shuts it down: guarded,
    // so that abort() never reaches a descriptor that close() has released.
    std::mutex socket_mutex_;
    int socket_ = -1;
};

using ConnectionPtr = std::shared_ptr<Connection>;

// Opens a connection from keyword settings (never a connection string).
// Waits at most `connect_timeout` in all, the host name's lookup included:
// korvid looks the name up itself, on a thread of its own that the attempt
// stops waiting for, and hands libpq the addresses found beside the name
// (`hostaddr` with `host`; the name still serves the password file and TLS).
// When `stop` is given, another thread can end the attempt by setting it: it
// then throws Error within about 50 ms, during the lookup too.
ConnectionPtr get_conn(const ConnSettings& settings, const std::atomic<bool>* stop = nullptr);
// True when the connection answers within `limit`; false (never a throw)
// otherwise. A connection that gives no answer in time is given up (closed).
bool ping(Connection* conn, std::chrono::milliseconds limit = std::chrono::seconds(2)) noexcept;
inline bool ping(const ConnectionPtr& conn) noexcept { return ping(conn.get()); }

// Names of the server's TSDB databases (those whose names start with "tsdb"),
// in name order; connects with `settings` (their answer limit included) to
// list them.
std::vector<std::string> fetch_available_tsdbs(const ConnSettings& settings);

// ---------------------------------------------------------------- enums

// Raw sample quality: a sample is good when (quality & HIGH_MASK) == HIGH_GOOD.
struct Quality {
    static constexpr int HIGH_MASK = 0xC0;
    static constexpr int HIGH_GOOD = 0xC0;
};

// ---------------------------------------------------------------- tsdata

// a / b rounded toward negative infinity (b > 0).
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && a < 0); }

// The step grid over [start, end]: start_ts is the first grid point at or
// before `start`, end_ts the last grid point at or before `end` (whole epoch
// seconds; start_ts <= end_ts whenever start <= end).
std::pair<std::int64_t, std::int64_t> align_time_range(const AwareDateTime& start, const AwareDateTime& end,
                                                        int step, int offset = 0);

struct AggregateRow {
    std::int64_t time_stamp;  // bucket start, epoch seconds
    std::int32_t tag_id;
    double value;             // NaN for a NULL aggregate
};

// Seconds per bucket of an aggregate table: tsdata_minutely 60,
// tsdata_hourly 3600, tsdata_daily 86400 ("public." prefix allowed). Any
// other name throws korvid::Error("unknown aggregate table: <name>").
int aggregate_table_step(std::string_view table);

// Rows of an aggregate table for the tags over [start, end], the bucket that
// holds an unaligned start included. `table`: tsdata_minutely, tsdata_hourly
// or tsdata_daily ("public." prefix allowed); `value_column`: first_value,
// avg_value, max_value or min_value. Anything else throws korvid::Error.
// Outside autocommit mode the read transaction is rolled back afterwards.
std::vector<AggregateRow> fetch_aggregated_tsdata_raw(Connection& conn, std::string_view table,
                                                      std::string_view value_column,
                                                      const std::vector<int>& tag_ids, const AwareDateTime& start,
                                                      const AwareDateTime& end);

// ---------------------------------------------------------------- tag

struct TagInfo {
    int tag_id = 0;
    std::string tag_name;
    std::map<std::string, std::string> description;  // the jsonb object's entries as text
    bool deleted = false;

    // The "desc" entry, empty when absent.
    std::string desc() const {
        auto it = description.find("desc");
        return it == description.end() ? std::string() : it->second;
    }
};

// The tag catalogue in tag id order; deleted tags only when asked for.
std::vector<TagInfo> get_all_tags(Connection& conn, bool include_deleted = false);

}  // namespace korvid
