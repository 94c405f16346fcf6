#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "shared/agent.h"

namespace tollgard::service {

// The last status report of a client's agent, as the console shows it.
struct AgentReport {
  bool FrpcRunning = false;
  std::vector<shared::ProxyStatus> Proxies;
  std::string ReportedAt;  // UTC RFC 3339, whole seconds
};

// The last report of each client's agent, in memory only: an agent reports
// again within its report interval, also after a restart of this process.
// Bounded by the number of clients; each report keeps at most kMostProxies
// entries with texts cut to util::kLoggedTextBytes. Thread-safe.
class AgentReports {
 public:
  static constexpr std::size_t kMostProxies = 200;

  // Keeps `report` as client row `id`'s last one, received at `at`.
  void Keep(std::int64_t id, const shared::ClientReportRequest& report,
            std::chrono::system_clock::time_point at);
  std::optional<AgentReport> Latest(std::int64_t id) const;
  // Client `id` was deleted, disabled or given a new secret.
  void Forget(std::int64_t id);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::int64_t, AgentReport> last_;
};

}  // namespace tollgard::service
