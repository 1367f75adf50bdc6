/*
 * Wraps libpq behind a small client: Connection sends one statement at a time and waits on the
 * socket under a deadline, Result reads whole answers cell by cell in text or binary form, and
 * stream hands decoded binary rows to a callback through Row. Params builds text-format parameter
 * lists, and AwareDateTime prints the timestamptz text they send. get_conn resolves host names on
 * a helper thread, then drives a non-blocking connection attempt that a stop flag can end. In
 * non-autocommit mode the first statement opens a transaction, and the tsdata and tag readers end
 * it after reading. A missed answer deadline shuts down and closes the connection.
 */
#include <korvid/korvid.h>

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace korvid {
namespace {

// PostgreSQL type OIDs used here.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700, kFloat8 = 701,
              kVarchar = 1043, kName = 19, kBpchar = 1042, kInt4Array = 1007, kTimestamp = 1114,
              kTimestamptz = 1184, kNumeric = 1700;

// Microseconds between 1970-01-01 and 2000-01-01, the server's binary epoch.
constexpr std::int64_t kPgEpochOffsetUs = 946684800LL * 1000000LL;

// A null message gives an empty string. Trailing newlines and spaces are stripped, so libpq
// messages, which end in a newline, can be used as error text.
std::string trimmed(const char* msg) {
    std::string s = msg ? msg : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Worked example: z = 0 gives era 4, doe 135080, yoe 369, doy 306, mp 10, d 1, m 1, and y 1969
    // raised to 1970 by the last line, so 1970-01-01.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March (mp 0 is March), so January and February fall at the end of the
    // computed year and need the year step below.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += (m <= 2);
}

template <class T>
T read_be(const char* p) {
    // memcpy reads from any alignment. The bytes arrive big-endian and are swapped only on
    // little-endian hosts; any size other than 2, 4 or 8 is returned as stored.
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (sizeof(T) == 2) v = static_cast<T>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
        if constexpr (sizeof(T) == 4) v = static_cast<T>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
        if constexpr (sizeof(T) == 8) v = static_cast<T>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
    }
    return v;
}

// The binary cell decoders shared by Result and Row. `p` holds `len` bytes
// of a cell of type `type`; false when the type is not of the kind.
bool decode_integer(const char* p, int len, Oid type, std::int64_t& out) {
    switch (type) {
        case kInt2: if (len != 2) return false; out = read_be<std::int16_t>(p); return true;
        case kInt4: if (len != 4) return false; out = read_be<std::int32_t>(p); return true;
        case kInt8: if (len != 8) return false; out = read_be<std::int64_t>(p); return true;
        default: return false;
    }
}

// float4 is widened to double; integer types go through decode_integer, so an int8 above 2^53
// loses precision when it becomes a double.
bool decode_number(const char* p, int len, Oid type, double& out) {
    switch (type) {
        case kFloat4:
            if (len != 4) return false;
            out = static_cast<double>(std::bit_cast<float>(read_be<std::uint32_t>(p)));
            return true;
        case kFloat8:
            if (len != 8) return false;
            out = std::bit_cast<double>(read_be<std::uint64_t>(p));
            return true;
        default: {
            std::int64_t v = 0;
            if (!decode_integer(p, len, type, v)) return false;
            out = static_cast<double>(v);
            return true;
        }
    }
}

// A binary timestamp is signed microseconds since 2000-01-01; the offset moves it to the Unix
// epoch, so a raw 0 becomes 946684800000000. A timestamp without time zone is read as if it were
// UTC.
bool decode_epoch_us(const char* p, int len, Oid type, std::int64_t& out) {
    if ((type != kTimestamptz && type != kTimestamp) || len != 8) return false;
    out = read_be<std::int64_t>(p) + kPgEpochOffsetUs;
    return true;
}

// Used by every int32 getter, so a value that fits int64 but not int32 becomes an Error rather
// than wrapping.
std::int32_t checked_int32(std::int64_t v) {
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throw Error("value " + std::to_string(v) + " outside the 32-bit range");
    return static_cast<std::int32_t>(v);
}

template <class T>
T parse_number(const char* s, int len, const char* what) {
    T v{};
    // The whole cell must be consumed: "12" reads as 12, but "12 " or an empty cell throws.
    const auto [ptr, ec] = std::from_chars(s, s + len, v);
    if (ec != std::errc() || ptr != s + len) throw Error(std::string("cannot read ") + what + " from \"" + std::string(s, static_cast<std::size_t>(len)) + "\"");
    return v;
}

// Only the exact lowercase "public." prefix is removed, so "public.tsdata_hourly" and
// "tsdata_hourly" both give "tsdata_hourly".
std::string strip_public(std::string_view name) {
    constexpr std::string_view prefix = "public.";
    if (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
    return std::string(name);
}

// Bucket width in seconds of each aggregate table; 0 marks an unknown table, which
// aggregate_table_step turns into an Error.
int aggregate_step_or_zero(const std::string& table) {
    if (table == "tsdata_minutely") return 60;
    if (table == "tsdata_hourly") return 3600;
    if (table == "tsdata_daily") return 86400;
    return 0;
}

// The value column is spliced into the SQL text, so only these four names are let through.
bool known_value_column(std::string_view c) {
    return c == "first_value" || c == "avg_value" || c == "max_value" || c == "min_value";
}

// Ends the read transaction of a non-autocommit connection, whatever happened.
void end_read(Connection& conn) {
    if (!conn.autocommit()) conn.rollback();
}

// On success the read transaction is ended before the value is returned. On any exception a
// rollback is tried even in autocommit mode, its own failure is swallowed, and the original
// exception is rethrown.
template <class F>
auto read_and_end(Connection& conn, F&& read) {
    try {
        auto out = read();
        end_read(conn);
        return out;
    } catch (...) {
        try {
            conn.rollback();
        } catch (...) {
        }
        throw;
    }
}

}  // namespace

// ---------------------------------------------------------------- AwareDateTime

std::string AwareDateTime::text() const {
    // The offset moves the instant to local wall time. Example: epoch_us 1500000 and offset 3600
    // give local_us 3601500000, secs 3601, micros 500000, days 0, sod 3601, printed as "1970-01-01
    // 01:00:01.500000+01:00".
    const std::int64_t local_us = epoch_us + static_cast<std::int64_t>(utc_offset_sec) * 1000000;
    const std::int64_t secs = floor_div(local_us, 1000000);
    const auto micros = static_cast<int>(local_us - secs * 1000000);
    const std::int64_t days = floor_div(secs, 86400);
    const auto sod = static_cast<int>(secs - days * 86400);
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);

    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d", static_cast<long long>(y), m, d,
                          sod / 3600, sod / 60 % 60, sod % 60);
    std::string out(buf, static_cast<std::size_t>(n));
    // The fraction is printed only when it is nonzero, always with six digits.
    if (micros != 0) {
        n = std::snprintf(buf, sizeof buf, ".%06d", micros);
        out.append(buf, static_cast<std::size_t>(n));
    }
    // The offset is printed as sign, hours and minutes, e.g. -19800 gives "-05:30"; seconds are
    // appended only when it is not a whole minute.
    const int off = utc_offset_sec < 0 ? -utc_offset_sec : utc_offset_sec;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", utc_offset_sec < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    out.append(buf, static_cast<std::size_t>(n));
    if (off % 60 != 0) {
        n = std::snprintf(buf, sizeof buf, ":%02d", off % 60);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// ---------------------------------------------------------------- Params

Params& Params::add(unsigned int oid, std::optional<std::string> v) {
    // types_ and values_ grow together, so index i of each describes parameter $i+1.
    types_.push_back(oid);
    values_.push_back(std::move(v));
    return *this;
}
// Type OID 0 lets the server infer the type of the NULL from the statement.
Params& Params::null() { return add(0, std::nullopt); }
Params& Params::text(std::string v) {
    // Values travel as C strings: the server would see the text cut short.
    if (v.find('\0') != std::string::npos) throw Error("a text parameter holds a NUL byte");
    return add(kText, std::move(v));
}
// Every parameter travels as text, as send passes no binary formats, so numbers are converted with
// to_string here.
Params& Params::int32(std::int32_t v) { return add(kInt4, std::to_string(v)); }
Params& Params::int64(std::int64_t v) { return add(kInt8, std::to_string(v)); }
Params& Params::float8(double v) {
    // NaN and the infinities get the spellings the server's float8 input accepts; to_chars would
    // write other spellings.
    if (std::isnan(v)) return add(kFloat8, "NaN");
    if (std::isinf(v)) return add(kFloat8, v > 0 ? "Infinity" : "-Infinity");
    char buf[32];
    // to_chars writes the shortest text that reads back to the same double, which fits in 32
    // bytes.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return add(kFloat8, std::string(buf, r.ptr));
}
Params& Params::boolean(bool v) { return add(kBool, v ? "t" : "f"); }
// Builds an array literal, e.g. {3,5,8} gives "{3,5,8}" and an empty vector gives "{}".
Params& Params::int_array(const std::vector<int>& v) {
    std::string s = "{";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) s += ',';
        s += std::to_string(v[i]);
    }
    s += '}';
    return add(kInt4Array, std::move(s));
}
// The text carries an explicit offset, so the server reads the same instant whatever its session
// time zone.
Params& Params::timestamptz(const AwareDateTime& v) { return add(kTimestamptz, v.text()); }

