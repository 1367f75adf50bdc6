#pragma once
// The simulated plant: the tag catalogue and one deterministic signal per
// tag. Every value is a pure function of (random seed, tag, second), so a
// seeded history and a live feed started later join up seamlessly.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsdbsim {

// Quality codes written with samples; good when (q & 0xC0) == 0xC0.
namespace quality {
constexpr int kGood = 192;           // 0xC0
constexpr int kGoodOverride = 216;   // 0xD8 good, local override
constexpr int kUncertain = 68;       // 0x44 uncertain, last usable value
constexpr int kBad = 0;              // 0x00 bad
constexpr int kCommFailure = 24;     // 0x18 bad, communication failure
constexpr bool good(std::optional<int> q) { return !q || (*q & 0xC0) == 0xC0; }
}  // namespace quality

struct TagSpec {
    int id = 0;
    std::string name;
    std::string desc;
    std::optional<std::string> unit;
    bool deleted = false;
    int model = 0;  // index of the signal model among the active tags
};

// `active` tags that are fed plus `deleted` catalogue entries, ids from 1.
std::vector<TagSpec> make_catalogue(int active, int deleted);

// One raw sample; `present` is false inside a gap (no row at all).
struct Sample {
    bool present = false;
    std::optional<double> value;
    std::optional<int> quality;
    bool counts() const { return present && value && quality::good(quality); }
};

class Signal {
public:
    // `model` is TagSpec::model; it picks the kind of signal.
    Signal(uint64_t seed, int tag_id, int model);

    Sample sample(int64_t t) const;
    int tag_id() const { return tag_id_; }

private:
    enum class Kind { Smooth, Daily, StepResponse, Steps, Discrete, OnOff, Fill, Clog };
    enum class QualityMode { Normal, NoQuality, Flaky };

    double value(int64_t t) const;   // noiseless shape plus noise
    double shape(int64_t t) const;   // noiseless shape
    double setpoint(int64_t block) const;
    double gauss(int64_t t, uint64_t salt) const;
    uint64_t hash(uint64_t salt, int64_t k) const;

    uint64_t seed_;
    int tag_id_;
    Kind kind_;
    QualityMode qmode_;
    double lo_, hi_, noise_;
    double p1_, p2_, ph1_, ph2_;
    int64_t block_, offset_;
    double tau_;
};

}  // namespace tsdbsim
