#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace tollgard::httpapi {

// Failed attempts per key (an address, an account) in fixed windows: a key's
// window opens at its first failure and lasts `window`; within it `limit`
// failures are let through and every further attempt is refused. Attempts
// refused meanwhile neither count nor extend the window. Not thread-safe: the
// Server guards it with its lock.
class FailureWindows {
 public:
  using Clock = std::chrono::steady_clock;

  FailureWindows(int limit, Clock::duration window) : limit_(limit), window_(window) {}

  // Whether `key` may try at `now`: yes without an entry or once its window
  // has passed (the entry is then removed), otherwise while its count is below
  // the limit.
  bool Allowed(const std::string& key, Clock::time_point now);
  // Counts one failure of `key` at `now`, opening a window when none is open.
  // Entries whose window has passed are swept at most once per window, so
  // that many keys seen once cannot make the map grow without bound.
  void Count(const std::string& key, Clock::time_point now);
  // Forgets `key`'s failures.
  void Clear(const std::string& key);
  // Keys held.
  std::size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    int count = 0;
    Clock::time_point reset;  // end of the window
  };

  int limit_;
  Clock::duration window_;
  std::unordered_map<std::string, Entry> entries_;
  Clock::time_point nextSweep_{};
};

}  // namespace tollgard::httpapi
