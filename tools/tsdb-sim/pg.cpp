/*
 * Wraps libpq so that every failure becomes a DbError. Conn opens a connection from keyword/value
 * pairs, pins the session time zone to UTC and sends statements through checked, which accepts
 * only success and COPY-in statuses. Result owns a PGresult and parses integer cells strictly.
 * CopyWriter starts a binary COPY through Conn::query, then builds the header, rows and fields in
 * a local buffer that is sent in chunks of about 1 MiB. Each row() must be followed by exactly as
 * many field calls as it announced, and finish() must run for the rows to be kept; otherwise the
 * destructor aborts the COPY.
 */
#include "pg.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tsdbsim {
namespace {

// Strips the trailing newline and spaces that libpq leaves on its messages; a null message becomes
// an empty string.
std::string trimmed(const char* msg) {
    std::string s = msg ? msg : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Seconds between the Unix epoch and PostgreSQL's epoch (2000-01-01 UTC).
constexpr int64_t kPgEpochOffset = 946684800;

}  // namespace

long long Result::integer(int row, int col) const {
    const char* s = PQgetvalue(r_.get(), row, col);
    long long v = 0;
    // The whole cell must parse: "12x" or an empty string throws. libpq returns an empty string
    // for a NULL cell, so a NULL also throws here.
    const auto [p, ec] = std::from_chars(s, s + std::strlen(s), v);
    if (ec != std::errc() || *p != '\0') throw DbError(std::string("not an integer: ") + s);
    return v;
}

Conn::Conn(const ConnTarget& t) {
    // The pointers in vals point into t's strings and into literals, so they only need to live
    // until PQconnectdbParams returns.
    std::vector<const char*> keys, vals;
    auto add = [&](const char* k, const std::optional<std::string>& v) {
        if (v) {
            keys.push_back(k);
            vals.push_back(v->c_str());
        }
    };
    add("host", t.host);
    add("port", t.port);
    add("user", t.user);
    keys.push_back("dbname");
    vals.push_back(t.dbname.c_str());
    keys.push_back("application_name");
    vals.push_back("tsdb-sim");
    keys.push_back("client_encoding");
    vals.push_back("UTF8");
    keys.push_back("connect_timeout");
    vals.push_back("10");
    // libpq reads both arrays up to this null pair.
    keys.push_back(nullptr);
    vals.push_back(nullptr);
    // expand_dbname = 0: a database name is only ever a name.
    c_ = PQconnectdbParams(keys.data(), vals.data(), 0);
    // PQconnectdbParams returns a connection object even when it fails, so it must still be
    // released with PQfinish before throwing.
    if (PQstatus(c_) != CONNECTION_OK) {
        const std::string err = trimmed(PQerrorMessage(c_));
        PQfinish(c_);
        c_ = nullptr;
        throw DbError("cannot connect to database \"" + t.dbname + "\": " + err);
    }
    // Buckets are cut on UTC boundaries.
    try {
        exec("SET TimeZone = 'UTC'");
    } catch (...) {
        PQfinish(c_);  // the destructor does not run for a half-built object
        c_ = nullptr;
        throw;
    }
}

Conn::~Conn() {
    if (c_) PQfinish(c_);
}

namespace {

// The Result is built before the status check so that r is cleared even when this throws.
// PGRES_COPY_IN counts as success because CopyWriter starts its COPY through query.
Result checked(PGconn* c, PGresult* r, const std::string& sql) {
    Result res(r);
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_COPY_IN) {
        std::string what = trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(c));
        const auto cut = sql.find('\n');
        // Only the first line of the SQL, cut to 80 characters, is quoted. For example, "COPY
        // public.tsdata (...) FROM STDIN" followed by a newline is quoted up to that newline.
        throw DbError(what + " (in: " + sql.substr(0, cut == std::string::npos ? 80 : std::min<size_t>(cut, 80)) + ")");
    }
    return res;
}

}  // namespace

void Conn::exec(const std::string& sql) { checked(c_, PQexec(c_, sql.c_str()), sql); }

Result Conn::query(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
    std::vector<const char*> vals;
    vals.reserve(params.size());
    // A nullopt becomes a null pointer, which libpq binds as SQL NULL. No types are passed, so the
    // server infers each parameter's type from the statement.
    for (const auto& p : params) vals.push_back(p ? p->c_str() : nullptr);
    return checked(c_,
                   PQexecParams(c_, sql.c_str(), static_cast<int>(vals.size()), nullptr, vals.data(), nullptr,
                                nullptr, 0),
                   sql);
}

