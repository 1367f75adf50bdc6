#pragma once
// The shared connection settings (TSDBConn::tsdb_cfg) filled from korvid
// keyword settings, as an accepted connection dialog leaves them. For tests
// and benchmarks that link the shared state.

#include <plotara/sharedState.h>

#include <korvid/korvid.h>

namespace plotara::test {

inline void use_settings(const korvid::ConnSettings& s) {
    TSDBConn::tsdb_cfg = {{"host", QString::fromStdString(s.host)},
                          {"port", s.port},
                          {"user", QString::fromStdString(s.user)},
                          {"password", QString::fromStdString(s.password)},
                          {"dbname", QString::fromStdString(s.dbname)},
                          {"autocommit", s.autocommit}};
}

}  // namespace plotara::test
