#pragma once

// One state per proxy rule, derived from everything known of its proxy: the
// plug-in's last decision on it, what frps's dashboard listed at the last
// pass, and what the client's agent last reported of frpc. Each source alone
// misleads: the plug-in allows a proxy that frps then fails to listen for,
// and frpc retries it every ~30 s with a new NewProxy.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/agent_reports.h"
#include "shared/agent.h"

namespace tollgard::service {

// A rule's state and why. Codes: "running", "starting" (allowed by the
// plug-in, not yet listed by frps), "stopped", "failed", "unknown", or,
// while frps's lists cannot be read, the stored run_status. The reason is
// frpc's error text, the plug-in's refusal, or the stored last_error.
struct RuleState {
  std::string Code;
  std::string Reason;

  bool operator==(const RuleState&) const = default;
};

// The plug-in's last word on a proxy: allowed, refused, or closed by frps.
struct PluginEvent {
  enum class Kind { Allowed, Refused, Closed };
  Kind What = Kind::Allowed;
  std::string Reason;      // a refusal's
  bool SincePass = false;  // after the last pass that read frps's lists began (or no such pass)
};

// What is known of one rule's proxy.
struct RuleEvidence {
  std::string StoredStatus;  // run_status
  std::string StoredError;   // last_error
  // The proxy's run state in frps's lists at the last pass that read them
  // ("" when not listed); none when no pass has read them since the last
  // failed one.
  std::optional<std::string> Listed;
  std::optional<PluginEvent> Plugin;
  // The rule's proxy in its agent's latest report.
  std::optional<shared::ProxyStatus> Agent;
};

// The precedence, first match wins:
//  1. the agent's latest report says frpc failed to start it: "failed", frpc's error;
//  2. the plug-in refused it since the last pass: "failed", the refusal;
//  3. frps closed it since the last pass: "stopped";
//  4. the last pass lists it online: "running";
//  5. the plug-in allowed it since the last pass: "starting";
//  6. its last plug-in decision is a refusal: "failed", the refusal;
//  7. the last pass lists it otherwise or not at all: that state, or "stopped";
//  8. frps's lists are not known: the stored run_status and last_error.
// So a rule is never "running" while frps does not list it online, nor
// while its agent reports it failed.
RuleState DeriveRuleState(const RuleEvidence& evidence);

// A rule's derived state that changed, as settled by RuleStates::Settle.
struct RuleStateChange {
  std::string FrpName;
  std::int64_t ClientRow = 0;
  std::optional<RuleState> Before;  // none the first time the rule is settled
  RuleState After;
};

// The facts of the plug-in and of frps's lists in memory, and the last
// settled state of each enabled rule. Thread-safe; the plug-in's calls take
// one short lock and never wait for I/O.
class RuleStates {
 public:
  using Clock = std::chrono::steady_clock;

  // The plug-in's decisions on the proxy of a stored rule. Only the rule's
  // own client's calls may be recorded: another client must not mark it.
  void Allowed(const std::string& frpName);
  void Refused(const std::string& frpName, const std::string& reason);
  void Closed(const std::string& frpName);

  // A pass that read frps's lists, begun at `passStart`: frp name → run state
  // of every proxy listed. Decisions older than the pass are superseded by
  // it, except refusals (a refused proxy is never listed).
  void Listed(std::unordered_map<std::string, std::string> states, Clock::time_point passStart);
  // A pass that could not read frps's lists: what they said is unknown now.
  void Unlisted();

  // The evidence of rule `frpName` with its stored state and its agent's report.
  RuleEvidence Evidence(const std::string& frpName, const std::string& ruleName,
                        const std::string& storedStatus, const std::string& storedError,
                        const std::optional<AgentReport>& report) const;
  bool FrpsListed() const;

  // Where a rule's derived state is noticed to change: called for every
  // enabled rule after each pass that read frps's lists (`all`: the rules
  // not in `states` are no longer tracked), and for the rules an agent's
  // report names. Calls the listener with each change, outside the lock.
  struct Settled {
    std::string FrpName;
    std::int64_t ClientRow = 0;
    RuleState State;
  };
  void Settle(const std::vector<Settled>& states, bool all);
  // Receives each change (on the thread that settles: the sync loop or an
  // agent's request), so it must be quick; set once before use.
  void OnChange(std::function<void(const RuleStateChange&)> listener);

 private:
  struct Event {
    PluginEvent::Kind What;
    std::string Reason;
    Clock::time_point At;
  };
  void note(const std::string& frpName, PluginEvent::Kind what, std::string reason);

  mutable std::mutex mu_;
  std::unordered_map<std::string, Event> events_;
  std::shared_ptr<const std::unordered_map<std::string, std::string>> listed_;
  Clock::time_point passStart_{};
  std::unordered_map<std::string, RuleState> settled_;
  std::function<void(const RuleStateChange&)> listener_;
};

// The entry of `report` for a rule: frpc names the proxy by the rule's name
// (frps adds the client's prefix); null when absent.
const shared::ProxyStatus* ReportedProxy(const AgentReport& report, const std::string& ruleName,
                                         const std::string& frpName);

}  // namespace tollgard::service
