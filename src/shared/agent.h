#pragma once

// The records of the agent protocol: what the agent API
// sends to and receives from the client-side agents, with their JSON form.
// JSON members come in the order of the fields, keyed by the field names in
// snake_case; "omitted when empty" members, always the last ones of their
// record, are left out when false, 0, "" or an empty list. Reading requests
// from JSON is the HTTP layer's business.

#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "util/json_writer.h"

namespace tollgard::shared {

// How the agent's frpc reaches frps.
struct FrpServerInfo {
  std::string ServerAddr;       // server_addr: the configured public_addr
  std::int64_t ServerPort = 0;  // server_port: frps.bind_port (0 when it does not parse)
  std::string Token;            // token: frps.token
  bool TLSEnable = false;       // tls_enable: always true in a document
};
BOOST_DESCRIBE_STRUCT(FrpServerInfo, (), (ServerAddr, ServerPort, Token, TLSEnable))

// The client a document is for (not frpsapi's ClientInfo).
struct ClientInfo {
  std::string ClientID;  // client_id
  std::string Name;      // name
};
BOOST_DESCRIBE_STRUCT(ClientInfo, (), (ClientID, Name))

// One proxy for the agent's frpc: an enabled rule.
struct ProxyConfig {
  std::string Name;                        // name: the rule's own name, not its frp_name
  std::string Type;                        // type
  std::string LocalIP;                     // local_ip
  std::int64_t LocalPort = 0;              // local_port
  std::int64_t RemotePort = 0;             // remote_port, omitted when empty
  std::vector<std::string> CustomDomains;  // custom_domains, omitted when empty
  std::string Subdomain;                   // subdomain, omitted when empty
  std::vector<std::string> Locations;      // locations, omitted when empty
  bool UseEncryption = false;              // use_encryption, omitted when empty
  bool UseCompression = false;             // use_compression, omitted when empty
  std::string BandwidthLimit;              // bandwidth_limit ("100KB"), omitted when empty
  std::string ExtraConfig;                 // extra_config, omitted when empty (never filled)
};
BOOST_DESCRIBE_STRUCT(ProxyConfig, (),
                      (Name, Type, LocalIP, LocalPort, RemotePort, CustomDomains, Subdomain, Locations,
                       UseEncryption, UseCompression, BandwidthLimit, ExtraConfig))

// The configuration document.
struct ClientConfigResponse {
  std::int64_t Version = 0;  // version: the client's config_version
  FrpServerInfo Frp;         // frp
  ClientInfo Client;         // client
  // proxies: the client's enabled rules, newest first. Always present; written
  // as null when there is none.
  std::vector<ProxyConfig> Proxies;
};
BOOST_DESCRIBE_STRUCT(ClientConfigResponse, (), (Version, Frp, Client, Proxies))

// The agent's login (POST /api/client/v1/auth).
struct ClientAuthRequest {
  std::string ClientID;      // client_id
  std::string ClientKey;     // client_key: the client's secret
  std::string AgentVersion;  // agent_version, optional
  std::string Hostname;      // hostname, optional
  std::string OS;            // os, optional
};
BOOST_DESCRIBE_STRUCT(ClientAuthRequest, (), (ClientID, ClientKey, AgentVersion, Hostname, OS))

struct ClientAuthResponse {
  std::string Token;               // token: 48 lower-case hex digits
  std::int64_t ExpiresAt = 0;      // expires_at: Unix seconds
  std::int64_t ConfigVersion = 0;  // config_version
};
BOOST_DESCRIBE_STRUCT(ClientAuthResponse, (), (Token, ExpiresAt, ConfigVersion))

// One proxy's state as the agent reports it.
struct ProxyStatus {
  std::string Name;    // name
  std::string Status;  // status
  std::string Error;   // error, optional
};
BOOST_DESCRIBE_STRUCT(ProxyStatus, (), (Name, Status, Error))

// The agent's status report (POST /api/client/v1/report); acknowledged, not stored.
struct ClientReportRequest {
  bool FrpcRunning = false;          // frpc_running
  std::vector<ProxyStatus> Proxies;  // proxies, optional
};
BOOST_DESCRIBE_STRUCT(ClientReportRequest, (), (FrpcRunning, Proxies))

// Each record as one JSON value into `w` (for nesting in a larger answer).
void WriteJson(util::JsonWriter& w, const FrpServerInfo& v);
void WriteJson(util::JsonWriter& w, const ClientInfo& v);
void WriteJson(util::JsonWriter& w, const ProxyConfig& v);
void WriteJson(util::JsonWriter& w, const ClientConfigResponse& v);
void WriteJson(util::JsonWriter& w, const ClientAuthRequest& v);
void WriteJson(util::JsonWriter& w, const ClientAuthResponse& v);
void WriteJson(util::JsonWriter& w, const ProxyStatus& v);
void WriteJson(util::JsonWriter& w, const ClientReportRequest& v);

// The record as a whole JSON text with its trailing line feed.
template <typename T>
std::string ToJson(const T& v) {
  util::JsonWriter w;
  WriteJson(w, v);
  return w.Finish();
}

}  // namespace tollgard::shared
