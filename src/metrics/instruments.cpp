/*
 * Sorts durations into per-bucket counts and adds them up only when read, so that an observation
 * touches just one bucket and the sum.
 */
#include "metrics/instruments.h"

#include <algorithm>

namespace tollgard::metrics {
namespace {

constexpr double kRequestBounds[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

}  // namespace

Histogram::Histogram() : Histogram(kRequestBounds) {}

void Histogram::Observe(std::chrono::nanoseconds duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  // The first bound not below the value, so a value equal to a bound counts in that bucket. With
  // the request bounds 7 ms gives index 1 (0.01), and 20 s gives 11, the +Inf bucket.
  const auto bucket =
      static_cast<std::size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), seconds) - bounds_.begin());
  buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  // A negative duration adds nothing; cast unclamped, it would wrap to a huge number.
  const auto nanos = static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
  sum_nanoseconds_.fetch_add(nanos, std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot s;
  s.bounds = bounds_;
  std::uint64_t running = 0;
  // Runs one past the bounds to take in +Inf: buckets 1, 0, 2 become 1, 1, 3.
  for (std::size_t i = 0; i <= bounds_.size(); ++i) {
    running += buckets_[i].load(std::memory_order_relaxed);
    s.cumulative[i] = running;
  }
  s.sum_seconds = static_cast<double>(sum_nanoseconds_.load(std::memory_order_relaxed)) / 1e9;
  return s;
}

}  // namespace tollgard::metrics
