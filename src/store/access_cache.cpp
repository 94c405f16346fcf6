/*
 * Keeps clients, enabled counts and standings in memory under one mutex. A caller takes Current
 * before it reads the database and passes that generation to the Keep call; a Clear in between
 * makes the value stale, and it is dropped.
 */
#include "store/access_cache.h"

namespace tollgard::store {

template <class Map>
std::optional<typename Map::mapped_type> AccessCache::find(const Map& map,
                                                           const typename Map::key_type& key) const {
  std::lock_guard lock(mu_);
  auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  // Copied out while the lock is held, so a later Clear cannot touch the caller's value.
  return found->second;
}

template <class Map>
void AccessCache::keep(Generation read, Map& map, const typename Map::key_type& key,
                       const typename Map::mapped_type& value) {
  std::lock_guard lock(mu_);
  // A reader that started at generation 7 stores nothing once Clear has made it 8.
  if (read != generation_) return;
  // A full map is emptied whole, even when `key` is already in it.
  if (map.size() >= kMostKept) map.clear();
  map.insert_or_assign(key, value);
}

AccessCache::Generation AccessCache::Current() const {
  std::lock_guard lock(mu_);
  return generation_;
}

std::optional<std::shared_ptr<const Client>> AccessCache::FindClient(const std::string& client_id) const {
  return find(clients_, client_id);
}

// `client` must not be null: its ClientID is the key.
void AccessCache::KeepClient(Generation read, const std::shared_ptr<const Client>& client) {
  keep(read, clients_, client->ClientID, client);
}

std::optional<std::int64_t> AccessCache::FindEnabledCount(std::int64_t client_id) const {
  return find(enabledCounts_, client_id);
}

void AccessCache::KeepEnabledCount(Generation read, std::int64_t client_id, std::int64_t count) {
  keep(read, enabledCounts_, client_id, count);
}

std::optional<ClientStanding> AccessCache::FindStanding(std::int64_t client_id) const {
  return find(standings_, client_id);
}

void AccessCache::KeepStanding(Generation read, std::int64_t client_id, const ClientStanding& standing) {
  keep(read, standings_, client_id, standing);
}

void AccessCache::Clear() {
  std::lock_guard lock(mu_);
  ++generation_;
  clients_.clear();
  enabledCounts_.clear();
  standings_.clear();
}

}  // namespace tollgard::store
