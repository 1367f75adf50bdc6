/*
 * Builds the tag catalogue from fixed templates and generates a repeatable synthetic sample stream
 * for each active tag. Signal's constructor draws per-tag periods, phases, a time constant and a
 * block length from a hash of seed, tag id, a salt and an index. shape computes the noise-free
 * curve for a second, value adds hashed noise, and sample overlays outages, gaps and quality
 * episodes on top. Nothing changes after construction, so a sample depends only on seed, tag id,
 * template index and second, and seconds can be computed in any order or again with the same
 * result.
 */
#include "model.h"

#include <cmath>
#include <numbers>

namespace tsdbsim {
namespace {

enum Kind { Smooth, Daily, StepResponse, Steps, Discrete, OnOff, Fill, Clog };
enum QMode { Normal, NoQuality, Flaky };

// One instrument template: lo and hi bound the nominal range, and noise is a fraction of hi - lo.
struct Template {
    const char* name;  // "{n}" becomes the plant area number
    const char* desc;
    const char* unit;  // null: no unit
    Kind kind;
    double lo, hi, noise;
    QMode qmode;
};

// The first sixteen active tags take these in order; further tags repeat
// them for the next plant area. Special characters in names are deliberate.
const Template kActive[] = {
    {"TI-{n}01.PV", "Reactor R-{n}01 jacket inlet temperature", "°C", Smooth, 60, 85, 0.004, Normal},
    {"PIC-{n}02.PV", "Reactor R-{n}01 head pressure", "bar", StepResponse, 2, 6, 0.006, Normal},
    {"Line {n} Conveyor Speed", "Packing line {n} main conveyor speed", "m/min", Steps, 0, 40, 0.002, Normal},
    {"LI-{n}04.PV", "Buffer tank T-{n}04 level", "%", Fill, 0, 100, 0.003, Normal},
    {"Boiler {n}|Drum Level", "Boiler B-{n} steam drum level deviation", "mm", Smooth, -60, 60, 0.02, Flaky},
    {"AI-{n}06.PH", "Neutralisation tank T-{n}06 pH", "pH", Smooth, 6.2, 8.4, 0.01, Normal},
    {"Filter F-{n}07 dP<Limit", "Filter F-{n}07 differential pressure (\"clean\" < 40 kPa)", "kPa", Clog, 5, 95,
     0.01, Normal},
    {"Pumps P-{n}08A&B Total Flow", "Combined discharge flow of pumps P-{n}08A and P-{n}08B", "m³/h", Smooth, 120,
     260, 0.015, NoQuality},
    {"XV-{n}09.ZSO", "Outlet valve XV-{n}09 open feedback", nullptr, Discrete, 0, 1, 0, Normal},
    {"P-{n}10 Motor Current", "Circulation pump P-{n}10 motor current", "A", OnOff, 0, 48, 0.01, Normal},
    {"FIC-{n}11.PV", "Feed flow to reactor R-{n}01", "m³/h", StepResponse, 10, 35, 0.015, Normal},
    {"SI-{n}12.PV", "Agitator M-{n}12 speed", "rpm", Steps, 0, 180, 0.004, Normal},
    {"WI-{n}13.PV", "Silo S-{n}13 weight", "t", Fill, 2, 48, 0.002, Normal},
    {"JI-{n}14.PV", "Plant area {n} total active power", "kW", Daily, 800, 2400, 0.01, Normal},
    {"TI-{n}15.PV", "Ambient temperature, weather station {n}", "°C", Daily, -2, 22, 0.003, Normal},
    {"AT-{n}16.CO2", "Stack CO2 concentration, analyser AT-{n}16", "vol-%", Smooth, 3, 11, 0.03, Flaky},
};

// Retired instruments: listed in the catalogue, marked deleted.
const Template kDeleted[] = {
    {"FI-{n}90.PV", "Old feed flow meter (replaced by FIC-{n}11)", "m³/h", Smooth, 0, 1, 0, Normal},
    {"Line {n} Sorter Speed", "Packing line {n} sorter (removed)", "m/min", Smooth, 0, 1, 0, Normal},
    {"TI-{n}91.PV", "Reactor R-{n}01 outlet temperature, spare", "°C", Smooth, 0, 1, 0, Normal},
    {"Test|Tag {n}", "Commissioning test tag", nullptr, Smooth, 0, 1, 0, Normal},
};

constexpr int kActiveCount = sizeof kActive / sizeof kActive[0];
constexpr int kDeletedCount = sizeof kDeleted / sizeof kDeleted[0];

// Replaces every "{n}" with n; for example, "TI-{n}01.PV" with 2 gives "TI-201.PV".
std::string fill(const char* pattern, int n) {
    std::string s = pattern;
    const std::string num = std::to_string(n);
    for (size_t pos; (pos = s.find("{n}")) != std::string::npos;) s.replace(pos, 3, num);
    return s;
}

// index / count + 1 is the area number, so active index 16 with 16 templates gives area 2.
TagSpec spec_from(const Template& t, int index, int count) {
    TagSpec s;
    s.name = fill(t.name, index / count + 1);
    s.desc = fill(t.desc, index / count + 1);
    if (t.unit) s.unit = t.unit;
    return s;
}

uint64_t splitmix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The top 53 bits of h scaled by 2^-53 give a double in [0, 1).
double unit_of(uint64_t h) { return static_cast<double>(h >> 11) * 0x1.0p-53; }

// Integer division rounded toward negative infinity: floor_div(-7, 2) is -4 where plain division
// gives -3, so negative seconds fall in the right block.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

constexpr double kTwoPi = 2 * std::numbers::pi;

// Salts that keep the hash streams of the different effects apart.
enum Salt : uint64_t { kParam = 1, kNoise, kNoise2, kSetpoint, kGap, kOutage, kEpisode };

}  // namespace

std::vector<TagSpec> make_catalogue(int active, int deleted) {
    std::vector<TagSpec> tags;
    int a = 0, d = 0;
    for (int id = 1; a < active || d < deleted; ++id) {
        // Retired tags sit between the live ones, as in a catalogue that grew.
        const bool del = d < deleted && (a >= active || id % 6 == 0);
        TagSpec s = del ? spec_from(kDeleted[d % kDeletedCount], d, kDeletedCount)
                        : spec_from(kActive[a % kActiveCount], a, kActiveCount);
        s.id = id;
        s.deleted = del;
        // Deleted entries get model -1, and an active entry's model is its position among the
        // active tags.
        s.model = del ? -1 : a;
        tags.push_back(std::move(s));
        (del ? d : a)++;
    }
    return tags;
}

Signal::Signal(uint64_t seed, int tag_id, int model) : seed_(seed), tag_id_(tag_id) {
    // The double modulo maps any model, negative included, to a template; -1 picks the last one.
    const Template& t = kActive[((model % kActiveCount) + kActiveCount) % kActiveCount];
    kind_ = static_cast<Kind>(t.kind);
    qmode_ = static_cast<QualityMode>(t.qmode);
    lo_ = t.lo;
    hi_ = t.hi;
    // Noise becomes an absolute amplitude: 0.004 over 60..85 gives 0.1 °C.
    noise_ = t.noise * (hi_ - lo_);
    auto u = [&](int k) { return unit_of(hash(kParam, k)); };
    p1_ = 1200 + 2400 * u(0);
    p2_ = 7200 + 14400 * u(1);
    ph1_ = kTwoPi * u(2);
    ph2_ = kTwoPi * u(3);
    tau_ = 20 + 100 * u(5);
    switch (kind_) {
    // Block length in seconds, which sets the period of setpoint changes, fill cycles, clogging
    // and on/off states; for Fill it is 1800 to 5400 s.
    case Kind::Fill: block_ = 1800 + static_cast<int64_t>(3600 * u(4)); break;
    case Kind::Clog: block_ = 3 * 3600 + static_cast<int64_t>(5 * 3600 * u(4)); break;
    case Kind::Discrete:
    case Kind::OnOff: block_ = 300 + static_cast<int64_t>(1500 * u(4)); break;
    default: block_ = 600 + static_cast<int64_t>(1500 * u(4)); break;
    }
    // Shifts block boundaries by up to one block for each tag, so different tags' blocks start at
    // different seconds.
    offset_ = static_cast<int64_t>(block_ * u(6));
}

// Mixes the seed and the tag id (placed in the upper 32 bits), then the salt, then k, so each
// (seed, tag, salt, k) gets its own value.
uint64_t Signal::hash(uint64_t salt, int64_t k) const {
    return splitmix(splitmix(splitmix(seed_ ^ (static_cast<uint64_t>(tag_id_) << 32)) ^ salt) ^
                    static_cast<uint64_t>(k));
}

double Signal::gauss(int64_t t, uint64_t salt) const {
    const uint64_t h = hash(salt, t);
    // Sum of four 16-bit uniforms: close enough to a unit normal.
    double s = 0;
    for (int i = 0; i < 4; ++i) s += static_cast<double>((h >> (16 * i)) & 0xFFFF) / 65535.0;
    // Four uniforms on [0, 1] have mean 2 and variance 1/3, so subtracting 2 and scaling by
    // sqrt(3) gives mean 0 and unit variance, bounded to about ±3.46.
    return (s - 2.0) * std::sqrt(3.0);
}

double Signal::setpoint(int64_t block) const {
    const double u = unit_of(hash(kSetpoint, block));
    if (kind_ == Kind::Steps) {
        // Operators pick round numbers; the line is stopped now and then.
        if (u < 0.1) return lo_;
        // Steps setpoints are tenths of the span from 0.3 to 1.0: u = 0.5 gives round(6) / 10,
        // which is 24 m/min on a 0..40 line.
        return lo_ + (hi_ - lo_) * std::round(2 + 8 * u) / 10.0;
    }
    // Other kinds keep their setpoints within the middle 60 % of the range.
    return lo_ + (hi_ - lo_) * (0.2 + 0.6 * u);
}

double Signal::shape(int64_t t) const {
    const double span = hi_ - lo_, mid = (hi_ + lo_) / 2;
    const double td = static_cast<double>(t);
    const int64_t shifted = t + offset_;
    const int64_t k = floor_div(shifted, block_);
    const double frac = static_cast<double>(shifted - k * block_) / static_cast<double>(block_);
    switch (kind_) {
    case Kind::Smooth:
        return mid + span * (0.25 * std::sin(kTwoPi * td / p1_ + ph1_) + 0.12 * std::sin(kTwoPi * td / p2_ + ph2_));
    case Kind::Daily:
        return mid + span * (0.35 * std::sin(kTwoPi * (td / 86400.0 - 0.3) + 0.3 * ph1_) +
                             0.08 * std::sin(kTwoPi * td / p1_ + ph2_));
    case Kind::StepResponse: {
        const double from = setpoint(k - 1), to = setpoint(k);
        // A first-order approach from the previous block's setpoint to this block's, with time
        // constant tau_ seconds; frac * block_ is the number of seconds since the step.
        return from + (to - from) * (1 - std::exp(-frac * static_cast<double>(block_) / tau_));
    }
    case Kind::Steps: return setpoint(k);
    case Kind::Discrete: return unit_of(hash(kSetpoint, k)) < 0.6 ? 1.0 : 0.0;
    case Kind::OnOff:
        if (unit_of(hash(kSetpoint, k)) < 0.25) return lo_;
        return lo_ + span * (0.75 + 0.1 * std::sin(kTwoPi * td / p1_ + ph1_));
    case Kind::Fill:  // fills over 80 % of the cycle, drains in the rest
        // Rises from 10 % to 90 % of the span over the first 80 % of the block, then falls back to
        // 10 % by the block's end.
        return lo_ + span * (frac < 0.8 ? 0.1 + frac : 0.9 - 4 * (frac - 0.8));
    case Kind::Clog:  // a filter clogs slowly and is cleaned by a backwash
        return lo_ + span * (0.1 + 0.8 * std::pow(frac, 1.5));
    }
    return mid;
}

double Signal::value(int64_t t) const {
    const double v = shape(t);
    if (noise_ == 0) return v;
    return v + noise_ * gauss(t, kNoise);
}

// An empty Sample (not present) stands for a missing second. The checks run in order: outage, then
// short gap, then quality episode.
Sample Signal::sample(int64_t t) const {
    Sample s;
    // Rare outages of one to five hours (also visible in old aggregates).
    {
        const int64_t day = floor_div(t, 86400);
        const uint64_t h = hash(kOutage, day);
        // About 4 % of UTC days have an outage that starts in the first 18 hours and lasts from 1
        // h to just under 5 h.
        if (unit_of(h) < 0.04) {
            const int64_t start = day * 86400 + static_cast<int64_t>((h >> 8) % (18 * 3600));
            const int64_t len = 3600 + static_cast<int64_t>((h >> 32) % (4 * 3600));
            if (t >= start && t < start + len) return s;
        }
    }
    // Short gaps of half a minute to a few minutes.
    {
        const int64_t b = floor_div(t, 900);
        const uint64_t h = hash(kGap, b);
        // About 2 % of 15-minute windows hold a gap that starts in the first 10 minutes and lasts
        // 30 to 269 s, so it ends inside its window.
        if (unit_of(h) < 0.02) {
            const int64_t start = b * 900 + static_cast<int64_t>((h >> 8) % 600);
            const int64_t len = 30 + static_cast<int64_t>((h >> 32) % 240);
            if (t >= start && t < start + len) return s;
        }
    }
    s.present = true;
    s.value = value(t);
    if (qmode_ != QualityMode::NoQuality) s.quality = quality::kGood;
    // Episodes of bad, uncertain or overridden samples.
    const int64_t b = floor_div(t, 600);
    const uint64_t h = hash(kEpisode, b);
    // Episodes hit about 1.5 % of 10-minute blocks for Normal tags and 6 % otherwise. Each starts
    // within the first 400 s of its block and lasts 20 to 199 s.
    if (unit_of(h) < (qmode_ == QualityMode::Normal ? 0.015 : 0.06)) {
        const int64_t start = b * 600 + static_cast<int64_t>((h >> 8) % 400);
        const int64_t len = 20 + static_cast<int64_t>((h >> 24) % 180);
        if (t >= start && t < start + len) {
            const int type = static_cast<int>((h >> 40) % 4);
            // Tags without quality can only lose their value in an episode, since they carry no
            // code to mark a bad reading.
            if (qmode_ == QualityMode::NoQuality || type == 0) {
                s.value.reset();  // communication lost: no value
                if (qmode_ != QualityMode::NoQuality) s.quality = quality::kCommFailure;
            } else if (type == 1) {
                s.value = lo_ - 0.5 * (hi_ - lo_);  // failed sensor reading far out of range
                s.quality = quality::kBad;
            } else if (type == 2) {
                // Every second of the episode repeats the value of the episode's first second.
                s.value = value(start);  // frozen at the last usable value
                s.quality = quality::kUncertain;
            } else {
                s.quality = quality::kGoodOverride;
            }
        }
    }
    return s;
}

}  // namespace tsdbsim
