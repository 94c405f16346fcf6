/*
 * Formats a duration in units chosen by its size, with integer arithmetic throughout, so no digit
 * is lost to rounding.
 */
#include "util/duration.h"

#include <cstdint>

#include <fmt/format.h>

namespace tollgard::util {
namespace {

// `value` / 10^digits with the fraction's trailing zeros dropped.
std::string Fixed(std::uint64_t value, int digits) {
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string text = std::to_string(value / scale);
  // Padding keeps the fraction's leading zeros: 1050 with 3 digits splits into 1 and "050", giving
  // "1.05" rather than "1.5".
  std::string fraction = fmt::format("{:0{}}", value % scale, digits);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::int64_t count = d.count();
  if (count == 0) return "0s";
  std::string sign = count < 0 ? "-" : "";
  // Negating as unsigned also works for the most negative count, which has no positive signed
  // counterpart.
  std::uint64_t ns = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  if (ns < 1000) return sign + std::to_string(ns) + "ns";
  if (ns < 1000000) return sign + Fixed(ns, 3) + "µs";
  if (ns < 1000000000) return sign + Fixed(ns, 6) + "ms";
  std::uint64_t total_seconds = ns / 1000000000;
  std::uint64_t hours = total_seconds / 3600;
  std::uint64_t minutes = total_seconds / 60 % 60;
  // What is left after whole minutes, still in nanoseconds: 90.5 s leaves 30500000000, giving
  // "30.5s" and then "1m30.5s".
  std::string seconds = Fixed(ns % 60000000000, 9) + "s";
  if (hours > 0) return sign + fmt::format("{}h{}m{}", hours, minutes, seconds);
  if (minutes > 0) return sign + fmt::format("{}m{}", minutes, seconds);
  return sign + seconds;
}

}  // namespace tollgard::util
