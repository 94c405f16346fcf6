#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace tollgard::service {

// A bandwidth limit as frps's dashboard reports it for a proxy: "100KB" and
// its mode, "server" (frps enforces it) or "client" (frpc does).
struct ReportedLimit {
  std::string Limit;
  std::string Mode;

  bool operator==(const ReportedLimit&) const = default;
};

// Snapshot of frps as the last synchronisation pass saw it; all zero before the
// first pass. Replaced whole at the end of every pass. JSON keys, in member
// order: reachable, version, client_counts, proxy_counts, cur_conns,
// total_traffic_in, total_traffic_out, last_sync, last_error; the bandwidth
// limits are shown with the proxy rules instead.
struct FrpsRuntime {
  bool Reachable = false;         // frps answered /api/serverinfo and its client list was read
  std::string Version;            // frps version
  std::int64_t ClientCounts = 0;  // frps's own client count
  std::int64_t ProxyCounts = 0;   // frps proxies that match a stored rule
  std::int64_t CurConns = 0;
  std::int64_t TotalTrafficIn = 0;
  std::int64_t TotalTrafficOut = 0;
  std::string LastSync;   // end of the last pass, local RFC 3339 with seconds
  std::string LastError;  // empty after a successful pass
  // By frp name, the limits of the proxies frps lists as online, those with
  // a limit only.
  std::unordered_map<std::string, ReportedLimit> BandwidthLimits;

  bool operator==(const FrpsRuntime&) const = default;
};

}  // namespace tollgard::service
