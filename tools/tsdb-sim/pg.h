#pragma once
// Thin libpq helpers for tsdb-sim: a connection that throws on failure,
// parameterised statements and a binary COPY writer.

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tsdbsim {

struct DbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where to connect. Unset fields fall back to libpq's own defaults, i.e. the
// PG* environment variables. The password is never part of this: libpq
// takes it from PGPASSWORD.
struct ConnTarget {
    std::optional<std::string> host, port, user;
    std::string dbname;
};

class Result {
public:
    explicit Result(PGresult* r) : r_(r, &PQclear) {}
    int rows() const { return PQntuples(r_.get()); }
    bool is_null(int row, int col) const { return PQgetisnull(r_.get(), row, col) != 0; }
    std::string text(int row, int col) const { return PQgetvalue(r_.get(), row, col); }
    long long integer(int row, int col) const;
    bool boolean(int row, int col) const { return text(row, col) == "t"; }
    PGresult* get() const { return r_.get(); }

private:
    std::unique_ptr<PGresult, void (*)(PGresult*)> r_;
};

class Conn {
public:
    explicit Conn(const ConnTarget& target);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // Runs one or more statements without parameters.
    void exec(const std::string& sql);
    // Runs one statement with text parameters (nullopt binds NULL).
    Result query(const std::string& sql, const std::vector<std::optional<std::string>>& params = {});
    PGconn* raw() const { return c_; }
    // True once the server side has gone (terminated, restarted, network
    // lost); a failed statement on a healthy connection leaves it false.
    bool lost() const { return PQstatus(c_) == CONNECTION_BAD; }

private:
    PGconn* c_ = nullptr;
};

// Streams rows into a table with COPY ... FROM STDIN (FORMAT binary).
class CopyWriter {
public:
    CopyWriter(Conn& conn, const std::string& table, const std::string& columns);
    ~CopyWriter();

    void row(int16_t fields);
    void timestamptz(int64_t epoch_seconds);
    void int4(int32_t v);
    void float8(double v);
    void null();
    // Ends the COPY and returns the number of rows written.
    long long finish();

private:
    void put_be(uint64_t v, int bytes);
    void flush();

    Conn& conn_;
    std::string buf_;
    long long rows_ = 0;
    bool open_ = true;
};

}  // namespace tsdbsim
