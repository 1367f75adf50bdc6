#pragma once
// Reading a text typed by the operator (or stored in a file) as a number.

#include <QString>

#include <optional>

namespace plotara {

// The text as a double, or nullopt when it is not a number as a whole.
// Accepted: optional surrounding white space; an optional "+" or "-"; then
// either a decimal number (digits with an optional point and fraction, at
// least one digit before or after the point, an optional exponent of "e" or
// "E", an optional sign and digits) or one of the words "inf", "infinity"
// and "nan" in any letter case. A single "_" may stand between two digits;
// any Unicode decimal digit counts as a digit ("１２" reads 12.0).
// A magnitude too large for a double reads as infinity, one too small as
// zero (both keep the sign). Everything else fails: "", "1,5", "0x10",
// "nan(1)", "1__0", "_1", "1_", trailing or inner characters.
std::optional<double> read_number(const QString& text);

}  // namespace plotara
