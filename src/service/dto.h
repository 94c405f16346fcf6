#pragma once

// The records the admin API receives and returns for clients and proxy rules,
// the conversions from stored records, and the results of the Service's client
// operations.

#include <cstdint>
#include <optional>
#include <string>

#include "service/agent_reports.h"
#include "service/rule_state.h"
#include "service/runtime.h"
#include "store/records.h"
#include "util/json_writer.h"

namespace tollgard::service {

// The admin's input for updating a client and for a proxy rule: the stored
// columns the admin edits. Absent JSON members are zero values.
using ClientInput = store::ClientEdit;
using ProxyInput = store::ProxyEdit;

// A client as the console sees it: every stored member in order, except the
// secret hash, which never leaves the system; then, when its agent reported
// since this process started, the last report (agent_report).
// A rule's name and derived state, as a client's answer lists them.
struct NamedRuleState {
  std::string Name;
  std::string FrpName;
  RuleState State;
};

struct ClientDTO : store::Client {
  std::optional<AgentReport> Agent;
  // Its rules' derived states (rule_states); absent when not supplied.
  std::optional<std::vector<NamedRuleState>> RuleStates;
};

// A proxy rule as the console sees it: every stored member in order, the
// owning client's name and client_id right after its database id
// (client_id), no extra_config, then the bandwidth limit frps reported for
// the rule's proxy at the last synchronisation pass, and last the rule's
// derived state and its reason (state, state_reason).
struct ProxyDTO : store::Proxy {
  std::string ClientName;              // empty when the client is not supplied
  std::string ClientCode;              // the owning client's client_id; empty when not supplied
  std::string FrpsBandwidthLimit;      // "100KB"; empty when frps reports none
  std::string FrpsBandwidthLimitMode;  // "server" or "client"; empty when frps reports no limit
  RuleState State;                     // derived from all that is known (state, state_reason)
};

ClientDTO ToClientDTO(const store::Client& c, std::optional<AgentReport> agent = std::nullopt,
                      std::optional<std::vector<NamedRuleState>> ruleStates = std::nullopt);
// `client` may be null: ClientName and ClientCode then stay empty; so may
// `reported`, frps's limit for the rule: the FrpsBandwidth members then stay
// empty. Without a `state` the stored run_status and last_error stand for it.
ProxyDTO ToProxyDTO(const store::Proxy& p, const store::Client* client,
                    const ReportedLimit* reported = nullptr, RuleState state = {});

// The DTOs as JSON objects with snake-case keys.
void WriteJson(util::JsonWriter& w, const ClientDTO& v);
void WriteJson(util::JsonWriter& w, const ProxyDTO& v);

// What CreateClient hands back once: the public id and the plain secret.
struct CreatedClient {
  std::string ClientID;
  std::string Secret;
};

// What EnsureAdmin did: the generated password when it created the first admin.
struct EnsuredAdmin {
  std::string Password;  // empty when an admin already existed
  bool Created = false;
};

// frps's token and bind port as the agent document carries them.
struct TokenPort {
  std::string Token;
  std::int64_t Port = 0;  // 0 when frps.bind_port does not parse
};

}  // namespace tollgard::service
