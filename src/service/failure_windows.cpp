/*
 * Keeps a failure count and a window end for each key in a hash map. An owner asks Allowed before
 * an attempt and reports a failed one with Count; both first run the sweep when it is due, so keys
 * that never come back are dropped as well. Time comes from the caller.
 */
#include "service/failure_windows.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tollgard::service {

bool FailureWindows::Allowed(const std::string& key, TimePoint now) {
  sweepIfDue(now);
  auto it = entries_.find(key);
  if (it == entries_.end()) return true;
  // Strictly later: at the exact end the window still holds, as in Count, Failures and sweep.
  if (now > it->second.reset) {
    entries_.erase(it);
    return true;
  }
  // With a limit of 5, counts 1 to 4 pass and the fifth failure shuts the key out until its reset.
  return it->second.count < limit_;
}

void FailureWindows::Count(const std::string& key, TimePoint now) {
  sweepIfDue(now);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= capacity_) makeRoom(now);
    entries_.emplace(key, Entry{.count = 1, .reset = now + window_});
    return;
  }
  Entry& e = it->second;
  if (now > e.reset) {
    e = Entry{.count = 1, .reset = now + window_};
    return;
  }
  ++e.count;
}

int FailureWindows::Failures(const std::string& key, TimePoint now) {
  auto it = entries_.find(key);
  return it == entries_.end() || now > it->second.reset ? 0 : it->second.count;
}

void FailureWindows::TakeBack(const std::string& key) {
  auto it = entries_.find(key);
  // The test itself lowers the count; an entry that reaches 0 goes, so the next failure opens a
  // fresh window.
  if (it != entries_.end() && --it->second.count <= 0) entries_.erase(it);
}

void FailureWindows::Clear(const std::string& key) {
  entries_.erase(key);
}

void FailureWindows::sweepIfDue(TimePoint now) {
  if (now < nextSweep_) return;
  sweep(now);
  nextSweep_ = now + window_;
}

void FailureWindows::sweep(TimePoint now) {
  std::erase_if(entries_, [&](const auto& entry) { return now > entry.second.reset; });
}

// Dropping an eighth at once, rather than one key, keeps a flood of new keys
// from paying a walk over the whole table each.
void FailureWindows::makeRoom(TimePoint now) {
  sweep(now);
  if (entries_.size() < capacity_) return;
  std::vector<std::pair<TimePoint, const std::string*>> ends;
  ends.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) ends.emplace_back(entry.reset, &key);
  // A capacity of 65536 drops 8192 keys; one below 8 still drops one, which also keeps the
  // iterator below in range.
  const std::size_t drop = std::min(ends.size(), std::max<std::size_t>(1, capacity_ / 8));
  auto soonerEnd = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::nth_element(ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(drop) - 1, ends.end(), soonerEnd);
  // Erasing a node leaves the others, and the keys `ends` points to, in place.
  for (std::size_t i = 0; i < drop; ++i) entries_.erase(entries_.find(*ends[i].second));
}

}  // namespace tollgard::service
