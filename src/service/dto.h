#pragma once

// The records the admin API receives and returns for clients and proxy rules,
// the conversions from stored records, and the results of the Service's client
// operations.

#include <cstdint>
#include <string>

#include "store/records.h"
#include "util/json_writer.h"

namespace tollgard::service {

// The admin's input for updating a client; absent JSON members are zero values.
struct ClientInput {
  std::string Name;                // name
  bool Enabled = false;            // enabled
  bool AllowTCP = false;           // allow_tcp
  bool AllowUDP = false;           // allow_udp
  bool AllowHTTP = false;          // allow_http
  bool AllowHTTPS = false;         // allow_https
  bool AllowSTCP = false;          // allow_stcp
  bool AllowSUDP = false;          // allow_sudp
  bool AllowRemotePort = false;    // allow_remote_port
  bool AllowCustomDomain = false;  // allow_custom_domain
  bool AllowSubdomain = false;     // allow_subdomain
  std::string AllowedPorts;        // allowed_ports
  std::int64_t MaxProxies = 0;     // max_proxies
  std::string Remark;              // remark
};

// A client as the console sees it; every member always present, in this order.
// The secret hash has no counterpart and never leaves the system.
struct ClientDTO {
  std::int64_t ID = 0;
  std::string ClientID;
  std::string Name;
  std::string SecretHint;
  bool Enabled = false;
  bool AllowTCP = false;
  bool AllowUDP = false;
  bool AllowHTTP = false;
  bool AllowHTTPS = false;
  bool AllowSTCP = false;
  bool AllowSUDP = false;
  bool AllowRemotePort = false;
  bool AllowCustomDomain = false;
  bool AllowSubdomain = false;
  std::string AllowedPorts;
  std::int64_t MaxProxies = 0;
  bool Online = false;
  std::string RunState;
  std::string LastSeenAt;
  std::string LastIP;
  std::string ClientVersion;
  std::int64_t ConfigVersion = 0;
  std::string Remark;
  std::string CreatedAt;
  std::string UpdatedAt;
};

// The admin's input for a proxy rule; absent JSON members are zero values.
struct ProxyInput {
  std::string Name;             // name
  std::string Type;             // type
  std::string LocalIP;          // local_ip
  std::int64_t LocalPort = 0;   // local_port
  std::int64_t RemotePort = 0;  // remote_port
  std::string CustomDomains;    // custom_domains: separated by commas, blanks or line breaks
  std::string Subdomain;        // subdomain
  std::string Locations;        // locations: like custom_domains
  bool UseEncryption = false;   // use_encryption
  bool UseCompression = false;  // use_compression
  bool Enabled = false;         // enabled
};

// A proxy rule as the console sees it; every member always present, in this
// order. extra_config is not part of it.
struct ProxyDTO {
  std::int64_t ID = 0;
  std::int64_t ClientID = 0;  // the owning client's database id
  std::string ClientName;     // empty when the client is not supplied
  std::string ClientCode;     // the owning client's client_id; empty when not supplied
  std::string Name;
  std::string FrpName;
  std::string Type;
  std::string LocalIP;
  std::int64_t LocalPort = 0;
  std::int64_t RemotePort = 0;
  std::string CustomDomains;  // stored comma-joined form
  std::string Subdomain;
  std::string Locations;  // stored comma-joined form
  bool UseEncryption = false;
  bool UseCompression = false;
  bool Enabled = false;
  std::string RunStatus;
  std::string LastError;
  std::string CreatedAt;
  std::string UpdatedAt;
};

ClientDTO ToClientDTO(const store::Client& c);
// `client` may be null: ClientName and ClientCode then stay empty.
ProxyDTO ToProxyDTO(const store::Proxy& p, const store::Client* client);

// The DTOs as JSON objects, members in field order with snake-case keys.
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
