/*
 * Small inline helpers for number text, number parsing, row colours and the colour picker; none
 * shares state with another. shortest_text gives plain decimals for exponents from -4 to 15 and
 * scientific text beyond. read_number accepts more spellings than std::from_chars, such as a
 * leading plus sign, infinity words in any letter case and underscores between digits.
 */
#pragma once
// TEMPORARY stand-ins until the shared helpers land on main; removed then.

#include "numtext.h"
#include "sharedState.h"

#include <QColor>
#include <QColorDialog>
#include <QString>

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace plotara {

inline std::string shortest_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::array<char, 64> buf{};
    // Without a precision, to_chars gives the shortest digits that read back to the same double.
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    const std::string sci(buf.data(), res.ptr);
    const bool negative = sci[0] == '-';
    const std::size_t epos = sci.find('e');
    std::string digits;
    // Collects the mantissa digits without sign or point: "-1.2345e+03" gives "12345".
    for (std::size_t i = negative ? 1 : 0; i < epos; ++i)
        if (sci[i] != '.') digits += sci[i];
    int exponent = 0;
    // Skips 'e' and a '+', so from_chars reads "03" or "-04" as the exponent.
    std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    if (exponent < -4 || exponent >= 16) return sci;
    std::string out = negative ? "-" : "";
    // Digits before the point: 1234.5 has exponent 3, point 4, giving "1234.5".
    const int point = exponent + 1;
    // 0.00012 has exponent -4, point -3: "0." plus three zeros plus "12".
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

inline std::string value_text(double value, int decimals, std::string_view nan_text) {
    if (std::isnan(value)) return std::string(nan_text);
    return fixed_text(value, decimals);
}

inline std::optional<double> read_number(const QString& text) {
    QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    const QString low = t.toLower();
    QString body = low;
    double sign = 1;
    if (body.startsWith('+') || body.startsWith('-')) {
        if (body.startsWith('-')) sign = -1;
        body = body.mid(1);
    }
    // The infinity and NaN words are matched on lower-cased text, with or without sign.
    if (body == "inf" || body == "infinity") return sign * HUGE_VAL;
    if (body == "nan") return std::nan("");
    std::string s;
    // Walks the trimmed text in its own case; an underscore is only dropped between two digits, so
    // "1_000" reads 1000 and "_1" or "1__0" fail.
    for (int i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c == '_') {
            if (i == 0 || i + 1 >= t.size() || !t[i - 1].isDigit() || !t[i + 1].isDigit()) return std::nullopt;
            continue;
        }
        // Non-ASCII decimal digits become their ASCII digit; any other non-ASCII character fails
        // the parse.
        if (c.isDigit()) s += char('0' + c.digitValue());
        else if (c.unicode() < 128) s += char(c.unicode());
        else return std::nullopt;
    }
    const char* first = s.data();
    // from_chars takes no leading '+', so it is skipped here.
    if (*first == '+') ++first;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), v);
    // Trailing characters fail the whole text, not just the tail.
    if (ptr != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // An exponent that is too small gives zero; one that is too large gives infinity with the
        // text's sign.
        return (s.find("e-") != std::string::npos) ? 0.0 * v : (s[0] == '-' ? -HUGE_VAL : HUGE_VAL);
    }
    if (ec != std::errc()) return std::nullopt;
    return v;
}

inline QColor row_color_or_palette(const QString& color_text, int row) {
    const QColor c(color_text);
    if (c.isValid()) return c;
    // An invalid colour text falls back by row; the double modulo maps any row, negative ones too,
    // into 0 to 9: row -3 gives 7.
    return QColor(QLatin1String(LINE_COLORS[static_cast<std::size_t>(((row % 10) + 10) % 10)]));
}

namespace dialogs {
inline QColor getColor(const QColor& initial = Qt::white, QWidget* parent = nullptr, const QString& title = QString(),
                       QColorDialog::ColorDialogOptions options = QColorDialog::ColorDialogOptions()) {
    // Forwards every argument unchanged to QColorDialog::getColor.
    return QColorDialog::getColor(initial, parent, title, options);
}
}  // namespace dialogs

}  // namespace plotara
