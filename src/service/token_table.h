#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "service/clock.h"

namespace tollgard::service {

// Records under their random `Token`, each with an owner (the row id in
// `Owner`) and an `Expires` time: what admin sessions and agent tokens have in
// common. Thread-safe: every call takes the table's own lock, for its map
// access only. Growth is bounded per owner, and owners are database rows.
template <class Record, std::int64_t Record::*Owner>
class TokenTable {
 public:
  // Sweeps of expired records run at most this often, on any call.
  static constexpr auto kSweepInterval = std::chrono::minutes(1);

  // An owner holds at most `perOwner` records (at least one).
  TokenTable(WallClock now, std::size_t perOwner)
      : now_(std::move(now)), perOwner_(std::max<std::size_t>(1, perOwner)) {}

  // The record under `token` while it lives; one asked for after its expiry is removed.
  std::optional<Record> Find(const std::string& token) {
    const auto now = now_();
    std::lock_guard lock(mu_);
    sweepIfDue(now);
    auto it = records_.find(token);
    if (it == records_.end()) return std::nullopt;
    if (now > it->second.Expires) {
      records_.erase(it);
      return std::nullopt;
    }
    return it->second;
  }

  // Stores `r`. When its owner already holds the most it may, the owner's
  // record that expires soonest goes first. Walks the table once.
  void Insert(Record r) {
    const auto now = now_();
    std::lock_guard lock(mu_);
    sweepIfDue(now);
    std::size_t held = 0;
    auto soonest = records_.end();
    for (auto it = records_.begin(); it != records_.end(); ++it) {
      if (it->second.*Owner != r.*Owner) continue;
      ++held;
      if (soonest == records_.end() || it->second.Expires < soonest->second.Expires) soonest = it;
    }
    if (held >= perOwner_) records_.erase(soonest);
    std::string token = r.Token;
    records_.insert_or_assign(std::move(token), std::move(r));
  }

  // Removes the record under `token`, if any.
  void Erase(const std::string& token) {
    std::lock_guard lock(mu_);
    records_.erase(token);
  }

  // Removes every record of `owner` but the one under `keep`.
  void EraseOwner(std::int64_t owner, std::string_view keep = {}) {
    std::lock_guard lock(mu_);
    std::erase_if(records_,
                  [&](const auto& entry) { return entry.second.*Owner == owner && entry.first != keep; });
  }

  // Records held, expired ones not yet swept included.
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return records_.size();
  }

 private:
  void sweepIfDue(std::chrono::system_clock::time_point now) {
    // Wall time may be set back: a sweep further off than one interval is due now.
    if (now < nextSweep_ && nextSweep_ - now <= kSweepInterval) return;
    std::erase_if(records_, [&](const auto& entry) { return now > entry.second.Expires; });
    nextSweep_ = now + kSweepInterval;
  }

  WallClock now_;
  std::size_t perOwner_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Record> records_;
  std::chrono::system_clock::time_point nextSweep_{};
};

}  // namespace tollgard::service
