#pragma once

// frpc's configuration file (frpc 0.70 TOML) for a configuration document:
// the one renderer behind the console's "手动配置 frpc" text and the file
// tollgard-agent writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/agent.h"

namespace tollgard::shared {

// What stands in the file for the client's secret when the secret is not at
// hand: the system keeps only its hash.
inline constexpr std::string_view kClientKeyPlaceholder = "<客户端密钥>";

// frpc's own admin API (its webServer section), through which the agent
// reloads frpc and reads its proxies' states.
struct FrpcWebServer {
  std::string Addr;
  std::int64_t Port = 0;
  std::string User;
  std::string Password;
};

// The whole frpc.toml for `doc`: frps's address, port and token, user =
// client_id, the metadatas client_id and client_key (`clientKey` as given),
// TLS as the document says, `webServer` when given, then one [[proxies]] table
// per proxy of the document in its order, each with the fields frpc knows for
// its type: remotePort for tcp and udp; customDomains and subdomain for http
// and https, locations for http; transport.useEncryption/useCompression when
// on. Proxy names are the rules' own: frps prefixes them with "<user>.". Every
// text is quoted as TOML, so no value can add a key. Byte for byte the same
// for the same input.
std::string RenderFrpcToml(const ClientConfigResponse& doc, std::string_view clientKey,
                           const std::optional<FrpcWebServer>& webServer = std::nullopt);

}  // namespace tollgard::shared
