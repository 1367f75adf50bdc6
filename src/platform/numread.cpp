#include "numread.h"

#include <QChar>
#include <QVector>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace plotara {

namespace {

// The value 0-9 of a Unicode decimal digit, or -1.
int digit_of(uint c) {
    if (QChar::category(c) != QChar::Number_DecimalDigit) return -1;
    return QChar::digitValue(c);
}

bool ascii_word_is(const QVector<uint>& s, std::size_t from, std::size_t to, const char* word) {
    std::size_t i = from;
    for (; *word != 0; ++word, ++i) {
        if (i >= to) return false;
        uint c = s[static_cast<int>(i)];
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c != static_cast<uint>(*word)) return false;
    }
    return i == to;
}

// Reads a run of digits with single underscores between digits at `i`,
// appending the ASCII digits to `out`. False when there is no digit at `i`
// or an underscore of the run is not followed by a digit.
bool read_digits(const QVector<uint>& s, std::size_t& i, std::size_t end, std::string& out) {
    if (i >= end || digit_of(s[static_cast<int>(i)]) < 0) return false;
    while (i < end) {
        const int d = digit_of(s[static_cast<int>(i)]);
        if (d >= 0) {
            out += static_cast<char>('0' + d);
            ++i;
        } else if (s[static_cast<int>(i)] == '_') {
            if (i + 1 >= end || digit_of(s[static_cast<int>(i + 1)]) < 0) return false;
            ++i;
        } else {
            break;
        }
    }
    return true;
}

// Decimal exponents of the first significant digit past which a double
// surely overflows (1e309 > 1.8e308) or underflows (1e-325 is below half the
// least subnormal, 4.9e-324), with a margin.
constexpr std::int64_t kSureOverflow = 400;
constexpr std::int64_t kSureUnderflow = -400;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                         : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// The value of a run of ASCII digits, held at the int64 maximum.
std::int64_t saturated_value(const std::string& ascii_digits) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t v = 0;
    for (const char c : ascii_digits) {
        const int d = c - '0';
        if (v > (kMax - d) / 10) return kMax;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace

std::optional<double> read_number(const QString& text) {
    const QVector<uint> s = text.toUcs4();
    std::size_t begin = 0;
    std::size_t end = static_cast<std::size_t>(s.size());
    while (begin < end && QChar::isSpace(s[static_cast<int>(begin)])) ++begin;
    while (end > begin && QChar::isSpace(s[static_cast<int>(end - 1)])) --end;

    std::size_t i = begin;
    bool negative = false;
    if (i < end && (s[static_cast<int>(i)] == '+' || s[static_cast<int>(i)] == '-')) {
        negative = s[static_cast<int>(i)] == '-';
        ++i;
    }
    const double sign = negative ? -1.0 : 1.0;
    if (ascii_word_is(s, i, end, "inf") || ascii_word_is(s, i, end, "infinity"))
        return sign * std::numeric_limits<double>::infinity();
    if (ascii_word_is(s, i, end, "nan")) return std::numeric_limits<double>::quiet_NaN();

    const auto digit_at = [&](std::size_t k) { return k < end && digit_of(s[static_cast<int>(k)]) >= 0; };
    std::string integer;
    std::string fraction;
    if (digit_at(i) && !read_digits(s, i, end, integer)) return std::nullopt;
    if (i < end && s[static_cast<int>(i)] == '.') {
        ++i;
        if (digit_at(i) && !read_digits(s, i, end, fraction)) return std::nullopt;
    }
    if (integer.empty() && fraction.empty()) return std::nullopt;

    std::string exponent;
    bool exponent_negative = false;
    if (i < end && (s[static_cast<int>(i)] == 'e' || s[static_cast<int>(i)] == 'E')) {
        ++i;
        if (i < end && (s[static_cast<int>(i)] == '+' || s[static_cast<int>(i)] == '-')) {
            exponent_negative = s[static_cast<int>(i)] == '-';
            ++i;
        }
        if (!read_digits(s, i, end, exponent)) return std::nullopt;
    }
    if (i != end) return std::nullopt;

    // The decimal exponent of the first significant digit, exact: huge
    // exponents saturate, and the digit counts are far from the limits.
    const std::string digits = integer + fraction;
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return sign * 0.0;
    const std::int64_t magnitude = saturating_add(
        static_cast<std::int64_t>(integer.size()) - 1 - static_cast<std::int64_t>(first),
        exponent_negative ? -saturated_value(exponent) : saturated_value(exponent));
    // Beyond these every text overflows or underflows; within them the text
    // is handed on with that small exponent, so no converter limit on long
    // exponents or long digit runs can pick the wrong side.
    if (magnitude > kSureOverflow) return sign * std::numeric_limits<double>::infinity();
    if (magnitude < kSureUnderflow) return sign * 0.0;
    // The significant digits as d.ddd (trailing zeros dropped) and that exponent.
    const std::size_t last = digits.find_last_not_of('0');
    std::string ascii = digits.substr(first, 1);
    if (last > first) ascii.append(".").append(digits, first + 1, last - first);
    ascii.append("e").append(std::to_string(magnitude));

    double value = 0.0;
    const auto res = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (res.ec == std::errc::result_out_of_range)
        return magnitude > 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
    if (res.ec != std::errc() || res.ptr != ascii.data() + ascii.size()) return std::nullopt;
    return sign * value;
}

}  // namespace plotara
