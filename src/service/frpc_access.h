#pragma once

// What frps is told when it asks before an frpc logs in or registers a proxy,
// and what its reports of closed proxies and heartbeats change.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/client_secret_check.h"
#include "store/store.h"

namespace tollgard::service {

// The frpc user frps names in each request.
struct FrpcUser {
  std::string User;                          // frp's user: the client_id
  std::map<std::string, std::string> Metas;  // the frpc's metadatas
  std::string RunID;
};

struct FrpcLogin {
  FrpcUser User;
  std::string Version;  // of frpc
  std::string Hostname;
  std::string OS;
  std::string Arch;
  std::string ClientAddress;
};

struct FrpcNewProxy {
  FrpcUser User;
  std::string ProxyName;
  std::string ProxyType;
  std::int64_t RemotePort = 0;
  std::vector<std::string> CustomDomains;
  std::string Subdomain;
  std::vector<std::string> Locations;
  bool UseEncryption = false;
  bool UseCompression = false;
};

// An answer for frps: allowed, or refused with the reason frpc is shown.
struct FrpcDecision {
  bool Allowed = true;
  std::string Reason;
  // What the decision wrote (log rows, states), queued for the next batch;
  // the answer goes out once it is committed. Null when nothing was written.
  std::shared_ptr<store::Written> Recorded;

  static FrpcDecision Allow() { return {}; }
  static FrpcDecision Refuse(std::string_view reason) { return {false, std::string(reason), nullptr}; }
};

// The decisions of the frps plugin. Logging and marking states go through
// the store's batches; their failures do not change what frps is told. Text that
// frpc sent is cut (util::LoggedText) before it reaches a row. Thread-safe.
class FrpcAccess {
 public:
  FrpcAccess(store::Store& st, const ClientSecretCheck& secrets) : st_(st), secrets_(secrets) {}

  // Allows an enabled client whose metas carry its client_id and the secret
  // that matches its hash (and whose frp user, when set, is that client_id);
  // logs the outcome and marks the client online. An unknown or disabled
  // client costs the same check as a wrong secret. Blocks for a bcrypt check
  // unless the secret was confirmed before.
  FrpcDecision AuthorizeLogin(const FrpcLogin& login);
  // Allows a proxy of an enabled client whose type is permitted, whose name
  // carries the client's prefix, whose remote port (tcp/udp) and domains are
  // permitted and that does not pass the client's limit of enabled rules;
  // logs the start and marks the proxy running.
  FrpcDecision AuthorizeNewProxy(const FrpcNewProxy& proxy);
  // frps closed the proxy: logged and marked stopped.
  std::shared_ptr<store::Written> ProxyClosed(std::string_view proxyName);
  // A heartbeat from frp user `user`: a known client is marked alive.
  std::shared_ptr<store::Written> Heartbeat(std::string_view user);

 private:
  // A refusal with its log row written.
  FrpcDecision refuse(std::string_view reason, std::int64_t clientID, std::string frpName,
                      std::string message, std::string address);

  store::Store& st_;
  const ClientSecretCheck& secrets_;
};

}  // namespace tollgard::service
