#pragma once

// What frps is told when it asks before an frpc logs in or registers a proxy,
// and what its reports of closed proxies and heartbeats change.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/alert_watch.h"
#include "service/client_secret_check.h"
#include "service/login_throttle.h"
#include "service/refused_logins.h"
#include "service/refused_sources.h"
#include "service/rule_book.h"
#include "service/rule_state.h"
#include "service/running_proxies.h"
#include "store/store.h"

namespace tollgard::service {

struct FrpcLogin {
  FrpcUser User;
  std::string Version;  // of frpc
  std::string Hostname;
  std::string OS;
  std::string Arch;
  std::string ClientAddress;
};

// A user connection to a running proxy, asked about before frps passes it
// on: what the decision reads of it.
struct FrpcUserConn {
  std::string ProxyName;
  std::string RemoteAddr;  // "203.0.113.9:52734", "[2001:db8::1]:56556"
};

// An answer for frps: allowed, or refused with the reason frpc is shown.
struct FrpcDecision {
  bool Allowed = true;
  std::string Reason;
  // What the decision wrote (log rows, states), queued for the next batch;
  // the answer does not wait for it (the store counts what is lost). Null
  // when nothing was written.
  std::shared_ptr<store::Written> Recorded;
  // A new proxy allowed with this limit: frps is told to enforce it itself
  // (the content it sent, with bandwidth_limit and a "server" mode).
  std::string BandwidthLimit;

  static FrpcDecision Allow() { return {}; }
  static FrpcDecision Refuse(std::string_view reason) { return {false, std::string(reason), nullptr, {}}; }
};

// The decisions of the frps plugin. Logging and marking states go through
// the store's batches; their failures do not change what frps is told. Text that
// frpc sent is cut (util::LoggedText) before it reaches a row. Thread-safe.
class FrpcAccess {
 public:
  FrpcAccess(store::Store& st, const ClientSecretCheck& secrets, const RuleBook& rules,
             RunningProxies& running, RefusedSources& refusals, RefusedLogins& loginRefusals,
             LoginThrottle& throttle, AlertWatch* alerts = nullptr, RuleStates* states = nullptr)
      : st_(st),
        secrets_(secrets),
        rules_(rules),
        running_(running),
        refusals_(refusals),
        loginRefusals_(loginRefusals),
        throttle_(throttle),
        alerts_(alerts),
        states_(states) {}

  // Allows an enabled client whose metas carry its client_id and the secret
  // that matches its hash (and whose frp user, when set, is that client_id);
  // logs the outcome and marks the client online. Refusals that need no
  // secret check (no client_id, another frp user, an unknown or disabled
  // client) cost none: their answer tells them from a wrong secret anyway.
  // A known client's attempts are throttled per client and address
  // (LoginThrottle): "登录失败次数过多，请稍后再试". Those refusals and the
  // ones without a check are summed per source address (RefusedLogins); a
  // wrong secret writes its row each time. Blocks for a bcrypt check unless
  // the secret was confirmed before.
  FrpcDecision AuthorizeLogin(const FrpcLogin& login);
  // Allows a proxy of an enabled client whose type is permitted, whose name
  // carries the client's prefix, whose remote port (tcp/udp) and domains are
  // permitted and held by no other client's enabled rule, that one of the
  // client's rules describes when the client runs only those, and that keeps
  // the client within its limit of running proxies; logs the start and
  // marks the proxy running. An allowed proxy carries the bandwidth limit of
  // its rule, else the client's. Reads nothing but memory once the client
  // and the rules are held there. The decision on a rule's proxy by its own
  // client is noted in RuleStates, and a refusal raises a rule_failed alert.
  FrpcDecision AuthorizeNewProxy(const FrpcNewProxy& proxy);
  // Allows a user connection unless the proxy's enabled rule limits its
  // sources and the connection's address is not among them. Decided from
  // memory; a refusal is counted and summed into the event log (one row a
  // minute for each rule and address), never awaited.
  FrpcDecision AuthorizeUserConn(const FrpcUserConn& conn);
  // frps closed the proxy: logged and marked stopped.
  std::shared_ptr<store::Written> ProxyClosed(std::string_view proxyName);
  // A heartbeat from frp user `user`: a known client is marked alive.
  std::shared_ptr<store::Written> Heartbeat(std::string_view user);

 private:
  // A refusal with its log row written.
  FrpcDecision refuse(std::string_view reason, std::int64_t clientID, std::string frpName,
                      std::string message, std::string address);
  // A refused login from `source` (its address as the throttle counts it)
  // whose row is summed with the others of its reason, client and source.
  FrpcDecision refuseSummed(std::string_view reason, std::int64_t clientID, std::string message,
                            std::string address, const std::string& source);
  // AuthorizeNewProxy's decision, before any alert of it.
  FrpcDecision decideNewProxy(const FrpcNewProxy& proxy);
  // A refused proxy with its warning row written.
  FrpcDecision refuseProxy(std::string_view reason, std::int64_t clientRow, std::string loggedName,
                           std::string message);
  // AuthorizeNewProxy's decision; `clientRow` is set once the client is known.
  FrpcDecision decideNewProxy(const FrpcNewProxy& proxy, std::int64_t& clientRow);

  store::Store& st_;
  const ClientSecretCheck& secrets_;
  const RuleBook& rules_;
  RunningProxies& running_;
  RefusedSources& refusals_;
  RefusedLogins& loginRefusals_;
  LoginThrottle& throttle_;
  AlertWatch* alerts_;  // null: no alerts
  RuleStates* states_;  // null: decisions are not noted
};

}  // namespace tollgard::service
