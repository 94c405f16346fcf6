#pragma once

#include <chrono>
#include <random>

namespace tollgard::agent {

// Waits that double from `initial` up to `max` after each failure, each drawn
// at random between half and all of its step (so that many agents cut off
// together do not come back together), and start over after a success.
class Backoff {
 public:
  Backoff(std::chrono::milliseconds initial, std::chrono::milliseconds max);

  // The wait before the next attempt; the step after it is doubled.
  std::chrono::milliseconds Next();
  void Reset();

 private:
  std::chrono::milliseconds initial_;
  std::chrono::milliseconds max_;
  std::chrono::milliseconds step_;
  std::minstd_rand random_;
};

}  // namespace tollgard::agent
