// Reading operator texts as numbers.
#include <platform/numread.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace plotara;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ReadNumber, AcceptedTexts) {
    struct Case {
        const char* text;  // UTF-8
        double value;
    };
    const Case cases[] = {
        {"50", 50.0},
        {" 1e3 ", 1000.0},
        {"\t-5\n", -5.0},
        {"+5", 5.0},
        {"1_000", 1000.0},
        {"1_000.000_5", 1000.0005},
        {"1e1_0", 1e10},
        {"1.", 1.0},
        {".5", 0.5},
        {"-.5e-1", -0.05},
        {"1E+2", 100.0},
        {"007", 7.0},
        {"12.3457", 12.3457},
        {"0.1", 0.1},  // correctly rounded
        {"\xEF\xBC\x91\xEF\xBC\x92", 12.0},                     // fullwidth digits
        {"\xD9\xA3.\xD9\xA5", 3.5},                             // Arabic-Indic digits
        {"\xE3\x80\x80" "42" "\xC2\xA0", 42.0},                 // ideographic and no-break spaces
        {"1e999", kInf},
        {"-1e999", -kInf},
        {"1e99999999999999999999", kInf},
        {"0e99999999999999999999", 0.0},
        {"1e-999", 0.0},
        {"1e-320", 1e-320},  // subnormal, not zero
        {"inf", kInf},
        {"-Infinity", -kInf},
        {"iNF", kInf},
        {"+INFINITY", kInf},
        {"179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096"
         "330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730"
         "270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497"
         "7919",
         kInf},  // just past the largest double
    };
    for (const auto& c : cases) {
        const auto v = read_number(QString::fromUtf8(c.text));
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
    EXPECT_TRUE(std::signbit(*read_number("-1e-999")));
    EXPECT_TRUE(std::signbit(*read_number("-0")));
}

// Texts out of a double's range with very many digits, or with exponents
// near the int64 limits: the side (infinity or zero) follows from the
// decimal exponent of the first significant digit, counted exactly, and
// texts that come back into range still convert exactly.
TEST(ReadNumber, LongDigitRunsAndHugeExponentsPickTheRightSide) {
    // 2^1024 - 2^970: from here on a text rounds to infinity.
    const std::string kHalfwayToOverflow =
        "1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179775872070963"
        "302864166928879109465555478519404026306574886715058206819089020007083836762738548458177115317644757302"
        "700698555713669596228429148198608349364752927190741684443655107043427115596995080930428801779041744977"
        "92";
    const std::size_t n = 1'100'000;
    const std::string zeros(n, '0');
    const auto num = [](std::size_t v) { return std::to_string(v); };
    const struct {
        std::string text;
        double value;
    } cases[] = {
        {"1" + zeros + "e-99999999999999", 0.0},
        {"0." + zeros + "1e99999999999999", kInf},
        {"1" + zeros + "e-" + num(n - 5), 1e5},
        {"1" + zeros + "e-" + num(n), 1.0},
        {"0." + zeros + "1e" + num(n + 1), 1.0},
        {"0." + zeros + "1e" + num(n + 300), 1e299},
        {"0." + zeros + "1e" + num(n + 310), kInf},
        {"1" + zeros + "e-" + num(n + 330), 0.0},
        {zeros + "1e-5", 1e-5},                         // leading zeros
        {"1e" + zeros + "5", 1e5},                      // exponent with leading zeros
        {zeros + "." + zeros + "e99999999999999", 0.0},  // no significant digit
        // Around half the least subnormal, far from the point.
        {"0." + zeros + "24703282292062328e" + num(n - 323), 4.9406564584124654e-324},
        {"0." + zeros + "24703282292062327e" + num(n - 323), 0.0},
        // Just below and at half-way between the largest double and 2^1024,
        // decided by a digit a million places after the point.
        {kHalfwayToOverflow.substr(0, 308) + "1." + zeros + "9", std::numeric_limits<double>::max()},
        {kHalfwayToOverflow + "." + zeros + "1", kInf},
        // Exponents at and beyond the int64 limits.
        {"1e9223372036854775807", kInf},
        {"1e9223372036854775808", kInf},
        {"1e-9223372036854775807", 0.0},
        {"1e-9223372036854775808", 0.0},
        {"123.456e9223372036854775807", kInf},
        {"0.000123e-9223372036854775807", 0.0},
        {"1" + zeros + "e-9223372036854775807", 0.0},
        {"0." + zeros + "1e9223372036854775807", kInf},
        {"1e-99999999999999999999999999999999", 0.0},
    };
    for (const auto& c : cases) {
        const auto v = read_number(QString::fromLatin1(c.text.data(), static_cast<int>(c.text.size())));
        const std::string shown = c.text.size() > 60 ? c.text.substr(0, 30) + "..." + c.text.substr(c.text.size() - 30)
                                                      : c.text;
        ASSERT_TRUE(v.has_value()) << shown;
        EXPECT_EQ(*v, c.value) << shown;
        EXPECT_FALSE(std::signbit(*v)) << shown;
        if (c.text.size() > 1000) continue;  // the sign on the short ones (each long text takes a while)
        const std::string minus = "-" + c.text;
        const auto negative = read_number(QString::fromLatin1(minus.data(), static_cast<int>(minus.size())));
        ASSERT_TRUE(negative.has_value()) << shown;
        EXPECT_EQ(*negative, -c.value) << shown;
        EXPECT_TRUE(std::signbit(*negative)) << shown;
    }
}

TEST(ReadNumber, NanInAnyLetterCase) {
    for (const char* text : {"nan", "NaN", " -nan ", "+NAN"}) {
        const auto v = read_number(QString::fromUtf8(text));
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_TRUE(std::isnan(*v)) << text;
    }
}

TEST(ReadNumber, RejectedTexts) {
    for (const char* text : {"", " ", "\t\n", "1,5", "0x10", "nan(1)", "1__0", "_1", "1_", "1_.5", "1._5", "1e_5",
                             "1e5_", "1_e5", ".", "-", "+", "e5", "1e", "1e+", "--1", "+-1", "1 2", "12abc", "abc",
                             "in", "infinit", "infinityy", "nana", "1.5.", "..5", "1e5.5", "\xE2\x85\xA0",
                             "\xC2\xB2", "1\xC2\xB2", "inf_", "0b1", "1d", "1f", "\xEF\xBC\x8B" "1"}) {
        EXPECT_FALSE(read_number(QString::fromUtf8(text)).has_value()) << text;
    }
}

}  // namespace
