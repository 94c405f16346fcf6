/*
 * Combines what the plug-in, frps's lists and a client's agent say of a proxy into one state, and
 * tells a listener when that state changes. Decisions and passes are recorded as they come in;
 * Evidence gathers them for one rule, DeriveRuleState picks the state from that evidence without
 * touching shared data, and Settle compares it with the last one settled. One mutex guards the
 * recorded facts, and it is not held while a state is derived or the listener runs.
 */
#include "service/rule_state.h"

#include <unordered_set>

namespace tollgard::service {
namespace {

// frpc's proxy states that mean it gave up on the proxy until its next retry.
bool frpcFailed(const std::string& status) {
  return status == "start error" || status == "check failed" || status == "error";
}

RuleState failed(const std::string& reason) {
  return {"failed", reason};
}

}  // namespace

RuleState DeriveRuleState(const RuleEvidence& e) {
  using Kind = PluginEvent::Kind;
  if (e.Agent && frpcFailed(e.Agent->Status)) {
    return failed(e.Agent->Error.empty() ? e.Agent->Status : e.Agent->Error);
  }
  const bool fresh = e.Plugin && e.Plugin->SincePass;
  if (fresh && e.Plugin->What == Kind::Refused) return failed(e.Plugin->Reason);
  // Without lists only a failure from the agent or a refusal outranks the stored state; a closing
  // or an allowance, however recent, does not.
  if (!e.Listed) {
    if (e.Plugin && e.Plugin->What == Kind::Refused) return failed(e.Plugin->Reason);
    return {e.StoredStatus.empty() ? "unknown" : e.StoredStatus, e.StoredError};
  }
  if (fresh && e.Plugin->What == Kind::Closed) return {"stopped", ""};
  if (*e.Listed == "running") return {"running", ""};
  if (fresh && e.Plugin->What == Kind::Allowed) return {"starting", ""};
  if (e.Plugin && e.Plugin->What == Kind::Refused) return failed(e.Plugin->Reason);
  return {e.Listed->empty() ? "stopped" : *e.Listed, ""};
}

void RuleStates::note(const std::string& frpName, PluginEvent::Kind what, std::string reason) {
  std::lock_guard lock(mu_);
  // The newest decision replaces the one before. Its time is taken under the lock, so a later
  // entry does not carry an earlier time.
  events_.insert_or_assign(frpName, Event{what, std::move(reason), Clock::now()});
}

void RuleStates::Allowed(const std::string& frpName) {
  note(frpName, PluginEvent::Kind::Allowed, "");
}

void RuleStates::Refused(const std::string& frpName, const std::string& reason) {
  note(frpName, PluginEvent::Kind::Refused, reason);
}

void RuleStates::Closed(const std::string& frpName) {
  note(frpName, PluginEvent::Kind::Closed, "");
}

void RuleStates::Listed(std::unordered_map<std::string, std::string> states, Clock::time_point passStart) {
  auto listed = std::make_shared<const std::unordered_map<std::string, std::string>>(std::move(states));
  std::lock_guard lock(mu_);
  listed_ = std::move(listed);
  passStart_ = passStart;
  // A decision made during the pass stays, since the lists may have been read before it: for a
  // pass begun at 10 s, an Allowed of 9 s goes and one of 11 s is kept.
  std::erase_if(events_, [&](const auto& entry) {
    return entry.second.What != PluginEvent::Kind::Refused && entry.second.At < passStart;
  });
}

void RuleStates::Unlisted() {
  std::lock_guard lock(mu_);
  listed_.reset();
}

bool RuleStates::FrpsListed() const {
  std::lock_guard lock(mu_);
  // A pass that found no proxies still counts: the map is then empty, not null.
  return listed_ != nullptr;
}

RuleEvidence RuleStates::Evidence(const std::string& frpName, const std::string& ruleName,
                                  const std::string& storedStatus, const std::string& storedError,
                                  const std::optional<AgentReport>& report) const {
  RuleEvidence e{storedStatus, storedError, std::nullopt, std::nullopt, std::nullopt};
  if (report) {
    if (const shared::ProxyStatus* entry = ReportedProxy(*report, ruleName, frpName)) e.Agent = *entry;
  }
  std::lock_guard lock(mu_);
  if (listed_) {
    auto found = listed_->find(frpName);
    e.Listed = found == listed_->end() ? "" : found->second;
  }
  if (auto event = events_.find(frpName); event != events_.end()) {
    e.Plugin =
        PluginEvent{event->second.What, event->second.Reason, !listed_ || event->second.At >= passStart_};
  }
  return e;
}

void RuleStates::Settle(const std::vector<Settled>& states, bool all) {
  std::vector<RuleStateChange> changes;
  std::function<void(const RuleStateChange&)> listener;
  {
    std::lock_guard lock(mu_);
    for (const Settled& s : states) {
      auto found = settled_.find(s.FrpName);
      if (found != settled_.end() && found->second == s.State) continue;
      std::optional<RuleState> before;
      if (found != settled_.end()) before = found->second;
      changes.push_back({s.FrpName, s.ClientRow, std::move(before), s.State});
      settled_.insert_or_assign(s.FrpName, s.State);
    }
    // Empty `states` with `all` forgets every settled rule. A rule that comes back later is
    // reported with no state before.
    if (all) {
      std::unordered_set<std::string_view> current;
      current.reserve(states.size());
      for (const Settled& s : states) current.insert(s.FrpName);
      std::erase_if(settled_, [&](const auto& entry) { return !current.contains(entry.first); });
    }
    // Copied so that the calls below can run unlocked; a listener that calls back into this object
    // would otherwise lock mu_ twice.
    listener = listener_;
  }
  if (!listener) return;
  for (const RuleStateChange& change : changes) listener(change);
}

void RuleStates::OnChange(std::function<void(const RuleStateChange&)> listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

// The first match wins. The result points into `report` and must not outlive it; Evidence copies
// the entry.
const shared::ProxyStatus* ReportedProxy(const AgentReport& report, const std::string& ruleName,
                                         const std::string& frpName) {
  for (const shared::ProxyStatus& p : report.Proxies) {
    if (p.Name == ruleName || p.Name == frpName) return &p;
  }
  return nullptr;
}

}  // namespace tollgard::service
