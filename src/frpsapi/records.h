#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tollgard::frpsapi {

// Answer of /api/serverinfo. Members missing from the answer stay zero;
// members not listed here are ignored.
struct ServerInfo {
  std::string Version;                                  // version
  std::int64_t BindPort = 0;                            // bindPort
  std::int64_t VhostHTTPPort = 0;                       // vhostHTTPPort
  std::int64_t VhostHTTPSPort = 0;                      // vhostHTTPSPort
  std::int64_t TotalTrafficIn = 0;                      // totalTrafficIn
  std::int64_t TotalTrafficOut = 0;                     // totalTrafficOut
  std::int64_t CurConns = 0;                            // curConns
  std::int64_t ClientCounts = 0;                        // clientCounts
  std::map<std::string, std::int64_t> ProxyTypeCounts;  // proxyTypeCount
};

// One element of the /api/clients answer: an frpc connected to frps (or known
// to it). User is the client_id the frpc logged in with.
struct ClientInfo {
  std::string Key;                    // key
  std::string User;                   // user
  std::string ClientID;               // clientID
  std::string RunID;                  // runID
  std::string Version;                // version
  std::string Hostname;               // hostname
  std::string ClientIP;               // clientIP
  std::int64_t FirstConnectedAt = 0;  // firstConnectedAt
  std::int64_t LastConnectedAt = 0;   // lastConnectedAt
  bool Online = false;                // online
};

// One element of the `proxies` array of /api/proxy/<type>. Name is the
// owning user, a dot and the rule's name. The bandwidth limit is the one frps
// enforces, which a plugin's NewProxy answer may have set; an offline proxy
// (conf null) has none.
struct ProxyInfo {
  std::string Name;                  // name
  std::string User;                  // user
  std::string ClientID;              // clientID
  std::int64_t TodayTrafficIn = 0;   // todayTrafficIn
  std::int64_t TodayTrafficOut = 0;  // todayTrafficOut
  std::int64_t CurConns = 0;         // curConns
  std::string Status;                // status
  std::string LastStartTime;         // lastStartTime
  std::string LastCloseTime;         // lastCloseTime
  std::string BandwidthLimit;        // conf.transport.bandwidthLimit: "100KB"; empty: none
  std::string BandwidthLimitMode;    // conf.transport.bandwidthLimitMode: "server" or "client"
};

}  // namespace tollgard::frpsapi
