/*
 * Keeps a keyed MAC for each confirmed secret, so that Recall can recompute the MAC and compare it
 * with the one Remember stored.
 */
#include "service/secret_memory.h"

#include "util/crypto.h"

namespace tollgard::service {

SecretMemory::SecretMemory() : key_(util::RandomHex(32)) {}

bool SecretMemory::Recall(std::int64_t id, std::string_view storedHash, std::string_view secret) const {
  // Computed before locking, so the mutex is held only for the lookup and comparison.
  const std::string mac = util::HmacSha256(key_, secret);
  std::lock_guard lock(mu_);
  auto found = confirmed_.find(id);
  if (found == confirmed_.end() || found->second.storedHash != storedHash) return false;
  return util::ConstantTimeEqual(found->second.mac, mac);
}

void SecretMemory::Remember(std::int64_t id, std::string_view storedHash, std::string_view secret) {
  Confirmed entry{std::string(storedHash), util::HmacSha256(key_, secret)};
  std::lock_guard lock(mu_);
  // Replaces an earlier entry, so each id has at most one remembered secret.
  confirmed_.insert_or_assign(id, std::move(entry));
}

void SecretMemory::Forget(std::int64_t id) {
  std::lock_guard lock(mu_);
  confirmed_.erase(id);
}

}  // namespace tollgard::service
