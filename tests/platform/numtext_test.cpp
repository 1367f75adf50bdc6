// Shortest round-trip double texts and the value-or-placeholder text.
#include <platform/numtext.h>

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>
#include <string>

using namespace plotara;

namespace {

// Non-finite inputs shared by both tables; NaN is tested with both signs because its sign must
// never reach the text.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The table pins where the format switches: positional text for decimal exponents -4 through 15,
// scientific outside that, with a signed exponent of at least two digits; integral positional
// values keep a trailing .0.
TEST(ShortestText, Table) {
    struct Case {
        double value;
        const char* text;
    };
    // Widened floats print every digit the double needs rather than the float's short form, and
    // zero keeps its sign while NaN loses it.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {100.0, "100.0"},
        {12.5, "12.5"},
        {-3.0, "-3.0"},
        {0.1, "0.1"},
        {0.0001, "0.0001"},          // exponent -4: still positional
        {0.00012, "0.00012"},
        {1e-05, "1e-05"},            // exponent -5: scientific
        {0.000099, "9.9e-05"},
        {1e15, "1000000000000000.0"},  // exponent 15: positional
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1.5e300, "1.5e+300"},
        {-2.5e-300, "-2.5e-300"},
        {1e100, "1e+100"},
        {static_cast<double>(23.4f), "23.399999618530273"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {123456789.125, "123456789.125"},
        {kInf, "inf"},
        {-kInf, "-inf"},
        {kNaN, "nan"},
        {-kNaN, "nan"},
    };
    // Streaming the expected text names the failing case in the report.
    for (const auto& c : cases) EXPECT_EQ(shortest_text(c.value), c.text) << c.text;
}

// Reinterprets random 64-bit patterns as doubles, so subnormals, huge values and both signs all
// come up, and demands that each text reads back to the identical value.
TEST(ShortestText, ReadsBackToTheSameDouble) {
    // A fixed seed makes any failure repeat on the next run.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = rng();
        double v = 0;
        std::memcpy(&v, &bits, sizeof v);
        // Infinities and NaNs have no numeric read-back to compare, so they are skipped.
        if (!std::isfinite(v)) continue;
        const std::string text = shortest_text(v);
        double back = 0;
        const auto res = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(res.ec, std::errc()) << text;
        // The whole text must be consumed, otherwise trailing characters that from_chars stops at
        // would slip past the value check.
        ASSERT_EQ(res.ptr, text.data() + text.size()) << text;
        ASSERT_EQ(back, v) << text;
        // -0.0 == 0.0 holds, so only the sign bit catches a lost minus on zero.
        ASSERT_EQ(std::signbit(back), std::signbit(v)) << text;
    }
}

TEST(ValueText, FixedDecimalsOrThePlaceholderForNaN) {
    struct Case {
        double value;
        int decimals;
        const char* nan_text;
        const char* text;
    };
    const Case cases[] = {
        {kNaN, 2, "-", "-"},
        {kNaN, 4, "", ""},
        {-kNaN, 0, "n/a", "n/a"},
        {12.345, 2, "-", "12.35"},  // 12.345 lies above the half
        {0.125, 2, "-", "0.12"},    // an exact half goes to even
        {-0.001, 2, "-", "-0.00"},
        {kInf, 2, "-", "inf"},
        {-kInf, 2, "-", "-inf"},
        {7.0, 0, "-", "7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(value_text(c.value, c.decimals, c.nan_text), c.text) << c.value << " " << c.decimals;
}

}  // namespace
