#pragma once

// The three kinds of measurement, each updated with relaxed atomics only: no
// lock, so any thread may count in the middle of any work.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>

namespace tollgard::metrics {

// A count that only goes up.
class Counter {
 public:
  void Add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// A value that is set.
class Gauge {
 public:
  void Set(double value) { value_.store(value, std::memory_order_relaxed); }
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// Durations sorted into buckets with upper bounds in seconds (the last
// bucket, +Inf, is implied), with their count and sum.
class Histogram {
 public:
  static constexpr std::size_t kMaxBounds = 15;

  // `bounds` ascending, at most kMaxBounds; they must outlive the histogram.
  explicit Histogram(std::span<const double> bounds) : bounds_(bounds) {}
  // The bounds the HTTP requests are measured with (0.005 s to 10 s).
  Histogram();

  void Observe(std::chrono::nanoseconds duration);

  struct Snapshot {
    std::span<const double> bounds;
    std::array<std::uint64_t, kMaxBounds + 1> cumulative{};  // observations <= each bound, then all
    double sum_seconds = 0;
  };
  // The counts read one by one: each is exact, together they may straddle an
  // observation in progress.
  Snapshot Read() const;

 private:
  std::span<const double> bounds_;
  std::array<std::atomic<std::uint64_t>, kMaxBounds + 1> buckets_{};  // per bucket, +Inf last
  std::atomic<std::uint64_t> sum_nanoseconds_{0};
};

}  // namespace tollgard::metrics
