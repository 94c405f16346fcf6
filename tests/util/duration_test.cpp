/*
 * Pins the text FormatDuration gives for zero, for units from nanoseconds to hours, and for a
 * negative value.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

namespace tollgard::util {
namespace {

TEST(FormatDurationTest, WritesTheLargestFittingUnitWithoutTrailingZeros) {
  using std::chrono::nanoseconds;
  struct Case {
    std::int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {850, "850ns"},
      {1000, "1µs"},
      {850000, "850µs"},
      {1234, "1.234µs"},
      {1500000, "1.5ms"},
      {1000001, "1.000001ms"},
      {2250000000, "2.25s"},
      {60000000000, "1m0s"},
      {90500000000, "1m30.5s"},
      {3605500000000, "1h0m5.5s"},
      {-1500000, "-1.5ms"},
  };
  // 3605500000000 ns is 3605.5 s, that is 1 h with 5.5 s over; the zero minutes are still written,
  // giving "1h0m5.5s".
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.text) << c.ns;
}

}  // namespace
}  // namespace tollgard::util