CopyWriter::CopyWriter(Conn& conn, const std::string& table, const std::string& columns) : conn_(conn) {
    // The table and column names are spliced into the SQL as given; no parameters are bound.
    const std::string sql = "COPY " + table + " (" + columns + ") FROM STDIN (FORMAT binary)";
    Result r = conn_.query(sql);
    if (PQresultStatus(r.get()) != PGRES_COPY_IN) throw DbError("COPY did not start for " + table);
    // The header is the 11-byte binary COPY signature, followed by a 32-bit flags word and a
    // 32-bit header extension length, both zero.
    static const char header[] = "PGCOPY\n\377\r\n";
    buf_.append(header, 11);
    put_be(0, 4);  // flags
    put_be(0, 4);  // header extension length
}

// open_ is still true only if finish() never reached the end of the COPY. In that case the COPY is
// ended with an error message, so the server discards its rows, and all pending results are
// drained so the connection can take the next statement.
CopyWriter::~CopyWriter() {
    if (open_) PQputCopyEnd(conn_.raw(), "aborted");
    if (open_) {
        while (PGresult* r = PQgetResult(conn_.raw())) PQclear(r);
    }
}

void CopyWriter::put_be(uint64_t v, int bytes) {
    char b[8];
    // Writes the low `bytes` bytes of v, most significant first; put_be(0x0102, 2) appends 0x01
    // 0x02.
    for (int i = 0; i < bytes; ++i) b[i] = static_cast<char>((v >> (8 * (bytes - 1 - i))) & 0xFF);
    buf_.append(b, static_cast<size_t>(bytes));
}

void CopyWriter::row(int16_t fields) {
    // The buffer is flushed before a new row is begun, so every chunk sent ends on a row boundary.
    if (buf_.size() >= (1u << 20)) flush();
    put_be(static_cast<uint16_t>(fields), 2);
    ++rows_;
}

void CopyWriter::timestamptz(int64_t epoch_seconds) {
    // Every field is a 4-byte length followed by its data. Here the data is microseconds since
    // 2000-01-01 UTC, so epoch second 946684801 is written as 1000000.
    put_be(8, 4);
    put_be(static_cast<uint64_t>((epoch_seconds - kPgEpochOffset) * 1000000), 8);
}

void CopyWriter::int4(int32_t v) {
    put_be(4, 4);
    put_be(static_cast<uint32_t>(v), 4);
}

void CopyWriter::float8(double v) {
    uint64_t bits;
    // The IEEE-754 bit pattern is sent big-endian.
    std::memcpy(&bits, &v, sizeof bits);
    put_be(8, 4);
    put_be(bits, 8);
}

// A field length of -1 (0xFFFFFFFF) marks NULL.
void CopyWriter::null() { put_be(0xFFFFFFFFu, 4); }

void CopyWriter::flush() {
    if (buf_.empty()) return;
    // PQputCopyData returns 1 when the data has been queued; any other result throws.
    if (PQputCopyData(conn_.raw(), buf_.data(), static_cast<int>(buf_.size())) != 1)
        throw DbError("COPY failed: " + trimmed(PQerrorMessage(conn_.raw())));
    buf_.clear();
}

long long CopyWriter::finish() {
    // The trailer is a field count of -1.
    put_be(0xFFFF, 2);  // trailer
    flush();
    // open_ is cleared before ending the COPY, so a throw below does not make the destructor send
    // a second end.
    open_ = false;
    if (PQputCopyEnd(conn_.raw(), nullptr) != 1)
        throw DbError("COPY failed: " + trimmed(PQerrorMessage(conn_.raw())));
    std::string err;
    // Every result must be drained before the connection is usable again. Only the first error
    // message is kept.
    while (PGresult* r = PQgetResult(conn_.raw())) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK && err.empty()) err = trimmed(PQresultErrorMessage(r));
        PQclear(r);
    }
    if (!err.empty()) throw DbError("COPY failed: " + err);
    // rows_ counts row() calls, not rows confirmed by the server.
    return rows_;
}

}  // namespace tsdbsim
