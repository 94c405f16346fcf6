#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "service/failure_windows.h"

namespace tollgard::service {

// Failed attempts at one target's secret (an admin account, a client),
// counted for the target from any address and for each (target, address)
// pair. A pair is refused once it has `pairLimit` failures in its window.
// Once the target has `targetLimit` failures in its window, every pair that
// has failed in its own window is refused too, while an address that has not
// failed for the target still tries: guessing spread over many addresses
// slows to one attempt per address and pair window, and nobody's failures
// keep the right secret out from an address that has not failed. Not
// thread-safe: its owner guards it with its own lock.
class TargetedFailures {
 public:
  using TimePoint = FailureWindows::TimePoint;
  using Duration = std::chrono::steady_clock::duration;

  // Holds at most `capacity` targets and as many pairs.
  TargetedFailures(int pairLimit, Duration pairWindow, int targetLimit, Duration targetWindow,
                   std::size_t capacity)
      : pairs_(pairLimit, pairWindow, capacity), targets_(targetLimit, targetWindow, capacity) {}

  // Whether `address` may try `target`'s secret at `now`; counts nothing.
  bool Allowed(std::string_view target, std::string_view address, TimePoint now);
  // One failure of `address` at `target`.
  void Count(std::string_view target, std::string_view address, TimePoint now);
  // The failure Count made for an attempt that then succeeded is taken back,
  // from the target and from the pair; earlier failures stay.
  void TakeBack(std::string_view target, std::string_view address);
  // Forgets the pair's failures (the target's count stays).
  void ClearPair(std::string_view target, std::string_view address);

 private:
  // The pair's key: the target's length first, so that no two pairs share one.
  static std::string pairKey(std::string_view target, std::string_view address);

  FailureWindows pairs_;
  FailureWindows targets_;
};

}  // namespace tollgard::service
