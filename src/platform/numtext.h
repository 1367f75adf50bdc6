#pragma once
// Locale-free number texts shared by every view and file writer.
// QCoreApplication switches the C locale, so nothing here uses printf,
// streams or QString::number: all digits come from std::to_chars.

#include <string>
#include <string_view>

namespace plotara {

// `value` in fixed-point notation with exactly `decimals` digits after the
// point, correctly rounded (an exact half goes to the even neighbour), no
// exponent, no grouping. A negative value keeps its minus sign even when it
// rounds to zero ("-0.00"). NaN reads "nan", infinities "inf" and "-inf".
std::string fixed_text(double value, int decimals);

// The shortest text that reads back to the same 32-bit float:
//  - 0, or a magnitude in [1e-4, 1e16): plain decimal with at least one digit
//    after the point ("0.0", "3.0", "21.5", "0.33333334");
//  - otherwise scientific, mantissa without trailing zeros, exponent with a
//    sign and at least two digits ("1e-05", "1.5e+16");
//  - "inf", "-inf" and "nan" for the special values.
// The range test looks at the float's own value, so float(0.0001), which lies
// just below 1e-4, reads "1e-04".
std::string float32_text(float value);

// The shortest text that reads back to the same double:
//  - when the decimal exponent of the first significant digit lies in
//    -4..15 (or the value is zero): plain decimal with at least one digit
//    after the point ("100.0", "0.0001", "23.399999618530273", "-0.0");
//  - otherwise scientific, mantissa without trailing zeros, exponent with a
//    sign and at least two digits ("1e-05", "1e+16", "1.5e+300");
//  - "inf", "-inf" and "nan" for the special values.
std::string shortest_text(double value);

// fixed_text(value, decimals), or `nan_text` when value is NaN.
std::string value_text(double value, int decimals, std::string_view nan_text);

}  // namespace plotara