// ---------------------------------------------------------------- Result

Result::Result(pg_result* r) : r_(r) {}
// The source is left null, so only one of the two objects calls PQclear.
Result::Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
Result& Result::operator=(Result&& o) noexcept {
    // Swapping hands the old result to the moved-from object, which frees it when destroyed.
    std::swap(r_, o.r_);
    return *this;
}
Result::~Result() {
    if (r_) PQclear(r_);
}

// An empty Result, e.g. one that took no answer, reports 0 rows and 0 columns.
int Result::rows() const { return r_ ? PQntuples(r_) : 0; }
int Result::columns() const { return r_ ? PQnfields(r_) : 0; }
bool Result::is_null(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }

namespace {
// A view into the result's memory: p stays valid only while the owning pg_result lives.
struct Cell {
    const char* p;
    int len;
    bool binary;
    Oid type;
};
// Every Result getter passes through here, so a bad index or a NULL cell throws before any
// decoding.
Cell cell(const pg_result* r, int row, int col) {
    if (!r || row < 0 || row >= PQntuples(r) || col < 0 || col >= PQnfields(r))
        throw Error("row " + std::to_string(row) + " column " + std::to_string(col) + " out of range");
    if (PQgetisnull(r, row, col)) throw Error("NULL in row " + std::to_string(row) + " column " + std::to_string(col));
    return {PQgetvalue(r, row, col), PQgetlength(r, row, col), PQfformat(r, col) == 1, PQftype(r, col)};
}
}  // namespace

