/*
 * Answers the admin's read-only pages by reading rows and counts from the store and joining names
 * to them in memory. A failed read of the rows or counts ends the call with its error, while a
 * failed name read only leaves names empty. The full traffic report loads the names of all clients
 * and rules up front; the paged report and the event log look up just those their rows mention.
 */
#include "service/reports.h"

#include "service/paging.h"

#include <algorithm>
#include <map>

namespace tollgard::service {
namespace {

constexpr std::int64_t kDefaultPageSize = 50;
// Used by the event log alone. A size of 250 falls back to 50 here, whereas ListQuery accepts it
// and cuts sizes above 500 down to 500.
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

// Client row id → name for the ids of one page; an id whose read fails stays out.
template <typename Row>
std::map<std::int64_t, std::string> clientNamesOf(store::Store& st, const std::vector<Row>& rows) {
  std::map<std::int64_t, std::string> names;
  for (const Row& row : rows) {
    // Rows sharing a client cost one read once its name is found. Ids of 0 or less are skipped
    // without asking the store.
    if (row.ClientID <= 0 || names.contains(row.ClientID)) continue;
    if (auto c = st.GetClientByID(row.ClientID)) names.emplace(row.ClientID, c->Name);
  }
  return names;
}

}  // namespace

util::Result<Overview> Reports::GetOverview() {
  Overview o;
  o.Clients = TRY(st_.CountClients());
  o.Proxies = TRY(st_.CountProxies());
  o.Today = TRY(st_.SumTrafficToday());
  // Taken from the store's record of dropped writes, which cannot fail the overview as the three
  // reads above can.
  o.Dropped = st_.Dropped().Last;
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
    // The names are looked up before this line because the braces are evaluated left to right:
    // once the row is moved from, its FrpName can no longer be relied on.
    report.Items.push_back({std::move(row), std::move(clientName), std::move(proxyName)});
  }
  return report;
}

util::Result<TrafficPage> Reports::TrafficPaged(std::int64_t clientID, std::int64_t days,
                                                const ListQuery& query) {
  TrafficPage report;
  report.Query = query;
  std::vector<store::TrafficLog> rows = TRY(st_.ListTrafficPage(clientID, days, query.Request()));
  // The day sums read every row of the window: they count them too.
  report.Days = TRY(st_.TrafficByDay(clientID, days, query.Text));
  // Totals cover the whole window, not the page: days of 30 and 25 rows give a Total of 55, though
  // a first page of 50 holds only 50 items.
  for (const auto& day : report.Days) {
    report.TotalIn += day.bytes_in;
    report.TotalOut += day.bytes_out;
    report.Total += day.rows;
  }
  std::map<std::int64_t, std::string> clients = clientNamesOf(st_, rows);
  std::vector<std::string> frpNames;
  for (const auto& row : rows) frpNames.push_back(row.FrpName);
  std::map<std::string, std::string> rules;
  // One call fetches the rule names for the whole page, unlike the client names, which are read id
  // by id.
  if (auto names = st_.ProxyNames(frpNames)) rules = std::move(*names);
  report.Items.reserve(rows.size());
  for (auto& row : rows) {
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
  // Must come before PageOffset, which divides by the page size and so needs at least 1. Page 3 at
  // size 50 then starts at row offset 100.
  if (report.PageSize < 1 || report.PageSize > kMaxPageSize) report.PageSize = kDefaultPageSize;
  auto page = TRY(st_.ListLogs(query.ClientID, query.Event, query.Level, report.PageSize,
                               PageOffset(report.Page, report.PageSize)));
  std::map<std::int64_t, std::string> clients = clientNamesOf(st_, page.logs);
  report.Total = page.total;
  report.Items.reserve(page.logs.size());
  for (auto& row : page.logs) {
    std::string clientName = nameOf(clients, row.ClientID);
    report.Items.push_back({std::move(row), std::move(clientName)});
  }
  return report;
}

}  // namespace tollgard::service
