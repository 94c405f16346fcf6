#pragma once

#include <chrono>
#include <string>

namespace tollgard::util {

// A duration as text with its unit, in the form log readers of this system
// know: "0s", "850ns", "850µs", "1.5ms", "2.25s", "1m30s", "1h0m5.5s"
// (fractions without trailing zeros).
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace tollgard::util
