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

// Decimal exponent of a to_chars scientific text.
int sci_exponent(const std::string& sci) {
    const std::size_t epos = sci.find('e');
    int exponent = 0;
    std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    return exponent;
}

// The scientific text `sci` of to_chars ("-1.2345e+02") laid out in plain
// decimal with at least one digit after the point, from the same digits.
std::string positional_text(const std::string& sci) {
    const bool negative = sci[0] == '-';
    const std::size_t epos = sci.find('e');
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < epos; ++i)
        if (sci[i] != '.') digits += sci[i];
    const int exponent = sci_exponent(sci);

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

template <class T>
std::string shortest_scientific(T value) {
    std::array<char, 64> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    return std::string(buf.data(), res.ptr);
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

std::string value_text(double value, int decimals, std::string_view nan_text) {
    if (std::isnan(value)) return std::string(nan_text);
    return fixed_text(value, decimals);
}

std::string float32_text(float value) {
    if (!std::isfinite(value)) return special_text(value);
    // Shortest round-trip digits come from the scientific form; the plain
    // form is laid out from those digits, so large values read 1000000000000000.0
    // rather than the float's exact integer.
    const std::string sci = shortest_scientific(value);
    const double magnitude = std::fabs(static_cast<double>(value));
    if (!(magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16))) return sci;
    return positional_text(sci);
}

std::string shortest_text(double value) {
    if (!std::isfinite(value)) return special_text(value);
    const std::string sci = shortest_scientific(value);
    const int exponent = sci_exponent(sci);
    if (value == 0.0 || (exponent >= -4 && exponent <= 15)) return positional_text(sci);
    return sci;
}

}  // namespace plotara
