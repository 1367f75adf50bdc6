/*
 * Creates and drops throwaway PostgreSQL databases for tests through libpq, running each statement
 * on a short-lived connection of its own. create connects to the maintenance database named by
 * PGDATABASE and issues CREATE DATABASE under a generated name. It then loads the schema file into
 * the new database through exec. The destructor first ends other sessions on that database, since
 * DROP DATABASE fails while any are connected, then drops it and ignores any error.
 */
#include "testdb.h"

#include "pgenv.h"

#include <libpq-fe.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace plotara::test {
namespace {

using plotara::test::env_or;

PGconn* connect_to(const std::string& dbname) {
    const std::string host = env_or("PGHOST", "127.0.0.1"), port = env_or("PGPORT", "5432"),
                      user = env_or("PGUSER", "postgres"), password = env_or("PGPASSWORD", "");
    // A connect_timeout of 5 seconds bounds how long an unreachable server can stall create, so
    // PLOTARA_REQUIRE_DB can skip instead of hanging; libpq reads both arrays up to the nullptr
    // entry.
    const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
    const char* vals[] = {host.c_str(), port.c_str(), user.c_str(), password.c_str(), dbname.c_str(), "5", nullptr};
    return PQconnectdbParams(keys, vals, 0);
}

void run(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    const auto st = PQresultStatus(r);
    const std::string err = PQresultErrorMessage(r);
    PQclear(r);
    // Both the command and the query status count as success, so a SELECT such as
    // pg_terminate_backend passes; the message is copied before PQclear frees the result.
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(err);
}

std::string read_schema() {
    const std::string path = env_or("PLOTARA_SCHEMA", "db/schema.sql");
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read schema " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

bool in_ci() { return env_or("CI", "") == "true"; }

std::unique_ptr<TestDb> TestDb::create(std::string* why) {
    static std::atomic<int> counter{0};
    std::random_device rd;
    // Example: pid 4321, third call, random 512 gives tsdb_test_4321_2_512; the counter separates
    // fixtures within one process and the pid separates parallel test processes.
    const std::string name = "tsdb_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
                             std::to_string(rd() % 100000);
    PGconn* admin = connect_to(env_or("PGDATABASE", "postgres"));
    if (PQstatus(admin) != CONNECTION_OK) {
        if (why) *why = PQerrorMessage(admin);
        PQfinish(admin);
        return nullptr;
    }
    try {
        run(admin, "CREATE DATABASE " + name);
    } catch (const std::exception& e) {
        PQfinish(admin);
        if (why) *why = e.what();
        return nullptr;
    }
    PQfinish(admin);
    std::unique_ptr<TestDb> db(new TestDb);
    db->name_ = name;
    db->exec(read_schema());
    return db;
}

TestDb::~TestDb() {
    try {
        exec_admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name_ +
                   "' AND pid <> pg_backend_pid()");
        exec_admin("DROP DATABASE IF EXISTS " + name_);
    } catch (...) {
    }
}

korvid::ConnSettings TestDb::settings(bool autocommit) const { return settings_from_env(name_, autocommit); }

void TestDb::exec(const std::string& sql) const {
    PGconn* c = connect_to(name_);
    if (PQstatus(c) != CONNECTION_OK) {
        std::string err = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error(err);
    }
    try {
        run(c, sql);
    } catch (...) {
        PQfinish(c);
        throw;
    }
    PQfinish(c);
}

void TestDb::exec_admin(const std::string& sql) {
    PGconn* c = connect_to(env_or("PGDATABASE", "postgres"));
    if (PQstatus(c) != CONNECTION_OK) {
        std::string err = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error(err);
    }
    try {
        run(c, sql);
    } catch (...) {
        PQfinish(c);
        throw;
    }
    PQfinish(c);
}

}  // namespace plotara::test