// Text cells are parsed, while binary cells are decoded by their declared width and type.
std::int64_t Result::get_int64(int row, int col) const {
    const Cell c = cell(r_, row, col);
    if (!c.binary) return parse_number<std::int64_t>(c.p, c.len, "an integer");
    std::int64_t v = 0;
    if (!decode_integer(c.p, c.len, c.type, v)) throw Error("column " + std::to_string(col) + " is not an integer");
    return v;
}

std::int32_t Result::get_int32(int row, int col) const { return checked_int32(get_int64(row, col)); }

double Result::get_double(int row, int col) const {
    // A NULL cell reads as NaN instead of throwing; the bounds are tested first so that a bad
    // index still reaches cell() and its error.
    if (r_ && row >= 0 && row < PQntuples(r_) && col >= 0 && col < PQnfields(r_) && PQgetisnull(r_, row, col))
        return std::numeric_limits<double>::quiet_NaN();
    const Cell c = cell(r_, row, col);
    if (!c.binary) return parse_number<double>(c.p, c.len, "a number");
    // Binary numeric is not decoded here, so numeric columns must be fetched in text format.
    if (c.type == kNumeric) throw Error("numeric values must be read in text format");
    double v = 0;
    if (!decode_number(c.p, c.len, c.type, v)) throw Error("column " + std::to_string(col) + " is not a number");
    return v;
}

std::string Result::get_text(int row, int col) const {
    const Cell c = cell(r_, row, col);
    // In text format any column type comes back as the server's text; in binary format only the
    // string types are accepted.
    if (c.binary && c.type != kText && c.type != kVarchar && c.type != kName && c.type != kBpchar)
        throw Error("column " + std::to_string(col) + " is not text");
    return std::string(c.p, static_cast<std::size_t>(c.len));
}

bool Result::get_bool(int row, int col) const {
    const Cell c = cell(r_, row, col);
    // Binary bool is one byte, nonzero for true; text bool is "t" or "f".
    if (c.binary) return c.len > 0 && c.p[0] != 0;
    return c.len > 0 && (c.p[0] == 't' || c.p[0] == 'T');
}

std::int64_t Result::get_epoch_us(int row, int col) const {
    const Cell c = cell(r_, row, col);
    std::int64_t v = 0;
    // Only binary timestamp cells are accepted, since text timestamps are not parsed here.
    if (!c.binary || !decode_epoch_us(c.p, c.len, c.type, v))
        throw Error("column " + std::to_string(col) + " is not a timestamp in binary format");
    return v;
}

// ---------------------------------------------------------------- Row

namespace {
// The value of a cell of a streamed row, which must not be NULL.
template <class T, class Decode>
T row_value(const pg_result* r, int row, int col, Oid type, Decode decode, const char* kind) {
    // The decoder is tried first and the NULL flag is read only when it fails, which keeps the
    // common path to one call per cell.
    T v{};
    // A NULL cell has no bytes, which no decoder takes: asked only then.
    if (decode(PQgetvalue(r, row, col), PQgetlength(r, row, col), type, v)) return v;
    if (PQgetisnull(r, row, col) != 0) throw Error("NULL in column " + std::to_string(col));
    throw Error("column " + std::to_string(col) + " is not " + kind);
}

// Number accepts integer and float columns but not numeric, whose binary form the decoders cannot
// read.
bool column_fits(Column want, Oid type) {
    switch (want) {
        case Column::Integer: return type == kInt2 || type == kInt4 || type == kInt8;
        case Column::Number:
            return type == kInt2 || type == kInt4 || type == kInt8 || type == kFloat4 || type == kFloat8;
        case Column::Timestamp: return type == kTimestamptz || type == kTimestamp;
    }
    // Reached only for a value outside the listed enumerators.
    return false;
}
}  // namespace

// types_ is the type list stream checked on its first rows, shared by all Rows of that statement.
Oid Row::type(int col) const {
    if (col < 0 || col >= columns_) throw Error("column " + std::to_string(col) + " out of range");
    return types_[col];
}

bool Row::is_null(int col) const {
    // type() is called here only for its range check.
    type(col);  // throws for a column outside the row
    return PQgetisnull(r_, row_, col) != 0;
}

std::int64_t Row::integer(int col) const {
    // Row getters decode binary cells directly, using the type stream recorded when it checked the
    // columns.
    return row_value<std::int64_t>(r_, row_, col, type(col), decode_integer, "an integer");
}

std::int32_t Row::int32(int col) const { return checked_int32(integer(col)); }

double Row::number(int col) const { return row_value<double>(r_, row_, col, type(col), decode_number, "a number"); }

std::int64_t Row::epoch_us(int col) const {
    return row_value<std::int64_t>(r_, row_, col, type(col), decode_epoch_us, "a timestamp");
}

// ---------------------------------------------------------------- Connection

namespace {

using Clock = std::chrono::steady_clock;

// A duplicate of the connection's socket, or -1.
int own_socket(pg_conn* c) {
    // A duplicate descriptor with close-on-exec: abort can shut down the socket through it while
    // libpq keeps its own descriptor.
    const int fd = c ? PQsocket(c) : -1;
    return fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
}

}  // namespace

