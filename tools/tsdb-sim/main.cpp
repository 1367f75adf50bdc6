// tsdb-sim's command line: reads the arguments and runs one command.

#include "sim.h"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>

#ifndef PLOTARA_SCHEMA_PATH
// Default for --schema; a build can define PLOTARA_SCHEMA_PATH to point elsewhere, and a relative
// path resolves against the working directory.
#define PLOTARA_SCHEMA_PATH "db/schema.sql"
#endif

namespace tsdbsim {
namespace {

// Printed by the help command; the defaults and limits it lists have to be kept in step with the
// checks in parse.
const char* const kHelp = R"(usage: tsdb-sim COMMAND [OPTIONS]

Creates, seeds and live-feeds TSDB databases (PostgreSQL databases whose
names start with "tsdb") for development, tests and benchmarks.

Commands:
  create   Create the database from the schema file. Refuses when it exists
           unless --replace is given (which drops it first).
  seed     Fill an existing, empty TSDB database with a tag catalogue and
           history. Refuses when it holds data unless --replace is given
           (which empties it first). Runs in one transaction.
  live     Insert one sample per active tag per second and complete each
           minutely, hourly and daily aggregate bucket when it closes.
           Runs until SIGINT or SIGTERM; when the connection is lost it
           reconnects every second. It always goes on after the last stored
           sample: when up to ten seconds are missing (a stop of the server
           or of the feed of up to ten seconds) it fills them; when more are
           missing it starts at the current second and leaves them as a gap,
           unless --fill-from says where to fill from at start.
  help     Show this text.

Connection (each falls back to the standard PG* environment variables):
  --host HOST           server host or socket directory (PGHOST)
  --port PORT           server port (PGPORT)
  --user USER           role name (PGUSER)
  --dbname NAME         the TSDB database (PGDATABASE); must start with "tsdb"
  --maintenance-db NAME database to connect to for create (default postgres)
  The password is taken from PGPASSWORD (or libpq's password file); it is
  never accepted on the command line.

create:
  --schema FILE         schema file (default: the project's db/schema.sql)
  --replace             drop and recreate an existing database

seed:
  --tags N              active tags (default 16)
  --deleted N           deleted catalogue entries (default 3)
  --raw-hours N         hours of 1-second raw samples before the end (default
                        12; the window starts on a whole hour)
  --minutely-days N     days of minute aggregates before the raw window (30)
  --hourly-days N       days of hour aggregates before the raw window (365)
  --daily-days N        days of day aggregates before the raw window (730)
  --end EPOCH           end of the history in epoch seconds (default: now)
  --seed-random N       random seed (default 1); same seed, same data
  --replace             empty the database first

live:
  --seed-random N       must match the seed used for seeding (default 1)
  --clock-start EPOCH   run a simulated clock that starts at EPOCH and ticks
                        at real speed (default: the system clock)
  --fill-from EPOCH     at start, fill every missing second from EPOCH on,
                        however many (e.g. the --end of a seed just made, so
                        the seconds the seed took leave no gap)

Aggregates hold the first, average, maximum and minimum of the good-quality
samples ((quality & 0xC0) = 0xC0, or NULL quality) of each UTC bucket.
)";

// Reports a command-line mistake and exits with status 2, which keeps it apart from runtime
// failures that main turns into status 1.
[[noreturn]] void usage_error(const std::string& msg) {
    std::cerr << "tsdb-sim: " << msg << "\n(see tsdb-sim --help)\n";
    std::exit(2);
}

// Parses all of s as a T and enforces a lower bound. from_chars accepts no leading spaces or '+',
// and trailing text or overflow also fail. For example, "--port 0" is below 1, "12x" has trailing
// text, and "-1" is rejected for uint64_t.
template <typename T>
T parse_number(const std::string& opt, const std::string& s, T min) {
    T v{};
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < min)
        usage_error("invalid value for " + opt + ": \"" + s + "\"");
    return v;
}

// Returns the options and sets command. The help variants return early without needing a database;
// every other path ends with a non-empty dbname or exits with status 2.
Options parse(int argc, char** argv, std::string& command) {
    Options o;
    o.schema = PLOTARA_SCHEMA_PATH;
    if (argc < 2) usage_error("missing command");
    command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") return o;
    if (command != "create" && command != "seed" && command != "live") usage_error("unknown command \"" + command + "\"");
    bool have_db = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i], value;
        // A help flag anywhere after the command wins, and the arguments after it are never
        // checked.
        if (arg == "--help" || arg == "-h") {
            command = "help";
            return o;
        }
        // The only option without a value, accepted for create and seed.
        if (arg == "--replace") {
            if (command == "live") usage_error("--replace is not an option of live");
            o.replace = true;
            continue;
        }
        // A bare word after the command is an error, since every option starts with two dashes.
        if (arg.rfind("--", 0) != 0) usage_error("unexpected argument \"" + arg + "\"");
        // Both "--tags=5" and "--tags 5" work, and "--dbname=" gives an empty value.
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        } else {
            if (i + 1 >= argc) usage_error("missing value for " + arg);
            value = argv[++i];
        }
        // This is checked after the value has been taken, so a trailing bare --password reports a
        // missing value instead.
        if (arg == "--password") usage_error("passwords are taken from PGPASSWORD only");
        const bool seed = command == "seed";
        // Each option is accepted only by the commands it applies to; for any other command it
        // falls through to the unknown-option error. The port is validated as a number but stored
        // as text.
        if (arg == "--host") o.conn.host = value;
        else if (arg == "--port") o.conn.port = std::to_string(parse_number<int>(arg, value, 1));
        else if (arg == "--user") o.conn.user = value;
        else if (arg == "--dbname") o.conn.dbname = value, have_db = true;
        else if (arg == "--maintenance-db" && command == "create") o.maintenance_db = value;
        else if (arg == "--schema" && command == "create") o.schema = value;
        else if (arg == "--tags" && seed) o.tags = parse_number<int>(arg, value, 1);
        else if (arg == "--deleted" && seed) o.deleted = parse_number<int>(arg, value, 0);
        else if (arg == "--raw-hours" && seed) o.raw_hours = parse_number<int>(arg, value, 0);
        else if (arg == "--minutely-days" && seed) o.minutely_days = parse_number<int>(arg, value, 0);
        else if (arg == "--hourly-days" && seed) o.hourly_days = parse_number<int>(arg, value, 0);
        else if (arg == "--daily-days" && seed) o.daily_days = parse_number<int>(arg, value, 0);
        else if (arg == "--end" && seed) o.end = parse_number<int64_t>(arg, value, 0);
        else if (arg == "--seed-random" && command != "create") o.seed = parse_number<uint64_t>(arg, value, 0);
        else if (arg == "--clock-start" && command == "live") o.clock_start = parse_number<int64_t>(arg, value, 0);
        else if (arg == "--fill-from" && command == "live") o.fill_from = parse_number<int64_t>(arg, value, 0);
        else usage_error("unknown option " + arg + " for " + command);
    }
    // PGDATABASE is consulted only when --dbname was absent, so an explicit empty --dbname= is
    // kept and rejected below.
    if (!have_db) {
        const char* env = std::getenv("PGDATABASE");
        if (env && *env) o.conn.dbname = env;
    }
    if (o.conn.dbname.empty()) usage_error("no database given (use --dbname or PGDATABASE)");
    return o;
}

}  // namespace
}  // namespace tsdbsim

int main(int argc, char** argv) {
    using namespace tsdbsim;
    std::string command;
    const Options o = parse(argc, argv, command);
    // parse leaves command as typed when help is the first argument, so all three spellings are
    // checked here.
    if (command == "help" || command == "--help" || command == "-h") {
        std::cout << kHelp;
        return 0;
    }
    // Errors thrown by a command are printed and give status 1. parse has already rejected unknown
    // commands, so anything that is not create or seed is live.
    try {
        if (command == "create") return run_create(o);
        if (command == "seed") return run_seed(o);
        return run_live(o);
    } catch (const std::exception& e) {
        std::cerr << "tsdb-sim: error: " << e.what() << "\n";
        return 1;
    }
}
