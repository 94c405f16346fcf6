#pragma once

#include <ctime>

namespace tollgard::util {

// `t` as a local calendar time, thread-safe (localtime_r, or localtime_s on
// Windows).
std::tm LocalTime(std::time_t t);

// `t` as a UTC calendar time, thread-safe.
std::tm UtcTime(std::time_t t);

// Seconds east of UTC of `local`, the local calendar time of `t`
// (LocalTime(t)); daylight saving included.
long UtcOffsetSeconds(std::time_t t, const std::tm& local);

}  // namespace tollgard::util
