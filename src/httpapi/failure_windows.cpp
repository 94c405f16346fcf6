/*
 * Keeps failure counts per key in fixed windows; the caller passes the time to both the check and
 * the count, so nothing here reads a clock.
 */
#include "httpapi/failure_windows.h"

namespace tollgard::httpapi {

bool FailureWindows::Allowed(const std::string& key, Clock::time_point now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return true;
  if (now > it->second.reset) {
    entries_.erase(it);
    return true;
  }
  return it->second.count < limit_;
}

void FailureWindows::Count(const std::string& key, Clock::time_point now) {
  if (now >= nextSweep_) {
    std::erase_if(entries_, [&](const auto& entry) { return now > entry.second.reset; });
    nextSweep_ = now + window_;
  }
  Entry& e = entries_[key];
  // A count of 0 means operator[] has just created the entry.
  if (e.count == 0 || now > e.reset) {
    e = Entry{.count = 1, .reset = now + window_};
    return;
  }
  ++e.count;
}

void FailureWindows::Clear(const std::string& key) {
  entries_.erase(key);
}

}  // namespace tollgard::httpapi