// The Connection takes ownership of c and finishes it in close().
Connection::Connection(pg_conn* c, bool autocommit, std::optional<std::chrono::milliseconds> answer_limit)
    : conn_(c), autocommit_(autocommit), answer_limit_(answer_limit), socket_(own_socket(c)) {}
Connection::~Connection() { close(); }

// Scopes nest and an inner one can only shorten the limit: with an outer deadline at now+5s and a
// limit of 10s, now+5s stays in force.
Connection::Deadline::Deadline(Connection& conn, std::chrono::milliseconds limit)
    : conn_(conn), outer_(conn.scope_deadline_) {
    const auto mine = Clock::now() + limit;
    conn_.scope_deadline_ = outer_ ? std::min(*outer_, mine) : mine;
}

// Restoring the outer value requires Deadlines to be destroyed in reverse order, as scoped objects
// are.
Connection::Deadline::~Deadline() { conn_.scope_deadline_ = outer_; }

// Each call yields the earlier of the scope deadline and now plus the per-answer limit; with
// neither set, it waits without limit.
Clock::time_point Connection::deadline() const {
    auto d = scope_deadline_.value_or(Clock::time_point::max());
    if (answer_limit_) d = std::min(d, Clock::now() + *answer_limit_);
    return d;
}

void Connection::set_autocommit(bool on) {
    // Turning autocommit on rolls back an open transaction, so no work is left pending when
    // statements stop being wrapped.
    if (on && !autocommit_ && in_transaction()) rollback();
    autocommit_ = on;
}

// ACTIVE counts as well, so a statement still in flight also reports true.
bool Connection::in_transaction() const {
    if (!conn_) return false;
    const auto st = PQtransactionStatus(conn_);
    return st == PQTRANS_INTRANS || st == PQTRANS_INERROR || st == PQTRANS_ACTIVE;
}

int Connection::backend_pid() const { return conn_ ? PQbackendPID(conn_) : 0; }

namespace {
// The pointers point into the strings held by params, which must outlive the send. An empty
// optional becomes a null pointer, which libpq sends as SQL NULL.
std::vector<const char*> param_values(const Params& params) {
    std::vector<const char*> values(static_cast<std::size_t>(params.count()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& v = params.values()[i];
        values[i] = v ? v->c_str() : nullptr;
    }
    return values;
}

// The result's own message is preferred; the connection's message is used when the result has none
// or is null.
std::string result_error(const pg_result* r, pg_conn* c) {
    const char* msg = r ? PQresultErrorMessage(r) : nullptr;
    return trimmed(msg && *msg ? msg : PQerrorMessage(c));
}

// Reads what the server sends until a whole result can be taken without
// waiting, or until `deadline`: false then. A broken connection counts as
// ready (PQgetResult reports it). What libpq holds already is looked at
// first: a streamed row that is there costs no read from the socket (and no
// move of libpq's buffer).
bool await_result(pg_conn* c, Clock::time_point deadline) {
    for (;;) {
        // Short-circuit order: a non-busy connection is ready without reading, a failed read
        // counts as ready, and otherwise the newly read input may complete a result.
        if (!PQisBusy(c) || !PQconsumeInput(c) || !PQisBusy(c)) return true;
        // Rounding up makes a remainder under one millisecond still wait 1 ms instead of spinning
        // with a zero timeout.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd pfd{PQsocket(c), POLLIN, 0};
        // Waits in slices of at most one second. EINTR retries, and any other poll failure returns
        // true so that PQgetResult reports the problem.
        if (::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) return true;
    }
}

// Takes the results of the statement in flight until none is left; false
// when `deadline` passes first. The first failure's message goes to `error`.
bool collect(pg_conn* c, Clock::time_point deadline, Result& last, std::string& error) {
    // Results keep being drained after an error, because libpq takes no new command until
    // PQgetResult returns null; last holds the final successful result.
    for (;;) {
        if (!await_result(c, deadline)) return false;
        pg_result* r = PQgetResult(c);
        if (!r) return true;
        Result owned(r);
        const auto st = PQresultStatus(r);
        if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK || st == PGRES_EMPTY_QUERY) {
            last = std::move(owned);
        } else if (error.empty()) {
            error = result_error(r, c);
        }
    }
}

bool send(pg_conn* c, const char* sql, const Params& params, Format format) {
    const int n = params.count();
    const auto values = param_values(params);
    // The parameter OIDs come from Params, and parameter formats are null, so all values go as
    // text; only the result format follows `format`.
    return PQsendQueryParams(c, sql, n, n ? params.types().data() : nullptr, n ? values.data() : nullptr, nullptr,
                             nullptr, format == Format::Binary ? 1 : 0) != 0;
}
}  // namespace

// After this the connection is closed, so every later call on it throws "connection already
// closed".
void Connection::give_up() {
    abort();  // nothing of the close below can wait on the peer
    close();
    throw Error("no answer from the server in time");
}

// The deadline is fixed before sending, and the error is thrown only after all results are
// drained, which leaves the connection ready for the next command.
Result Connection::run(const char* sql, const Params& params, Format format) {
    if (!conn_) throw Error("connection already closed");
    const auto until = deadline();
    if (!send(conn_, sql, params, format)) throw Error(trimmed(PQerrorMessage(conn_)));
    Result last;
    std::string error;
    if (!collect(conn_, until, last, error)) give_up();
    if (!error.empty()) throw Error(error);
    return last;
}

