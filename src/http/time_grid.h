#pragma once

#include <chrono>

namespace tollgard::http {

// The first whole multiple of `step` of the steady clock at or after `t`:
// timers whose times are rounded alike expire together, on one wake-up of
// their thread. `t` itself when `step` is not positive or `t` is
// time_point::max() (no deadline).
inline std::chrono::steady_clock::time_point RoundUpToStep(std::chrono::steady_clock::time_point t,
                                                           std::chrono::steady_clock::duration step) {
  if (step <= step.zero() || t == std::chrono::steady_clock::time_point::max()) return t;
  const auto past = t.time_since_epoch() % step;
  return past == past.zero() ? t : t + (step - past);
}

}  // namespace tollgard::http
