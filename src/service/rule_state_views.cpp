// The rules' derived states as the console reads them, and their settling
// when frps's lists or an agent's report come in.
#include <chrono>
#include <unordered_map>

#include "service/service.h"

namespace tollgard::service {
namespace {

// The rule's own name in an frp name: what follows the client_id and its dot.
std::string ruleNameOf(const std::string& frpName) {
  const auto dot = frpName.find('.');
  return dot == std::string::npos ? frpName : frpName.substr(dot + 1);
}

}  // namespace

RuleState Service::RuleStateOf(const store::Proxy& p) const {
  return DeriveRuleState(
      States.Evidence(p.FrpName, p.Name, p.RunStatus, p.LastError, Reports.Latest(p.ClientID)));
}

std::vector<NamedRuleState> Service::ClientRuleStates(std::int64_t id) const {
  std::vector<NamedRuleState> states;
  auto rules = Store.ListProxies(id);
  if (!rules) return states;
  const std::optional<AgentReport> report = Reports.Latest(id);
  states.reserve(rules->size());
  for (const store::Proxy& p : *rules) {
    RuleState state = DeriveRuleState(States.Evidence(p.FrpName, p.Name, p.RunStatus, p.LastError, report));
    states.push_back({p.Name, p.FrpName, std::move(state)});
  }
  return states;
}

void Service::KeepAgentReport(std::int64_t id, const std::string& code,
                              const shared::ClientReportRequest& report) {
  Reports.Keep(id, report, std::chrono::system_clock::now());
  // Without frps's lists a settled state would be the stored one: the next
  // pass that reads them settles these rules too.
  if (!States.FrpsListed()) return;
  const std::optional<AgentReport> kept = Reports.Latest(id);
  const std::shared_ptr<const RuleIndex> rules = Rules.Current();
  std::vector<RuleStates::Settled> settled;
  for (const shared::ProxyStatus& p : report.Proxies) {
    const std::string frpName = p.Name.starts_with(code + ".") ? p.Name : code + "." + p.Name;
    const RuleFacts* rule = rules->Find(frpName);
    if (rule == nullptr || rule->ClientRow != id) continue;
    RuleState state = DeriveRuleState(States.Evidence(frpName, ruleNameOf(frpName), "", "", kept));
    settled.push_back({frpName, id, std::move(state)});
  }
  States.Settle(settled, false);
}

void Service::settleRuleStates() {
  const std::shared_ptr<const RuleIndex> rules = Rules.Current();
  // One copy of each client's report, not one per rule.
  std::unordered_map<std::int64_t, std::optional<AgentReport>> reports;
  std::vector<RuleStates::Settled> settled;
  rules->ForEach([&](const std::string& frpName, const RuleFacts& facts) {
    auto report = reports.find(facts.ClientRow);
    if (report == reports.end())
      report = reports.emplace(facts.ClientRow, Reports.Latest(facts.ClientRow)).first;
    RuleState state = DeriveRuleState(States.Evidence(frpName, ruleNameOf(frpName), "", "", report->second));
    settled.push_back({frpName, facts.ClientRow, std::move(state)});
  });
  States.Settle(settled, true);
}

}  // namespace tollgard::service
