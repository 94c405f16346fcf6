#pragma once

// The stored records, one struct a table, each described once: the
// description gives the column list, the row scan and the statement binds
// (store/rows.h), the JSON form (util/json_fields.h) and the strict reading
// of admin input (util/json_record_fields.h). Column names and JSON keys are
// the member names in snake_case.

#include <boost/describe/class.hpp>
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
BOOST_DESCRIBE_STRUCT(Admin, (),
                      (ID, Username, PasswordHash, Role, Enabled, LastLoginAt, LastLoginIP, CreatedAt,
                       UpdatedAt))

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
  bool RegisteredOnly = false;  // NewProxy passes only for a proxy its rules describe
  std::string BandwidthLimit;   // frp's "100KB"/"1MB" form; for proxies without their own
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
BOOST_DESCRIBE_STRUCT(Client, (),
                      (ID, ClientID, Name, SecretHash, SecretHint, Enabled, AllowTCP, AllowUDP, AllowHTTP,
                       AllowHTTPS, AllowSTCP, AllowSUDP, AllowRemotePort, AllowCustomDomain, AllowSubdomain,
                       AllowedPorts, MaxProxies, RegisteredOnly, BandwidthLimit, Online, RunState, LastSeenAt,
                       LastIP, ClientVersion, ConfigVersion, Remark, CreatedAt, UpdatedAt))

// The columns of `clients` an admin edits, which Store::UpdateClient writes;
// the admin API's client body.
struct ClientEdit {
  std::string Name;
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
  bool RegisteredOnly = false;
  std::string BandwidthLimit;
  std::string Remark;
};
BOOST_DESCRIBE_STRUCT(ClientEdit, (),
                      (Name, Enabled, AllowTCP, AllowUDP, AllowHTTP, AllowHTTPS, AllowSTCP, AllowSUDP,
                       AllowRemotePort, AllowCustomDomain, AllowSubdomain, AllowedPorts, MaxProxies,
                       RegisteredOnly, BandwidthLimit, Remark))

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
  std::string CustomDomains;  // comma-joined
  std::string Subdomain;
  std::string Locations;  // comma-joined
  std::string ExtraConfig;
  bool UseEncryption = false;
  bool UseCompression = false;
  std::string BandwidthLimit;  // frp's "100KB"/"1MB" form; empty: the client's
  std::string AllowedSources;  // addresses and CIDR ranges, comma-joined; empty: anyone
  bool Enabled = false;
  std::string RunStatus;
  std::string LastError;
  std::string CreatedAt;
  std::string UpdatedAt;
};
BOOST_DESCRIBE_STRUCT(Proxy, (),
                      (ID, ClientID, Name, FrpName, Type, LocalIP, LocalPort, RemotePort, CustomDomains,
                       Subdomain, Locations, ExtraConfig, UseEncryption, UseCompression, BandwidthLimit,
                       AllowedSources, Enabled, RunStatus, LastError, CreatedAt, UpdatedAt))

// The columns of `proxies` an admin gives, which Store::UpdateProxy writes
// with frp_name and extra_config; the admin API's proxy rule body.
struct ProxyEdit {
  std::string Name;
  std::string Type;
  std::string LocalIP;
  std::int64_t LocalPort = 0;
  std::int64_t RemotePort = 0;
  std::string CustomDomains;  // separated by commas, blanks or line breaks
  std::string Subdomain;
  std::string Locations;  // like CustomDomains
  bool UseEncryption = false;
  bool UseCompression = false;
  std::string BandwidthLimit;
  std::string AllowedSources;  // like CustomDomains
  bool Enabled = false;
};
BOOST_DESCRIBE_STRUCT(ProxyEdit, (),
                      (Name, Type, LocalIP, LocalPort, RemotePort, CustomDomains, Subdomain, Locations,
                       UseEncryption, UseCompression, BandwidthLimit, AllowedSources, Enabled))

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
BOOST_DESCRIBE_STRUCT(TrafficLog, (),
                      (ID, ClientID, FrpName, StatDate, BytesIn, BytesOut, Conns, LastIn, LastOut, UpdatedAt))

// One row of `connection_logs`: an entry of the event log.
struct ConnectionLog {
  std::int64_t ID = 0;
  std::int64_t ClientID = 0;
  std::string FrpName;
  std::string Event;
  std::string Level;
  std::string Message;
  std::string IP;
  std::string CreatedAt;   // the first occurrence
  std::int64_t Count = 1;  // occurrences merged into the row (Store::kRepeatWindow)
  std::string LastAt;      // the last occurrence; empty in rows of before the count
};
BOOST_DESCRIBE_STRUCT(ConnectionLog, (),
                      (ID, ClientID, FrpName, Event, Level, Message, IP, CreatedAt, Count, LastAt))

}  // namespace tollgard::store