void Connection::begin_if_idle() {
    if (!conn_) throw Error("connection already closed");
    // Without autocommit, the first statement after idle opens a transaction that later statements
    // share until commit or rollback.
    if (!autocommit_ && PQtransactionStatus(conn_) == PQTRANS_IDLE) run("BEGIN", Params(), Format::Text);
}

Result Connection::execute(std::string_view sql, const Params& params, Format format) {
    begin_if_idle();
    // A string_view need not end in NUL, so it is copied into a std::string for libpq.
    return run(std::string(sql).c_str(), params, format);
}

void Connection::stream(std::string_view sql, const Params& params, const std::vector<Column>& columns,
                        const std::function<void(const Row&)>& on_row) {
    begin_if_idle();
    const auto until = deadline();
    if (!send(conn_, std::string(sql).c_str(), params, Format::Binary)) throw Error(trimmed(PQerrorMessage(conn_)));
    PQsetSingleRowMode(conn_);  // when refused, the rows come in one result: handled alike

    // types stays empty until a result with rows arrives, so the column check runs once, on the
    // first nonempty batch.
    std::vector<unsigned int> types;  // checked on the first rows
    std::exception_ptr failure;
    std::string error;
    for (;;) {
        if (!await_result(conn_, until)) give_up();
        pg_result* r = PQgetResult(conn_);
        if (!r) break;
        const Result owned(r);
        const auto st = PQresultStatus(r);
        if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
            const int rows = PQntuples(r);
            // After a failure, later rows are still read from the connection but no longer handed
            // to the callback, so the connection stays in step.
            if (failure || !error.empty() || rows == 0) continue;
            try {
                if (types.empty()) {
                    const int cols = PQnfields(r);
                    // The caller's column list must match the statement's columns in number and,
                    // below, in kind.
                    if (cols != static_cast<int>(columns.size()))
                        throw Error("the statement gives " + std::to_string(cols) + " columns, not " +
                                    std::to_string(columns.size()));
                    for (int c = 0; c < cols; ++c) {
                        // The Row decoders read only binary cells, so text-format columns are
                        // refused as well.
                        if (!column_fits(columns[static_cast<std::size_t>(c)], PQftype(r, c)) || PQfformat(r, c) != 1)
                            throw Error(std::string("column ") + PQfname(r, c) + " has an unexpected type");
                        types.push_back(PQftype(r, c));
                    }
                }
                // Each Row points into r, which is freed when this loop iteration ends; on_row
                // must not keep it.
                for (int i = 0; i < rows; ++i) on_row(Row(r, i, types.data(), static_cast<int>(types.size())));
            } catch (...) {
                // A callback or check exception is stored, not thrown, so the remaining results
                // are drained first.
                failure = std::current_exception();
            }
        } else if (st != PGRES_COMMAND_OK && error.empty()) {
            error = result_error(r, conn_);
        }
    }
    // A server error is thrown in preference to a callback failure.
    if (!error.empty()) throw Error(error);
    if (failure) std::rethrow_exception(failure);
}

Result Connection::execute_within(std::chrono::milliseconds limit, std::string_view sql, const Params& params,
                                  Format format) {
    // The limit covers the whole of execute, including any BEGIN it issues, and the outer deadline
    // returns when `within` is destroyed.
    const Deadline within(*this, limit);
    return execute(sql, params, format);
}

Result Connection::fetch_one(std::string_view sql, const Params& params, Format format) {
    // Same as execute: the result may hold any number of rows, and the caller picks the one it
    // needs.
    return execute(sql, params, format);
}

void Connection::rollback() {
    if (!conn_) throw Error("connection already closed");
    // A broken connection throws instead of sending; an idle one makes rollback a no-op.
    if (PQstatus(conn_) != CONNECTION_OK) throw Error(trimmed(PQerrorMessage(conn_)));
    if (in_transaction()) run("ROLLBACK", Params(), Format::Text);
}

void Connection::commit() {
    if (!conn_) throw Error("connection already closed");
    if (PQstatus(conn_) != CONNECTION_OK) throw Error(trimmed(PQerrorMessage(conn_)));
    if (in_transaction()) run("COMMIT", Params(), Format::Text);
}

void Connection::close() {
    // The mutex shared with abort keeps another thread from shutting down a descriptor that is
    // being closed here. A second close finds nothing to release.
    const std::lock_guard guard(socket_mutex_);
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
}

