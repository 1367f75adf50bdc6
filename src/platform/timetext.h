#pragma once
// Local date-time texts of epoch seconds, from the host's time-zone rules at
// that instant (localtime_r + strftime: no locale-dependent fields are used).

#include <QString>

#include <cstdint>

namespace plotara {

// `epoch` (whole seconds) as local time in the strftime `format`, for example
// "%Y-%m-%d %H:%M:%S". An instant the C library cannot convert gives "".
QString local_time_text(std::int64_t epoch, const char* format);

// The same for a time with a fraction: the fraction of the second is dropped
// (floored, so 12:00:00.5 reads 12:00:00). NaN and infinities give "".
QString local_time_text(double epoch, const char* format);

}  // namespace plotara
