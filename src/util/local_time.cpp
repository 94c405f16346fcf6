#include "util/local_time.h"

namespace tollgard::util {
namespace {

#ifdef _WIN32
// Days from 1970-01-01 to the proleptic Gregorian date year-month-day
// (month 1-12); Howard Hinnant's days_from_civil.
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}
#endif

}  // namespace

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

std::tm UtcTime(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  return tm;
}

long UtcOffsetSeconds(std::time_t t, const std::tm& local) {
#ifdef _WIN32
  // No tm_gmtoff: the local wall clock read as if it were UTC, minus t.
  const long long days = DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                       static_cast<unsigned>(local.tm_mday));
  const long long wall = days * 86400 + local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
  return static_cast<long>(wall - static_cast<long long>(t));
#else
  (void)t;
  return local.tm_gmtoff;
#endif
}

}  // namespace tollgard::util
