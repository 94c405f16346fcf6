#pragma once

// Time that moves only when a test says so.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tollgard::testing {

// Steady and wall readings that start at the clock's making and move together,
// by Advance only.
class ManualClock {
 public:
  std::chrono::steady_clock::time_point Steady() const { return steadyStart_ + Elapsed(); }
  std::chrono::system_clock::time_point Wall() const { return wallStart_ + Elapsed(); }
  // How far Advance has moved the clock.
  std::chrono::milliseconds Elapsed() const { return std::chrono::milliseconds(elapsed_.load()); }
  void Advance(std::chrono::milliseconds d) { elapsed_ += d.count(); }

 private:
  const std::chrono::steady_clock::time_point steadyStart_ = std::chrono::steady_clock::now();
  const std::chrono::system_clock::time_point wallStart_ = std::chrono::system_clock::now();
  std::atomic<std::int64_t> elapsed_{0};
};

}  // namespace tollgard::testing
