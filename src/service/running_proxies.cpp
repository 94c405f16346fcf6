/*
 * Keeps two maps in step under one mutex: which client owns each running name, and how many names
 * each client has. Start and Stop apply single events, while Reconcile corrects the maps against a
 * full list. All three remove entries through erase, which keeps the counts matching the names.
 */
#include "service/running_proxies.h"

#include <unordered_set>

namespace tollgard::service {

// The caller must hold mu_. The count is found first because its key, ClientID, lives in the entry
// erased last.
void RunningProxies::erase(std::unordered_map<std::string, Entry>::iterator at) {
  auto count = perClient_.find(at->second.ClientID);
  if (count != perClient_.end() && --count->second == 0) perClient_.erase(count);
  byName_.erase(at);
}

bool RunningProxies::Start(const std::string& clientID, const std::string& name, std::int64_t limit) {
  std::lock_guard lock(mu_);
  auto found = byName_.find(name);
  if (found != byName_.end()) {
    if (found->second.ClientID == clientID) {
      found->second.Since = Clock::now();
      return true;
    }
    erase(found);
  }
  std::size_t& count = perClient_[clientID];
  // With limit 2, a client at 1 is admitted and goes to 2; its next new name is refused.
  if (limit > 0 && count >= static_cast<std::size_t>(limit)) {
    if (count == 0) perClient_.erase(clientID);
    return false;
  }
  ++count;
  byName_.emplace(name, Entry{clientID, Clock::now()});
  return true;
}

void RunningProxies::Stop(const std::string& name) {
  std::lock_guard lock(mu_);
  if (auto found = byName_.find(name); found != byName_.end()) erase(found);
}

void RunningProxies::Reconcile(const std::vector<std::pair<std::string, std::string>>& online,
                               Clock::time_point since) {
  std::unordered_set<std::string_view> listed;
  listed.reserve(online.size());
  for (const auto& entry : online) listed.insert(entry.second);
  std::lock_guard lock(mu_);
  for (auto at = byName_.begin(); at != byName_.end();) {
    // Taken before erase, which invalidates at.
    auto next = std::next(at);
    if (at->second.Since < since && !listed.contains(at->first)) erase(at);
    at = next;
  }
  for (const auto& [clientID, name] : online) {
    if (byName_.contains(name)) continue;
    ++perClient_[clientID];
    // Stamped with since rather than the current time, so a later pass that no longer lists the
    // name can drop it.
    byName_.emplace(name, Entry{clientID, since});
  }
}

std::size_t RunningProxies::Count(const std::string& clientID) const {
  std::lock_guard lock(mu_);
  auto found = perClient_.find(clientID);
  return found == perClient_.end() ? 0 : found->second;
}

}  // namespace tollgard::service
