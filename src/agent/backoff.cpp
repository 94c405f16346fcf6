/*
 * Next draws from the current step, then stores the doubled one; Reset rewinds only the step.
 */
#include "agent/backoff.h"

#include <algorithm>

namespace tollgard::agent {

Backoff::Backoff(std::chrono::milliseconds initial, std::chrono::milliseconds max)
    : initial_(initial), max_(std::max(initial, max)), step_(initial), random_(std::random_device{}()) {}

// From 1 s up to 60 s, steps run 1, 2, 4, 8, 16, 32, 60.
std::chrono::milliseconds Backoff::Next() {
  const auto step = step_;
  step_ = std::min(step_ * 2, max_);
  std::uniform_int_distribution<std::int64_t> jitter(step.count() / 2, step.count());
  return std::chrono::milliseconds(jitter(random_));
}

void Backoff::Reset() {
  step_ = initial_;
}

}  // namespace tollgard::agent
