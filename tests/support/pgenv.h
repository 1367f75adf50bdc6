#pragma once
// Connection settings for the server named by the standard PG* variables
// (as scripts/pg-sandbox env prints them). Used by the tests and benchmarks.

#include <korvid/korvid.h>

#include <cstdlib>
#include <string>

namespace plotara::test {

inline std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

inline korvid::ConnSettings settings_from_env(const std::string& dbname, bool autocommit = true) {
    korvid::ConnSettings s;
    s.host = env_or("PGHOST", "127.0.0.1");
    s.port = std::atoi(env_or("PGPORT", "5432").c_str());
    s.user = env_or("PGUSER", "postgres");
    s.password = env_or("PGPASSWORD", "");
    s.dbname = dbname;
    s.autocommit = autocommit;
    return s;
}

}  // namespace plotara::test
