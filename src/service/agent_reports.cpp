/*
 * Keeps a shortened copy of each client's latest agent report in a map under one mutex, where a
 * newer report replaces the older one.
 */
#include "service/agent_reports.h"

#include <algorithm>

#include "store/store.h"
#include "util/text.h"

namespace tollgard::service {

void AgentReports::Keep(std::int64_t id, const shared::ClientReportRequest& report,
                        std::chrono::system_clock::time_point at) {
  AgentReport kept{report.FrpcRunning, {}, store::FormatTimestamp(at)};
  // Entries past the limit are dropped from the end: of 250 proxies the first 200 stay.
  const std::size_t count = std::min(report.Proxies.size(), kMostProxies);
  kept.Proxies.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const shared::ProxyStatus& p = report.Proxies[i];
    kept.Proxies.push_back({util::LoggedText(p.Name), util::LoggedText(p.Status), util::LoggedText(p.Error)});
  }
  // Taken only once the copy is built, so the text work does not hold up readers.
  std::lock_guard lock(mu_);
  last_[id] = std::move(kept);
}

std::optional<AgentReport> AgentReports::Latest(std::int64_t id) const {
  std::lock_guard lock(mu_);
  auto it = last_.find(id);
  if (it == last_.end()) return std::nullopt;
  return it->second;
}

void AgentReports::Forget(std::int64_t id) {
  std::lock_guard lock(mu_);
  last_.erase(id);
}

}  // namespace tollgard::service
