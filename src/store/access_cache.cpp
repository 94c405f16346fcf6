#include "store/access_cache.h"

namespace tollgard::store {

AccessCache::Generation AccessCache::Current() const {
  std::lock_guard lock(mu_);
  return generation_;
}

std::shared_ptr<const Client> AccessCache::FindClient(const std::string& client_id) const {
  std::lock_guard lock(mu_);
  auto found = clients_.find(client_id);
  return found == clients_.end() ? nullptr : found->second;
}

void AccessCache::KeepClient(Generation read, std::shared_ptr<const Client> client) {
  std::lock_guard lock(mu_);
  if (read != generation_) return;
  if (clients_.size() >= kMostKept) clients_.clear();
  clients_.insert_or_assign(client->ClientID, std::move(client));
}

bool AccessCache::FindEnabledCount(std::int64_t client_id, std::int64_t& count) const {
  std::lock_guard lock(mu_);
  auto found = enabledCounts_.find(client_id);
  if (found == enabledCounts_.end()) return false;
  count = found->second;
  return true;
}

void AccessCache::KeepEnabledCount(Generation read, std::int64_t client_id, std::int64_t count) {
  std::lock_guard lock(mu_);
  if (read != generation_) return;
  if (enabledCounts_.size() >= kMostKept) enabledCounts_.clear();
  enabledCounts_.insert_or_assign(client_id, count);
}

void AccessCache::Clear() {
  std::lock_guard lock(mu_);
  ++generation_;
  clients_.clear();
  enabledCounts_.clear();
}

}  // namespace tollgard::store
