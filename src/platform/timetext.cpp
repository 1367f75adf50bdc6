/*
 * Turns epoch seconds into local date-time text. The integer overload converts with localtime_r
 * and formats with strftime into a fixed buffer; the double overload checks its range, floors, and
 * hands over to it.
 */
#include "timetext.h"

#include <cmath>
#include <ctime>

namespace plotara {

QString local_time_text(std::int64_t epoch, const char* format) {
    const std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    char buf[128];
    // strftime returns 0 when the result would not fit in the 128 bytes, so an overlong result
    // also comes out as "".
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return QString::fromUtf8(buf, static_cast<int>(n));
}

QString local_time_text(double epoch, const char* format) {
    // Past ±2^62 seconds no calendar year fits anyway.
    if (!std::isfinite(epoch) || std::fabs(epoch) > 4.6e18) return {};
    // Flooring rather than truncating keeps times before 1970 right: -0.5 becomes -1, not 0.
    return local_time_text(static_cast<std::int64_t>(std::floor(epoch)), format);
}

}  // namespace plotara
