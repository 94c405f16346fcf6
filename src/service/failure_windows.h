#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace tollgard::service {

// Failed attempts per key (an address, an account) in fixed windows: a key's
// window opens at its first failure and lasts `window`; within it `limit`
// failures are let through and every further attempt is refused. Attempts
// refused meanwhile neither count nor extend the window. Not thread-safe: its
// owner guards it with its own lock.
class FailureWindows {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Holds at most `capacity` keys (at least one).
  FailureWindows(int limit, std::chrono::steady_clock::duration window, std::size_t capacity)
      : limit_(limit), window_(window), capacity_(std::max<std::size_t>(1, capacity)) {}

  // Whether `key` may try at `now`: yes without an entry or once its window
  // has passed (the entry is then removed), otherwise while its count is below
  // the limit.
  bool Allowed(const std::string& key, TimePoint now);
  // Counts one failure of `key` at `now`, opening a window when none is open.
  // Entries whose window has passed are swept at most once per window, on any
  // call. A new key that finds the table full first sweeps, then, when that
  // frees nothing, drops the eighth of the keys whose windows end soonest: a
  // flood of addresses costs memory up to `capacity` and no more.
  void Count(const std::string& key, TimePoint now);
  // The failures of `key` in its window at `now`; 0 once the window has passed.
  int Failures(const std::string& key, TimePoint now);
  // One failure of `key` counted for an attempt that then succeeded is taken
  // back; the others stay.
  void TakeBack(const std::string& key);
  // Forgets `key`'s failures.
  void Clear(const std::string& key);
  // Keys held.
  std::size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    int count = 0;
    TimePoint reset;  // end of the window
  };

  void sweepIfDue(TimePoint now);
  void sweep(TimePoint now);
  void makeRoom(TimePoint now);

  int limit_;
  std::chrono::steady_clock::duration window_;
  std::size_t capacity_;
  std::unordered_map<std::string, Entry> entries_;
  TimePoint nextSweep_{};
};

}  // namespace tollgard::service
