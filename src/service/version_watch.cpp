/*
 * Keeps one-shot wake callbacks by client id and runs them when that client is raised. byClient_
 * and clientOf_ must hold the same tickets, so both change under one lock.
 */
#include "service/version_watch.h"

#include <vector>

namespace tollgard::service {

std::uint64_t VersionWatch::Watch(std::int64_t id, Wake wake) {
  std::lock_guard lock(mu_);
  const std::uint64_t ticket = next_++;
  byClient_[id].emplace(ticket, std::move(wake));
  clientOf_.emplace(ticket, id);
  return ticket;
}

void VersionWatch::Unwatch(std::uint64_t ticket) {
  std::lock_guard lock(mu_);
  auto found = clientOf_.find(ticket);
  // Raised may have taken this ticket already; its wake can then still run after this return.
  if (found == clientOf_.end()) return;
  auto waiters = byClient_.find(found->second);
  waiters->second.erase(ticket);
  if (waiters->second.empty()) byClient_.erase(waiters);
  clientOf_.erase(found);
}

void VersionWatch::Raised(std::int64_t id) {
  std::vector<Wake> due;
  {
    std::lock_guard lock(mu_);
    ++generation_;
    auto take = [&](std::map<std::uint64_t, Wake>& waiters) {
      for (auto& [ticket, wake] : waiters) {
        due.push_back(std::move(wake));
        clientOf_.erase(ticket);
      }
    };
    // Id 0 wakes the waiters of all clients.
    if (id == 0) {
      for (auto& [client, waiters] : byClient_) take(waiters);
      byClient_.clear();
    } else if (auto waiters = byClient_.find(id); waiters != byClient_.end()) {
      take(waiters->second);
      byClient_.erase(waiters);
    }
  }
  // Runs after mu_ is released, so a wake can call Watch again without blocking on it.
  for (auto& wake : due) wake();
}

std::uint64_t VersionWatch::Generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

std::size_t VersionWatch::Waiting() const {
  std::lock_guard lock(mu_);
  return clientOf_.size();
}

}  // namespace tollgard::service
