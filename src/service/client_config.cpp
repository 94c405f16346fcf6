// The agent configuration document.
#include "service/rules.h"
#include "service/service.h"
#include "shared/frpc_toml.h"
#include "util/decimal.h"

namespace tollgard::service {

Result<TokenPort> Service::TokenAndPort() {
  FrpsSettings settings = TRY(GetFrpsSettings());
  // A bind port that does not parse is sent as 0, not refused: validation
  // belongs to the settings save.
  return TokenPort{settings["frps.token"], util::ParseDecimal(settings["frps.bind_port"]).value_or(0)};
}

Result<shared::ClientConfigResponse> Service::ClientConfig(const std::string& client_id) {
  // Read before the rules on purpose of order: a change landing between the two reads can put
  // newer rules under the older version, but not older rules under a newer one, which an agent
  // would take for current.
  store::Client c = TRY(Store.GetClientByClientID(client_id));
  TokenPort frps = TRY(TokenAndPort());
  std::vector<store::Proxy> rules = TRY(Store.ListProxies(c.ID));

  shared::ClientConfigResponse doc;
  doc.Version = c.ConfigVersion;
  // TLS is always on for agents, whatever frps.tls_force says.
  doc.Frp = shared::FrpServerInfo{Cfg.PublicAddr, frps.Port, frps.Token, true};
  doc.Client = shared::ClientInfo{c.ClientID, c.Name};
  for (const store::Proxy& p : rules) {
    // A disabled rule is left out of the document altogether.
    if (!p.Enabled) continue;
    shared::ProxyConfig pc;
    pc.Name = p.Name;
    pc.Type = p.Type;
    pc.LocalIP = p.LocalIP;
    pc.LocalPort = p.LocalPort;
    pc.RemotePort = p.RemotePort;
    pc.CustomDomains = SplitList(p.CustomDomains);
    pc.Subdomain = p.Subdomain;
    pc.Locations = SplitList(p.Locations);
    pc.UseEncryption = p.UseEncryption;
    pc.UseCompression = p.UseCompression;
    // The client's limit is only a default: a rule without one under a client with "2MB" gets
    // "2MB", and a rule's own value wins even when larger.
    pc.BandwidthLimit = p.BandwidthLimit.empty() ? c.BandwidthLimit : p.BandwidthLimit;
    doc.Proxies.push_back(std::move(pc));
  }
  return doc;
}

Result<std::string> Service::FrpcConfig(std::int64_t id) {
  auto c = Store.GetClientByID(id);
  // Only a missing row becomes a refusal with its own message; other store errors pass on as
  // failures.
  if (!c && c.error().Is(util::ErrorCode::kNotFound)) {
    return util::refuse(util::ErrorKind::kNotFound, "客户端不存在");
  }
  if (!c) return util::fail(c.error());
  shared::ClientConfigResponse doc = TRY(ClientConfig(c->ClientID));
  // Built from the same document an agent gets, with a placeholder where the client key belongs.
  return shared::RenderFrpcToml(doc, shared::kClientKeyPlaceholder);
}

}  // namespace tollgard::service
