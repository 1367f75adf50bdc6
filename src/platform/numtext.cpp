#include "numtext.h"

#include <array>
#include <charconv>
#include <cmath>

namespace plotara {

namespace {

std::string special_text(double value) {
    if (std::isnan(value)) return "nan";
    return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string fixed_text(double value, int decimals) {
    if (!std::isfinite(value)) return special_text(value);
    if (decimals < 0) decimals = 0;
    // 309 integer digits of 1e308, a sign, a point and the decimals fit.
    std::array<char, 320 + 341> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed,
                                   decimals > 340 ? 340 : decimals);
    return std::string(buf.data(), res.ptr);
}

std::string float32_text(float value) {
    if (!std::isfinite(value)) return special_text(value);
    // Shortest round-trip digits come from the scientific form; the plain
    // form is laid out from those digits, so large values read 1000000000000000.0
    // rather than the float's exact integer.
    std::array<char, 64> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    const std::string sci(buf.data(), res.ptr);
    const double magnitude = std::fabs(static_cast<double>(value));
    if (!(magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16))) return sci;

    const bool negative = sci[0] == '-';
    const std::size_t epos = sci.find('e');
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < epos; ++i)
        if (sci[i] != '.') digits += sci[i];
    int exponent = 0;
    std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);

    std::string out = negative ? "-" : "";
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

}  // namespace plotara