// Only shuts the socket down: libpq state stays until close, and pending reads end at once, so
// waiting calls return.
void Connection::abort() noexcept {
    const std::lock_guard guard(socket_mutex_);
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

namespace {

// How often a connection attempt looks at its stop flag.
constexpr std::chrono::milliseconds kStopCheck{50};

// Throws when the attempt is stopped or out of time.
void check_attempt(Clock::time_point deadline, const std::atomic<bool>* stop) {
    // The stop flag is tested before the clock, so a stopped attempt reports being stopped even
    // after its deadline has passed.
    if (stop && stop->load()) throw Error("connection attempt stopped");
    if (Clock::now() >= deadline) throw Error("timeout expired");
}

// Drives a started connection attempt to its end: the socket waits in slices
// of kStopCheck, so that `stop` and the deadline are seen in time.
void complete_connection(pg_conn* c, Clock::time_point deadline, const std::atomic<bool>* stop) {
    // Before the first poll the attempt waits as for writing.
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    for (;;) {
        if (st == PGRES_POLLING_OK) return;
        if (st == PGRES_POLLING_FAILED) throw Error(trimmed(PQerrorMessage(c)));
        check_attempt(deadline, stop);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // Each poll waits at most kStopCheck and never a negative time.
        const auto slice = std::clamp(left, std::chrono::milliseconds(0), kStopCheck);
        // The direction to wait for follows libpq's last polling status. PQsocket is read on every
        // pass because libpq may open a new socket when it moves on to another host.
        pollfd pfd{PQsocket(c), static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(slice.count()));
        if (ready < 0 && errno != EINTR) throw Error(std::string("poll failed: ") + std::strerror(errno));
        // PQconnectPoll is called only when the socket is ready; a timed-out slice just loops to
        // check stop and the deadline again.
        if (ready > 0) st = PQconnectPoll(c);
    }
}

// One name lookup on a thread of its own. The thread owns a share of the
// lookup, so an attempt that stops waiting for it leaves it to end alone.
struct Lookup {
    // Every field is guarded by mutex; the thread sets done last, under the lock, and then
    // notifies.
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    int status = 0;
    std::vector<std::string> addresses;  // numeric, in the resolver's order
};

std::vector<std::string> look_up(const std::string& name, const std::string& port, Clock::time_point deadline,
                                 const std::atomic<bool>* stop) {
    auto lookup = std::make_shared<Lookup>();
    // The thread holds its own shared_ptr and copies of name and port, so it may outlive this call
    // when the waiter gives up.
    std::thread([lookup, name, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;  // as libpq asks
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int status = ::getaddrinfo(name.c_str(), port.c_str(), &hints, &found);
        std::vector<std::string> addresses;
        // A failed lookup skips the loop and leaves addresses empty.
        for (const addrinfo* a = found; status == 0 && a; a = a->ai_next) {
            char text[INET6_ADDRSTRLEN] = {};
            const void* at = nullptr;
            if (a->ai_family == AF_INET6)
                at = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
            else if (a->ai_family == AF_INET)
                at = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
            // Only IPv4 and IPv6 entries are kept, converted to numeric text for libpq's hostaddr.
            if (at && ::inet_ntop(a->ai_family, at, text, sizeof text)) addresses.emplace_back(text);
        }
        if (found) ::freeaddrinfo(found);
        const std::lock_guard guard(lookup->mutex);
        lookup->status = status;
        lookup->addresses = std::move(addresses);
        lookup->done = true;
        lookup->done_cv.notify_all();
    }).detach();

    // The lock is dropped while stop and the clock are checked, and done is read again after
    // relocking. Waits wake at least every kStopCheck, and a throw here leaves the thread to
    // finish alone.
    std::unique_lock guard(lookup->mutex);
    for (;;) {
        if (lookup->done) break;
        guard.unlock();
        check_attempt(deadline, stop);
        guard.lock();
        if (lookup->done) break;
        lookup->done_cv.wait_until(guard, std::min(deadline, Clock::now() + kStopCheck));
    }
    // A resolver failure carries gai_strerror's text; a success with no usable address throws too.
    if (lookup->status != 0)
        throw Error("could not translate host name \"" + name + "\" to address: " + ::gai_strerror(lookup->status));
    if (lookup->addresses.empty()) throw Error("could not translate host name \"" + name + "\" to address");
    return lookup->addresses;
}

bool numeric_address(const std::string& host) {
    in6_addr a;
    // One in6_addr buffer is large enough for either address family.
    return ::inet_pton(AF_INET, host.c_str(), &a) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a) == 1;
}

// libpq's `host` and `hostaddr` lists for the hosts of `host` (a comma
// separated list): every name that needs a lookup appears once per address
// it has. Socket folders, numeric addresses and empty entries keep an empty
// `hostaddr` entry, which libpq fills from the host itself. Nullopt when no
// entry needs a lookup: libpq then gets `host` alone.
std::optional<std::pair<std::string, std::string>> resolved_hosts(const std::string& host, const std::string& port,
                                                                  Clock::time_point deadline,
                                                                  const std::atomic<bool>* stop) {
    // Splitting keeps empty entries: "a,,b" gives "a", "", "b", and a trailing comma gives an
    // empty last entry.
    std::vector<std::string> entries;
    for (std::size_t from = 0;;) {
        const std::size_t comma = host.find(',', from);
        entries.push_back(host.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    const auto needs_lookup = [](const std::string& e) {
        // Entries starting with '/' or '@', empty ones and numeric addresses are passed to libpq
        // as given.
        return !e.empty() && e[0] != '/' && e[0] != '@' && !numeric_address(e);
    };
    if (std::none_of(entries.begin(), entries.end(), needs_lookup)) return std::nullopt;

    std::string hosts, addrs;
    std::optional<Error> first_failure;
    bool any = false;
    // Appends to both lists in step, so entry i of hosts pairs with entry i of addrs. Example:
    // "db,/tmp" with db resolving to a1 and a2 gives hosts "db,db,/tmp" and addrs "a1,a2,".
    const auto add = [&](const std::string& h, const std::string& a) {
        if (any) {
            hosts += ',';
            addrs += ',';
        }
        hosts += h;
        addrs += a;
        any = true;
    };
    for (const std::string& e : entries) {
        if (!needs_lookup(e)) {
            add(e, "");
            continue;
        }
        try {
            for (const std::string& a : look_up(e, port, deadline, stop)) add(e, a);
        } catch (const Error& failure) {
            check_attempt(deadline, stop);  // out of time or stopped: the attempt ends
            if (!first_failure) first_failure = failure;  // the other hosts may still serve
        }
    }
    // any is false only when every entry needed a lookup and each one failed, so first_failure is
    // set here.
    if (!any) throw *first_failure;
    return std::make_pair(hosts, addrs);
}

}  // namespace

ConnectionPtr get_conn(const ConnSettings& s, const std::atomic<bool>* stop) {
    // libpq, too, waits at least 2 s; 0 (or less) waits without limit.
    const int timeout = s.connect_timeout.value_or(kDefaultConnectTimeout);
    // A timeout of 1 gives a deadline 2 s away; 0 or less gives no deadline at all.
    const auto deadline =
        timeout > 0 ? Clock::now() + std::chrono::seconds(std::max(timeout, 2)) : Clock::time_point::max();
    const std::string port = std::to_string(s.port);
    // The name is looked up here, under the deadline and the stop flag:
    // libpq's own lookup could be neither bounded nor interrupted.
    const auto hosts = resolved_hosts(s.host, port, deadline, stop);

    // The strings live in locals because settings holds their c_str pointers, which must stay
    // valid until PQconnectStartParams has read them.
    const std::string timeout_text = std::to_string(timeout);
    const std::string idle = std::to_string(s.keepalives_idle);
    const std::string interval = std::to_string(s.keepalives_interval);
    const std::string count = std::to_string(s.keepalives_count);
    const std::string user_timeout = std::to_string(s.tcp_user_timeout_ms);
    // Keyword and value side by side; the list ends with a null keyword.
    std::vector<std::pair<const char*, const char*>> settings = {
        {"host", hosts ? hosts->first.c_str() : s.host.c_str()},
        {"port", port.c_str()},
        {"user", s.user.c_str()},
        {"password", s.password.c_str()},
        {"dbname", s.dbname.c_str()},
        {"connect_timeout", timeout_text.c_str()},
        {"application_name", "plotara"},
        {"client_encoding", "UTF8"},
        {"keepalives", s.keepalives ? "1" : "0"},
        {"keepalives_idle", idle.c_str()},
        {"keepalives_interval", interval.c_str()},
        {"keepalives_count", count.c_str()},
        {"tcp_user_timeout", user_timeout.c_str()},
    };
    // hostaddr is added only with the resolved list; libpq pairs its entries with host by
    // position.
    if (hosts) settings.emplace_back("hostaddr", hosts->second.c_str());
    std::vector<const char*> keys, vals;
    for (const auto& [k, v] : settings) {
        keys.push_back(k);
        vals.push_back(v);
    }
    keys.push_back(nullptr);
    vals.push_back(nullptr);
    // expand_dbname 0 keeps dbname literal rather than parsing it as a connection string.
    pg_conn* c = PQconnectStartParams(keys.data(), vals.data(), 0);
    if (!c) throw Error("out of memory while connecting");
    try {
        // CONNECTION_BAD right after the start means the attempt could not begin at all.
        if (PQstatus(c) == CONNECTION_BAD) throw Error(trimmed(PQerrorMessage(c)));
        complete_connection(c, deadline, stop);
    } catch (...) {
        // Every failure, including a stop or a timeout, frees the half-made connection; on success
        // ownership passes to the Connection.
        PQfinish(c);
        throw;
    }
    return std::make_shared<Connection>(c, s.autocommit, s.answer_limit);
}

// Returns true only when an empty statement comes back as PGRES_EMPTY_QUERY in time and the
// connection is still OK.
bool ping(Connection* conn, std::chrono::milliseconds limit) noexcept {
    if (!conn || !conn->native()) return false;
    pg_conn* c = conn->native();
    if (PQstatus(c) != CONNECTION_OK) return false;
    // An empty statement runs nothing, so it answers even inside an aborted
    // transaction and opens none.
    if (!PQsendQuery(c, "")) return false;
    Result last;
    std::string error;
    // A missed deadline shuts down and closes the connection, so later calls on it report it
    // closed.
    if (!collect(c, Clock::now() + limit, last, error)) {
        conn->abort();
        conn->close();
        return false;
    }
    return error.empty() && last.native() && PQresultStatus(last.native()) == PGRES_EMPTY_QUERY &&
           PQstatus(c) == CONNECTION_OK;
}

std::vector<std::string> fetch_available_tsdbs(const ConnSettings& settings) {
    // Connects to "postgres" first. If that fails, it retries the configured database unless that
    // is empty or already "postgres", in which case the first error is rethrown.
    ConnSettings s = settings;
    s.autocommit = true;
    s.dbname = "postgres";
    ConnectionPtr conn;
    try {
        conn = get_conn(s);
    } catch (const Error&) {
        if (settings.dbname.empty() || settings.dbname == "postgres") throw;
        s.dbname = settings.dbname;
        conn = get_conn(s);
    }
    // With autocommit on, the query opens no transaction. It returns databases whose names start
    // with "tsdb", that accept connections and are not templates, sorted by name.
    const Result r = conn->execute(
        "SELECT datname FROM pg_database WHERE datname LIKE 'tsdb%' AND datallowconn AND NOT datistemplate "
        "ORDER BY datname");
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) out.push_back(r.get_text(i, 0));
    return out;
}

// ---------------------------------------------------------------- tsdata

std::pair<std::int64_t, std::int64_t> align_time_range(const AwareDateTime& start, const AwareDateTime& end,
                                                        int step, int offset) {
    // Times are floored to whole seconds, then to the bucket grid shifted by offset. Example: step
    // 3600 and start 5400 s give 3600 with offset 0 and 5400 with offset 1800.
    if (step <= 0) throw Error("step must be positive, not " + std::to_string(step));
    const auto align = [&](const AwareDateTime& t) {
        const std::int64_t sec = floor_div(t.epoch_us, 1000000);
        return floor_div(sec - offset, step) * step + offset;
    };
    return {align(start), align(end)};
}

int aggregate_table_step(std::string_view table) {
    const int step = aggregate_step_or_zero(strip_public(table));
    // The error names the table as the caller gave it, prefix included.
    if (step == 0) throw Error("unknown aggregate table: " + std::string(table));
    return step;
}

std::vector<AggregateRow> fetch_aggregated_tsdata_raw(Connection& conn, std::string_view table,
                                                      std::string_view value_column,
                                                      const std::vector<int>& tag_ids, const AwareDateTime& start,
                                                      const AwareDateTime& end) {
    const std::string name = strip_public(table);
    const int step = aggregate_table_step(table);
    if (!known_value_column(value_column)) throw Error("unknown value column: " + std::string(value_column));
    // An empty tag list returns before any query, so no transaction is opened.
    if (tag_ids.empty()) return {};

    // The lower bound moves back to the start of the bucket that holds it.
    const auto [start_ts, end_ts] = align_time_range(start, end, step);
    // Only the lower bound is aligned: with step 60, 12:00:30 becomes 12:00:00, while end stays as
    // given and is matched with <=.
    AwareDateTime lower{start_ts * 1000000, start.utc_offset_sec};
    // Both spliced names come from fixed sets, the table from the aggregate names and the column
    // from known_value_column.
    const std::string sql = "SELECT time_stamp, tag_id, " + std::string(value_column) + " FROM public." + name +
                            " WHERE tag_id = ANY($1) AND time_stamp >= $2 AND time_stamp <= $3"
                            " ORDER BY tag_id, time_stamp";
    // The hot path of every long window: rows are decoded straight from the
    // binary cells as they arrive.
    return read_and_end(conn, [&] {
        // At most one row per tag and bucket: reserving that much (it costs
        // address space only) spares the copies of a growing vector.
        std::vector<int> distinct(tag_ids);
        // Duplicate tag ids are collapsed so that they are counted once.
        std::sort(distinct.begin(), distinct.end());
        const auto n_ids = static_cast<std::size_t>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
        // Example: start_ts 0, end_ts 180 and step 60 give 4 buckets; the reservation below caps
        // buckets at 2^20 per tag.
        const std::int64_t buckets = end_ts >= start_ts ? (end_ts - start_ts) / step + 1 : 0;
        std::vector<AggregateRow> rows;
        rows.reserve(std::min<std::size_t>(static_cast<std::size_t>(buckets), std::size_t{1} << 20) * n_ids);
        // $1 is the int4 array of tag ids; $2 and $3 are the lower and upper bounds as timestamptz
        // text.
        conn.stream(sql, Params().int_array(tag_ids).timestamptz(lower).timestamptz(end),
                    {Column::Timestamp, Column::Integer, Column::Number}, [&](const Row& row) {
                        // A NULL value becomes NaN, while a NULL timestamp or tag id makes the Row
                        // getters throw.
                        const double v = row.is_null(2) ? std::numeric_limits<double>::quiet_NaN() : row.number(2);
                        // Timestamps are floored to whole seconds, and tag ids are range-checked
                        // into 32 bits.
                        rows.push_back({floor_div(row.epoch_us(0), 1000000), row.int32(1), v});
                    });
        return rows;
    });
}

// ---------------------------------------------------------------- tag

std::vector<TagInfo> get_all_tags(Connection& conn, bool include_deleted) {
    // One row per tag and description key. A tag whose description is not a JSON object still
    // yields one row, with a NULL key and value.
    static const char* sql =
        "SELECT t.tag_id, t.tag_name, t.deleted, e.key, e.value "
        "FROM public.tag_info t "
        "LEFT JOIN LATERAL jsonb_each_text(CASE WHEN jsonb_typeof(t.description) = 'object' "
        "THEN t.description ELSE '{}'::jsonb END) e ON true "
        "WHERE $1 OR NOT t.deleted "
        "ORDER BY t.tag_id, e.key";
    // Rows come sorted by tag_id, so all rows of a tag are adjacent and are merged into one
    // TagInfo.
    return read_and_end(conn, [&] {
        const Result r = conn.execute(sql, Params().boolean(include_deleted));
        std::vector<TagInfo> tags;
        for (int i = 0; i < r.rows(); ++i) {
            const int id = r.get_int32(i, 0);
            // A new TagInfo starts whenever the id changes; name and deleted are taken from its
            // first row.
            if (tags.empty() || tags.back().tag_id != id) {
                TagInfo t;
                t.tag_id = id;
                t.tag_name = r.get_text(i, 1);
                t.deleted = r.get_bool(i, 2);
                tags.push_back(std::move(t));
            }
            // A NULL key (no description entries) adds nothing, and a NULL value is stored as an
            // empty string.
            if (!r.is_null(i, 3)) tags.back().description[r.get_text(i, 3)] = r.is_null(i, 4) ? "" : r.get_text(i, 4);
        }
        return tags;
    });
}

}  // namespace korvid
