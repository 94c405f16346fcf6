/*
 * Builds the console's client and rule records from stored rows and writes them as JSON. The
 * converters add what a row lacks, such as the owner's name or the agent's last report; the
 * writers walk the stored columns and then append these additions.
 */
#include "service/dto.h"

#include "util/json_fields.h"

namespace tollgard::service {

ClientDTO ToClientDTO(const store::Client& c, std::optional<AgentReport> agent,
                      std::optional<std::vector<NamedRuleState>> ruleStates) {
  return ClientDTO{c, std::move(agent), std::move(ruleStates)};
}

ProxyDTO ToProxyDTO(const store::Proxy& p, const store::Client* client, const ReportedLimit* reported,
                    RuleState state) {
  if (state.Code.empty()) state = {p.RunStatus, p.LastError};
  // The four empty strings fill ClientName to FrpsBandwidthLimitMode by position, so a member
  // added to ProxyDTO before State shifts them.
  ProxyDTO dto{p, "", "", "", "", std::move(state)};
  if (client != nullptr) {
    dto.ClientName = client->Name;
    dto.ClientCode = client->ClientID;
  }
  if (reported != nullptr) {
    dto.FrpsBandwidthLimit = reported->Limit;
    dto.FrpsBandwidthLimitMode = reported->Mode;
  }
  return dto;
}

void WriteJson(util::JsonWriter& w, const ClientDTO& v) {
  w.BeginObject();
  util::ForEachField(static_cast<const store::Client&>(v), [&]<typename D>(D, const auto& member) {
    // Decided per column at compile time: a column newly added to store::Client is written out
    // unless it is excluded here too.
    if constexpr (!util::IsField<D, &store::Client::SecretHash>) util::WriteJsonMember<D>(w, member);
  });
  // Without a report the key is left out, not written as null.
  if (v.Agent) {
    w.Key("agent_report");
    w.BeginObject();
    w.Member("frpc_running", v.Agent->FrpcRunning);
    w.Key("proxies");
    w.BeginArray();
    for (const shared::ProxyStatus& p : v.Agent->Proxies) shared::WriteJson(w, p);
    w.EndArray();
    w.Member("reported_at", v.Agent->ReportedAt);
    w.EndObject();
  }
  // An empty list still writes [], which tells a client without rules from states that were not
  // supplied.
  if (v.RuleStates) {
    w.Key("rule_states");
    w.BeginArray();
    for (const NamedRuleState& rule : *v.RuleStates) {
      w.BeginObject();
      w.Member("name", rule.Name);
      w.Member("frp_name", rule.FrpName);
      w.Member("state", rule.State.Code);
      w.Member("state_reason", rule.State.Reason);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
}

void WriteJson(util::JsonWriter& w, const ProxyDTO& v) {
  w.BeginObject();
  util::ForEachField(static_cast<const store::Proxy&>(v), [&]<typename D>(D, const auto& member) {
    if constexpr (!util::IsField<D, &store::Proxy::ExtraConfig>) util::WriteJsonMember<D>(w, member);
    // The owner's name and client_id follow its database id.
    if constexpr (util::IsField<D, &store::Proxy::ClientID>) {
      w.Member("client_name", v.ClientName);
      w.Member("client_code", v.ClientCode);
    }
  });
  w.Member("frps_bandwidth_limit", v.FrpsBandwidthLimit);
  w.Member("frps_bandwidth_limit_mode", v.FrpsBandwidthLimitMode);
  w.Member("state", v.State.Code);
  w.Member("state_reason", v.State.Reason);
  w.EndObject();
}

}  // namespace tollgard::service
