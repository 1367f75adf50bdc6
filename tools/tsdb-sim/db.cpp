// Database helpers shared by the commands, and the create command.

#include "sim.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tsdbsim {

// Aggregate levels, coarsest last: the target table, the date_trunc unit that buckets a sample,
// and the bucket width in seconds, which has to agree with that unit.
const Level kLevels[3] = {
    {"public.tsdata_minutely", "minute", 60},
    {"public.tsdata_hourly", "hour", 3600},
    {"public.tsdata_daily", "day", 86400},
};

namespace {

// Reads the whole file as raw bytes, because run_create sends the schema to the server as one
// script.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read schema file " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// rfind with position 0 matches only at the start, so this is a prefix test: "tsdb_dev" passes,
// while "my_tsdb" and an empty name fail.
void require_tsdb_name(const std::string& dbname) {
    if (dbname.rfind("tsdb", 0) != 0)
        throw std::runtime_error("\"" + dbname + "\" is not a TSDB database name (it must start with \"tsdb\")");
}

// One query checks all five tables; to_regclass yields NULL for a missing one, so any absent table
// makes the result false.
void require_schema(Conn& c) {
    Result r = c.query(
        "SELECT to_regclass('public.tsdata') IS NOT NULL AND to_regclass('public.tsdata_minutely') IS NOT NULL"
        " AND to_regclass('public.tsdata_hourly') IS NOT NULL AND to_regclass('public.tsdata_daily') IS NOT NULL"
        " AND to_regclass('public.tag_info') IS NOT NULL");
    if (!r.boolean(0, 0))
        throw std::runtime_error("database \"" + std::string(PQdb(c.raw())) +
                                 "\" has no TSDB schema (create it with tsdb-sim create)");
}

// Formats ids as a PostgreSQL array literal for an int[] parameter: {3, 7} gives "{3,7}" and an
// empty vector gives "{}".
std::string int_array(const std::vector<int>& v) {
    std::string s = "{";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ',';
        s += std::to_string(v[i]);
    }
    return s + "}";
}

// Recomputes the level's buckets for the given tags from raw samples in the half-open range [from,
// to). Only non-NULL values are kept, and only when their quality is NULL or has both bits of 192
// set. The upsert overwrites existing rows, so a range that starts or ends inside a bucket
// replaces that bucket with an aggregate of only part of its samples.
void complete_buckets(Conn& c, const Level& level, int64_t from, int64_t to, const std::vector<int>& tag_ids) {
    if (to <= from) return;
    // Table and unit come from kLevels, never from input.
    const std::string sql = std::string("INSERT INTO ") + level.table +
                            " (time_stamp, tag_id, first_value, avg_value, max_value, min_value)\n"
                            "SELECT date_trunc('" + level.unit + "', time_stamp), tag_id,"
                            " (array_agg(value ORDER BY time_stamp))[1], avg(value), max(value), min(value)\n"
                            "FROM public.tsdata\n"
                            "WHERE time_stamp >= to_timestamp($1::bigint) AND time_stamp < to_timestamp($2::bigint)"
                            " AND tag_id = ANY($3::int[]) AND value IS NOT NULL"
                            " AND (value_quality IS NULL OR (value_quality & 192) = 192)\n"
                            "GROUP BY 1, 2\n"
                            "ON CONFLICT (tag_id, time_stamp) DO UPDATE SET first_value = EXCLUDED.first_value,"
                            " avg_value = EXCLUDED.avg_value, max_value = EXCLUDED.max_value,"
                            " min_value = EXCLUDED.min_value";
    c.query(sql, {std::to_string(from), std::to_string(to), int_array(tag_ids)});
}

// The name is checked and the schema read before connecting, so a bad name or an unreadable file
// changes nothing on the server. The maintenance connection closes at the end of the inner block,
// before the new database is opened.
int run_create(const Options& o) {
    const std::string& name = o.conn.dbname;
    require_tsdb_name(name);
    const std::string schema = read_file(o.schema);
    {
        ConnTarget admin_target = o.conn;
        admin_target.dbname = o.maintenance_db;
        Conn admin(admin_target);
        // Database names cannot be bound as parameters in DROP or CREATE DATABASE, so the name is
        // quoted as an identifier and spliced into the statement instead.
        char* quoted = PQescapeIdentifier(admin.raw(), name.c_str(), name.size());
        if (!quoted) throw DbError("invalid database name");
        const std::string ident = quoted;
        PQfreemem(quoted);
        const bool exists = admin.query("SELECT 1 FROM pg_database WHERE datname = $1", {name}).rows() > 0;
        if (exists && !o.replace)
            throw std::runtime_error("database \"" + name + "\" already exists (use --replace to drop and recreate it)");
        // WITH (FORCE) ends other sessions on the database, so the drop does not fail while the
        // database is in use.
        if (exists) admin.exec("DROP DATABASE " + ident + " WITH (FORCE)");
        admin.exec("CREATE DATABASE " + ident + " ENCODING 'UTF8' TEMPLATE template0");
    }
    Conn db(ConnTarget{o.conn.host, o.conn.port, o.conn.user, name});
    db.exec(schema);
    std::cout << "created " << name << " from " << o.schema << "\n";
    return 0;
}

}  // namespace tsdbsim
