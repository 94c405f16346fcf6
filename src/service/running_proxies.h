#pragma once

// The proxies each client runs at frps now, rules and ad-hoc ones alike: what
// a client's proxy limit counts. Learnt from the plug-in's own decisions
// (started, closed) and set right by each synchronisation pass from what
// frps lists as online. Thread-safe.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tollgard::service {

class RunningProxies {
 public:
  using Clock = std::chrono::steady_clock;

  // Counts proxy `name` of client `clientID` as running, unless that makes
  // more than `limit` (0: no limit) for the client; false then. A name that
  // already runs (frpc sent it again) costs nothing more.
  bool Start(const std::string& clientID, const std::string& name, std::int64_t limit);
  // frps closed the proxy.
  void Stop(const std::string& name);
  // What frps lists as online — (client_id, frp name) pairs — as read by a
  // pass that began at `since`. Names started after `since` stay: frps may
  // have registered them after it answered.
  void Reconcile(const std::vector<std::pair<std::string, std::string>>& online, Clock::time_point since);
  std::size_t Count(const std::string& clientID) const;

 private:
  struct Entry {
    std::string ClientID;
    Clock::time_point Since;
  };
  void erase(std::unordered_map<std::string, Entry>::iterator at);

  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> byName_;
  std::unordered_map<std::string, std::size_t> perClient_;
};

}  // namespace tollgard::service
