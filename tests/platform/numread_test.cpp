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
