#pragma once
// tsdb-sim: creates, seeds and feeds TSDB databases for development, tests
// and benchmarks.

#include "pg.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsdbsim {

struct Options {
    ConnTarget conn;                 // conn.dbname: the TSDB database
    std::string maintenance_db = "postgres";
    std::string schema;
    bool replace = false;
    // seed
    int tags = 16;
    int deleted = 3;
    int raw_hours = 12;
    int minutely_days = 30;
    int hourly_days = 365;
    int daily_days = 730;
    uint64_t seed = 1;
    std::optional<int64_t> end;          // seed: end of history (epoch s)
    std::optional<int64_t> clock_start;  // live: simulated clock start (epoch s)
    std::optional<int64_t> fill_from;    // live: at start, fill every missing second from here
};

// The aggregate levels, finest first.
struct Level {
    const char* table;  // public.tsdata_...
    const char* unit;   // date_trunc unit
    int64_t width;      // seconds
};
extern const Level kLevels[3];

inline int64_t floor_to(int64_t t, int64_t w) { return (t / w - ((t % w != 0) && (t < 0))) * w; }

// A name is a TSDB database name when it starts with "tsdb".
void require_tsdb_name(const std::string& dbname);
// Throws unless the connected database has the TSDB tables.
void require_schema(Conn& c);

// Recomputes the aggregate rows of `level` for the buckets in [from, to)
// (bucket-aligned) from the good-quality raw samples of `tag_ids`.
void complete_buckets(Conn& c, const Level& level, int64_t from, int64_t to, const std::vector<int>& tag_ids);

std::string int_array(const std::vector<int>& v);

int run_create(const Options& o);
int run_seed(const Options& o);
int run_live(const Options& o);

}  // namespace tsdbsim
