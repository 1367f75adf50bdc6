// Live feed: one sample per active tag per second; each aggregate bucket is
// completed from the raw samples as soon as it closes. When the server goes
// away the feed reconnects every second and resumes after the last stored
// sample, as it does at start. Up to kMaxMissed missing seconds are filled;
// after a longer stop the feed goes on from the current second and leaves a
// gap, unless a start was asked to fill from a given second (--fill-from).

#include "model.h"
#include "sim.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cmath>
#include <ctime>
#include <iostream>

namespace tsdbsim {
namespace {

// The system clock, or a simulated one that starts at a given second and
// runs at real speed (for tests and replays).
class Clock {
public:
    explicit Clock(std::optional<int64_t> start) : start_(start), t0_(std::chrono::steady_clock::now()) {}
    double now() const {
        if (start_) {
            return static_cast<double>(*start_) +
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
        }
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

private:
    std::optional<int64_t> start_;
    std::chrono::steady_clock::time_point t0_;
};

// The most seconds a catch-up fills between the last stored sample and the
// current second: a stop (server away, feed not running) of up to ten
// seconds leaves no gap.
constexpr int64_t kMaxMissed = 10;

// The first second to write when the clock reads `now` and `last` is the last
// stored sample (now > last): right after it when at most kMaxMissed seconds
// are missing, else `now`; `fill_from`, when given, is filled from whatever
// the gap (but not before `last`, nor after `now`).
int64_t first_to_write(std::optional<int64_t> last, int64_t now, std::optional<int64_t> fill_from) {
    int64_t t = last && now - *last - 1 <= kMaxMissed ? *last + 1 : now;
    if (fill_from && *fill_from < t) t = last ? std::max(*fill_from, *last + 1) : *fill_from;
    return t;
}

// One line on what a catch-up did when seconds were missing before `now`.
void report_catch_up(std::optional<int64_t> last, int64_t from, int64_t now) {
    if (!last || now - *last - 1 <= 0) return;
    const int64_t missing = now - *last - 1, gap = from - *last - 1;
    std::cout << "tsdb-sim: " << missing << " s missing after the last stored sample: ";
    if (gap == 0) std::cout << "filled";
    else if (gap == missing) std::cout << "left as a gap (more than " << kMaxMissed << " s)";
    else std::cout << "left a gap of " << gap << " s, filled the last " << missing - gap << " s";
    std::cout << std::endl;
}

std::string number(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

class Feeder {
public:
    Feeder(Conn& c, const std::vector<int>& ids, const std::vector<Signal>& signals)
        : c_(c), ids_(ids), signals_(signals) {}

    // Completes the buckets the last stored sample belongs to if they have
    // closed by `now` (a feed stopped earlier left them open), and returns
    // the time of that sample.
    std::optional<int64_t> resume(int64_t now) {
        Result r = c_.query(
            "SELECT extract(epoch FROM max(m))::bigint FROM (SELECT (SELECT max(time_stamp) FROM public.tsdata"
            " WHERE tag_id = g) AS m FROM unnest($1::int[]) AS g) AS s",
            {int_array(ids_)});
        if (r.is_null(0, 0)) return std::nullopt;
        const int64_t last = r.integer(0, 0);
        for (size_t i = 0; i < std::size(kLevels); ++i) {
            const int64_t b = floor_to(last, kLevels[i].width);
            if (b + kLevels[i].width <= now) complete_buckets(c_, kLevels[i], b, b + kLevels[i].width, ids_);
            else open_[i] = b;
        }
        return last;
    }

    void tick(int64_t t) {
        for (size_t i = 0; i < std::size(kLevels); ++i) {
            // A bucket left behind by skipped seconds.
            if (open_[i] && *open_[i] + kLevels[i].width <= t) complete(i);
        }
        insert(t);
        for (size_t i = 0; i < std::size(kLevels); ++i) {
            open_[i] = floor_to(t, kLevels[i].width);
            if (t + 1 == *open_[i] + kLevels[i].width) complete(i);
        }
    }

private:
    void complete(size_t i) {
        complete_buckets(c_, kLevels[i], *open_[i], *open_[i] + kLevels[i].width, ids_);
        open_[i].reset();
    }

    void insert(int64_t t) {
        std::string tags = "{", values = "{", qualities = "{";
        bool any = false;
        for (const Signal& s : signals_) {
            const Sample smp = s.sample(t);
            if (!smp.present) continue;
            if (any) tags += ',', values += ',', qualities += ',';
            any = true;
            tags += std::to_string(s.tag_id());
            values += smp.value ? number(*smp.value) : "NULL";
            qualities += smp.quality ? std::to_string(*smp.quality) : "NULL";
        }
        if (!any) return;
        c_.query("INSERT INTO public.tsdata (time_stamp, tag_id, value, value_quality)"
                 " SELECT to_timestamp($1::bigint), unnest($2::int[]), unnest($3::float8[]), unnest($4::int[])",
                 {std::to_string(t), tags + "}", values + "}", qualities + "}"});
    }

    Conn& c_;
    const std::vector<int>& ids_;
    const std::vector<Signal>& signals_;
    std::array<std::optional<int64_t>, 3> open_;
};

// A connection and the feeder working over it; replaced after an outage.
struct Session {
    Session(const ConnTarget& target, const std::vector<int>& ids, const std::vector<Signal>& signals)
        : conn(target), feeder(conn, ids, signals) {}
    Conn conn;
    Feeder feeder;
};

// A server message on one line (libpq's span several).
std::string one_line(const std::string& s) {
    std::string out;
    for (const char ch : s) {
        const bool space = ch == '\n' || ch == '\t' || ch == '\r' || ch == ' ';
        if (!space) out += ch;
        else if (!out.empty() && out.back() != ' ') out += ' ';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

int run_live(const Options& o) {
    require_tsdb_name(o.conn.dbname);
    // Signals are taken synchronously in the wait below, so a stop request
    // never interrupts a statement half way.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::vector<int> ids;
    std::vector<Signal> signals;
    const Clock clock(o.clock_start);
    const auto second = [&] { return static_cast<int64_t>(std::floor(clock.now())); };
    // A failure at start ends the feed; once it runs, only a lost connection
    // is waited out (nullptr while the server is away).
    auto session = std::make_unique<Session>(o.conn, ids, signals);
    require_schema(session->conn);
    Result r = session->conn.query("SELECT tag_id FROM public.tag_info WHERE NOT deleted ORDER BY tag_id");
    if (r.rows() == 0) throw std::runtime_error("no active tags in \"" + o.conn.dbname + "\" (seed it first)");
    for (int i = 0; i < r.rows(); ++i) {
        ids.push_back(static_cast<int>(r.integer(i, 0)));
        signals.emplace_back(o.seed, ids.back(), i);
    }
    std::optional<int64_t> last = session->feeder.resume(second());
    // Kept until the first catch-up has been written in full.
    std::optional<int64_t> fill_from = o.fill_from;
    std::cout << "tsdb-sim: feeding " << ids.size() << " tags of " << o.conn.dbname << " every second" << std::endl;

    // While the server is away: since when.
    bool lost = false;
    std::chrono::steady_clock::time_point lost_at;
    for (;;) {
        try {
            if (!session) {
                session = std::make_unique<Session>(o.conn, ids, signals);
                // Buckets left open by the outage are completed here.
                last = session->feeder.resume(second());
                const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::steady_clock::now() - lost_at);
                std::cout << "tsdb-sim: reconnected to " << o.conn.dbname << " after " << secs.count()
                          << " s; feeding again" << std::endl;
                lost = false;
            }
            const int64_t now = second();
            if (!last || now > *last) {
                const std::optional<int64_t> before = last;
                const int64_t from = first_to_write(last, now, fill_from);
                for (int64_t t = from; t <= now; ++t) {
                    session->feeder.tick(t);
                    last = t;
                }
                report_catch_up(before, from, now);
                fill_from.reset();
            }
        } catch (const DbError& e) {
            // A refused connection attempt has no session to ask.
            if (session && !session->conn.lost()) throw;
            if (!lost) {
                lost = true;
                lost_at = std::chrono::steady_clock::now();
                std::cerr << "tsdb-sim: lost the connection to " << o.conn.dbname << " (" << one_line(e.what())
                          << "); reconnecting every second" << std::endl;
            }
            session.reset();
        }
        const double wait = std::max(0.0, std::floor(clock.now()) + 1.0 - clock.now()) + 0.002;
        timespec ts{static_cast<time_t>(wait), static_cast<long>((wait - std::floor(wait)) * 1e9)};
        const int sig = sigtimedwait(&stop, nullptr, &ts);
        if (sig == SIGINT || sig == SIGTERM) break;
    }
    std::cout << "tsdb-sim: stopped" << std::endl;
    return 0;
}

}  // namespace tsdbsim
