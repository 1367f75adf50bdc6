#pragma once
// A throwaway TSDB database for one test fixture: created from db/schema.sql
// on the server named by the PG* variables (scripts/pg-sandbox env), dropped
// when the object goes. Without a reachable server the test is skipped, or
// fails when CI=true.

#include <korvid/korvid.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace plotara::test {

class TestDb {
public:
    // Creates the database, or returns null and sets `why`.
    static std::unique_ptr<TestDb> create(std::string* why);
    ~TestDb();

    const std::string& name() const { return name_; }
    // Settings of the test database (the sandbox role, password included).
    korvid::ConnSettings settings(bool autocommit = true) const;
    // Runs SQL (several statements allowed) on the test database; throws on failure.
    void exec(const std::string& sql) const;
    // Runs SQL on the server's maintenance database.
    static void exec_admin(const std::string& sql);

private:
    std::string name_;
};

// True when CI=true: missing servers are failures, not skips.
bool in_ci();

}  // namespace plotara::test

// Use at the top of a test or SetUp(): `db` receives the database.
#define PLOTARA_REQUIRE_DB(db)                                                  \
    do {                                                                        \
        std::string why_;                                                       \
        db = ::plotara::test::TestDb::create(&why_);                            \
        if (!db) {                                                              \
            if (::plotara::test::in_ci()) FAIL() << "PostgreSQL needed: " << why_; \
            GTEST_SKIP() << "PostgreSQL not reachable: " << why_;               \
        }                                                                       \
    } while (0)
