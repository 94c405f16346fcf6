#pragma once

// Turns the states the server sees, pass after pass and call after call, into
// alerts: only a change raises one, never a state that merely stays.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "service/alert_sender.h"
#include "service/rule_book.h"
#include "service/runtime.h"
#include "shared/agent.h"
#include "store/dropped_writes.h"

namespace tollgard::service {

// Thread-safe; each call holds one short lock and queues its alert without waiting.
class AlertWatch {
 public:
  // A client by its client_id and, when known, its name.
  struct ClientSeen {
    std::string ClientID;
    bool Online = false;
  };
  // A client's name by its client_id, asked only for the clients that changed.
  using NameOf = std::function<std::string(const std::string& clientID)>;
  // Sign-ins refused by a throttle alert once per source and kind in this time.
  static constexpr std::chrono::minutes kThrottleQuiet{15};
  // A pass that turns more clients than this lists only that many by name.
  static constexpr std::size_t kNamesListed = 10;

  explicit AlertWatch(AlertSender& sender) : sender_(sender) {}

  // What a synchronisation pass saw of frps: unreachable, reachable again,
  // another version. The first pass alerts only when frps is unreachable.
  void FrpsSeen(const FrpsRuntime& snapshot);
  // The clients a pass read from a reachable frps: those that went offline or
  // came back since the last pass, one alert each way for the pass. A client
  // seen for the first time (or the first time after frps was unreachable)
  // alerts nothing.
  void ClientsSeen(const std::vector<ClientSeen>& clients, const NameOf& nameOf);
  // One client logged in (frps's Login call): an alert when it was offline.
  void ClientLoggedIn(const std::string& clientID, const std::string& name);
  // A rule failed at frps or frpc with `reason`: an alert unless it failed
  // with the same reason last time; RuleRunning forgets the failure.
  void RuleFailed(const std::string& frpName, const std::string& where, const std::string& reason);
  void RuleRunning(const std::string& frpName);
  // A status report of the agent of client row `clientRow`: those of its
  // proxies that are its enabled rules in `rules` and that frpc failed to
  // start (status "error" or an error text), or that run. Other names alert
  // nothing: an agent cannot raise alerts for names it makes up.
  void FrpcReported(std::int64_t clientRow, const std::vector<shared::ProxyStatus>& proxies,
                    const RuleIndex& rules);
  // Whether the frps file in place is stale: an alert when it becomes so.
  void ConfigStaleSeen(bool stale);
  // The store's dropped writes: an alert when a new episode began.
  void WritesDroppedSeen(const store::DroppedWrites::Summary& dropped);
  // A sign-in of `who` ("管理员", "frpc") refused by a throttle for `source`
  // (an address, or an account): an alert at most once per kThrottleQuiet.
  void LoginThrottled(std::string_view who, const std::string& source, const std::string& detail);

  // The time the throttle alerts are spaced by; tests move it by hand.
  std::function<std::chrono::steady_clock::time_point()> steadyNow = std::chrono::steady_clock::now;

 private:
  AlertSender& sender_;
  std::mutex mu_;
  std::optional<bool> reachable_;  // none before the first pass
  std::string version_;
  std::unordered_map<std::string, bool> online_;  // client_id → as last seen
  std::unordered_map<std::string, std::string> failedRules_;
  bool stale_ = false;
  std::string droppedSince_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> throttled_;
};

}  // namespace tollgard::service
