#pragma once

#include <cstdint>
#include <string>

namespace tollgard::store {

// One row of `admins`.
struct Admin {
  std::int64_t ID = 0;
  std::string Username;
  std::string PasswordHash;
  std::string Role;
  bool Enabled = false;
  std::string LastLoginAt;
  std::string LastLoginIP;
  std::string CreatedAt;
  std::string UpdatedAt;
};

// One row of `clients`.
struct Client {
  std::int64_t ID = 0;
  std::string ClientID;
  std::string Name;
  std::string SecretHash;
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

// One row of `proxies`: a proxy rule of one client.
struct Proxy {
  std::int64_t ID = 0;
  std::int64_t ClientID = 0;  // row id of the owning client
  std::string Name;
  std::string FrpName;
  std::string Type;
  std::string LocalIP;
  std::int64_t LocalPort = 0;
  std::int64_t RemotePort = 0;
  std::string CustomDomains;
  std::string Subdomain;
  std::string Locations;
  std::string ExtraConfig;
  bool UseEncryption = false;
  bool UseCompression = false;
  bool Enabled = false;
  std::string RunStatus;
  std::string LastError;
  std::string CreatedAt;
  std::string UpdatedAt;
};

// One row of `traffic_logs`: one proxy's traffic on one local day.
struct TrafficLog {
  std::int64_t ID = 0;
  std::int64_t ClientID = 0;
  std::string FrpName;
  std::string StatDate;
  std::int64_t BytesIn = 0;
  std::int64_t BytesOut = 0;
  std::int64_t Conns = 0;
  std::int64_t LastIn = 0;
  std::int64_t LastOut = 0;
  std::string UpdatedAt;
};

// One row of `connection_logs`: an entry of the event log.
struct ConnectionLog {
  std::int64_t ID = 0;
  std::int64_t ClientID = 0;
  std::string FrpName;
  std::string Event;
  std::string Level;
  std::string Message;
  std::string IP;
  std::string CreatedAt;
};

}  // namespace tollgard::store
