#include "service/reports.h"

#include <algorithm>
#include <limits>
#include <map>

namespace tollgard::service {
namespace {

constexpr std::int64_t kDefaultPageSize = 50;
constexpr std::int64_t kMaxPageSize = 200;

// Client row id → name, from one read of all clients; empty when that fails.
std::map<std::int64_t, std::string> clientNames(store::Store& st) {
  std::map<std::int64_t, std::string> names;
  if (auto clients = st.ListClients()) {
    for (const auto& c : *clients) names.emplace(c.ID, c.Name);
  }
  return names;
}

template <typename Key>
std::string nameOf(const std::map<Key, std::string>& names, const Key& key) {
  auto it = names.find(key);
  return it == names.end() ? "" : it->second;
}

// The row offset of a page; a page too far out for 64 bits lies past every row anyway.
std::int64_t pageOffset(std::int64_t page, std::int64_t pageSize) {
  if (page - 1 > std::numeric_limits<std::int64_t>::max() / pageSize)
    return std::numeric_limits<std::int64_t>::max();
  return (page - 1) * pageSize;
}

}  // namespace

util::Result<Overview> Reports::GetOverview() {
  Overview o;
  o.Clients = TRY(st_.CountClients());
  o.Proxies = TRY(st_.CountProxies());
  o.Today = TRY(st_.SumTrafficToday());
  return o;
}

util::Result<TrafficReport> Reports::Traffic(std::int64_t clientID, std::int64_t days) {
  auto rows = TRY(st_.ListTraffic(clientID, days));
  std::map<std::int64_t, std::string> clients = clientNames(st_);
  std::map<std::string, std::string> rules;
  if (auto proxies = st_.ListProxies(0)) {
    for (const auto& p : *proxies) rules.emplace(p.FrpName, p.Name);
  }
  TrafficReport report;
  report.Items.reserve(rows.size());
  for (auto& row : rows) {
    report.TotalIn += row.BytesIn;
    report.TotalOut += row.BytesOut;
    std::string clientName = nameOf(clients, row.ClientID);
    std::string proxyName = nameOf(rules, row.FrpName);
    report.Items.push_back({std::move(row), std::move(clientName), std::move(proxyName)});
  }
  return report;
}

util::Result<LogReport> Reports::Logs(const LogQuery& query) {
  LogReport report;
  report.Page = std::max<std::int64_t>(query.Page.value_or(1), 1);
  report.PageSize = query.PageSize.value_or(kDefaultPageSize);
  if (report.PageSize < 1 || report.PageSize > kMaxPageSize) report.PageSize = kDefaultPageSize;
  auto page = TRY(st_.ListLogs(query.ClientID, query.Event, query.Level, report.PageSize,
                               pageOffset(report.Page, report.PageSize)));
  std::map<std::int64_t, std::string> clients = clientNames(st_);
  report.Total = page.total;
  report.Items.reserve(page.logs.size());
  for (auto& row : page.logs) {
    std::string clientName = nameOf(clients, row.ClientID);
    report.Items.push_back({std::move(row), std::move(clientName)});
  }
  return report;
}

}  // namespace tollgard::service
