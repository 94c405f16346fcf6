#pragma once

#include <cstdint>
#include <string>

namespace tollgard::service {

// Snapshot of frps as the last synchronisation pass saw it; all zero before the
// first pass. Replaced whole at the end of every pass. JSON keys, in member
// order: reachable, version, client_counts, proxy_counts, cur_conns,
// total_traffic_in, total_traffic_out, last_sync, last_error.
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

  bool operator==(const FrpsRuntime&) const = default;
};

}  // namespace tollgard::service
