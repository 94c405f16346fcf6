// The admin API's read-only pages: overview, frps runtime, traffic and the
// event log.
#include <limits>
#include <map>
#include <string>

#include "api/respond.h"
#include "api/runtime_json.h"
#include "api/server.h"
#include "http/query_int.h"
#include "util/text.h"

namespace tollgard::api {
namespace {

constexpr std::int64_t kDefaultPageSize = 50;
constexpr std::int64_t kMaxPageSize = 200;

// Client row id → name, from one read of all clients; empty when that fails.
std::map<std::int64_t, std::string> clientNames(store::Store& st) {
  std::map<std::int64_t, std::string> names;
  // Names only decorate the rows, so a failed read leaves them blank and does not fail the page.
  if (auto clients = st.ListClients()) {
    for (const auto& c : *clients) names.emplace(c.ID, c.Name);
  }
  return names;
}

template <typename Key>
std::string nameOf(const std::map<Key, std::string>& names, const Key& key) {
  auto it = names.find(key);
  // An ID or rule name without an entry gives an empty name, so rows that outlive their client or
  // rule can still be listed.
  return it == names.end() ? "" : it->second;
}

// The row offset of a page; a page too far out for 64 bits lies past every row anyway.
std::int64_t pageOffset(std::int64_t page, std::int64_t pageSize) {
  // Dividing first tests the product without computing it, since signed overflow is undefined.
  // Needs page and pageSize of at least 1, which handleLogs ensures. With 50 rows a page, page 3
  // gives offset 100, and page - 1 above 184467440737095516 gives the maximum.
  if (page - 1 > std::numeric_limits<std::int64_t>::max() / pageSize)
    return std::numeric_limits<std::int64_t>::max();
  return (page - 1) * pageSize;
}

}  // namespace

asio::awaitable<Response> Server::handleOverview(Request&, const store::Admin&, const adminSession&) {
  // The store is read in full before any JSON is written, so a failure can still be answered as a
  // plain error. Members are written in alphabetical order, here and in the other objects built in
  // these handlers.
  auto clients = st.CountClients();
  if (!clients) co_return writeError(clients.error(), 500);
  auto proxies = st.CountProxies();
  if (!proxies) co_return writeError(proxies.error(), 500);
  auto today = st.SumTrafficToday();
  if (!today) co_return writeError(today.error(), 500);

  util::JsonWriter w;
  w.BeginObject();
  w.Member("clients_online", clients->online);
  w.Member("clients_total", clients->total);
  w.Key("frps");
  // Supplies the value for the key just written, in the same form that handleRuntime sends on its
  // own.
  writeRuntime(w, svc.FrpsRuntime());
  w.Member("proxies_enabled", proxies->enabled);
  w.Member("proxies_total", proxies->total);
  w.Member("today_traffic_in", today->bytes_in);
  w.Member("today_traffic_out", today->bytes_out);
  w.EndObject();
  co_return writeJSON(200, w);
}

asio::awaitable<Response> Server::handleRuntime(Request&, const store::Admin&, const adminSession&) {
  util::JsonWriter w;
  writeRuntime(w, svc.FrpsRuntime());
  co_return writeJSON(200, w);
}

asio::awaitable<Response> Server::handleTraffic(Request& req, const store::Admin&, const adminSession&) {
  // The Store reads a window of 0 or less as 30 days.
  auto rows = st.ListTraffic(queryInt64(req, "client_id").value_or(0), queryInt64(req, "days").value_or(0));
  if (!rows) co_return writeError(rows.error(), 500);
  std::map<std::int64_t, std::string> clients = clientNames(st);
  std::map<std::string, std::string> rules;
  // Keyed by FrpName because that is what a traffic row carries. As with the clients, a failed
  // read costs only the names.
  if (auto proxies = st.ListProxies(0)) {
    for (const auto& p : *proxies) rules.emplace(p.FrpName, p.Name);
  }

  std::int64_t totalIn = 0;
  std::int64_t totalOut = 0;
  util::JsonWriter w;
  w.BeginObject();
  w.Key("items");
  w.BeginArray();
  for (const auto& row : *rows) {
    w.BeginObject();
    w.Member("bytes_in", row.BytesIn);
    w.Member("bytes_out", row.BytesOut);
    w.Member("client_id", row.ClientID);
    w.Member("client_name", nameOf(clients, row.ClientID));
    w.Member("conns", row.Conns);
    w.Member("frp_name", row.FrpName);
    w.Member("proxy_name", nameOf(rules, row.FrpName));
    w.Member("stat_date", row.StatDate);
    w.EndObject();
    // Summed from the rows being written, so the totals agree with the items in the same answer,
    // whatever client and window were asked for.
    totalIn += row.BytesIn;
    totalOut += row.BytesOut;
  }
  w.EndArray();
  w.Member("total_in", totalIn);
  w.Member("total_out", totalOut);
  w.EndObject();
  co_return writeJSON(200, w);
}

asio::awaitable<Response> Server::handleLogs(Request& req, const store::Admin&, const adminSession&) {
  std::int64_t clientID = queryInt64(req, "client_id").value_or(0);
  // A missing page, 0 and negative numbers all become page 1, which keeps the offset from going
  // negative.
  std::int64_t page = std::max<std::int64_t>(queryInt64(req, "page").value_or(1), 1);
  std::int64_t pageSize = queryInt64(req, "page_size").value_or(kDefaultPageSize);
  // A size out of range falls back to the default and is not clamped: 200 is kept, but 201 gives
  // 50.
  if (pageSize < 1 || pageSize > kMaxPageSize) pageSize = kDefaultPageSize;
  std::string event(util::TrimSpace(req.Query("event")));
  std::string level(util::TrimSpace(req.Query("level")));

  auto logs = st.ListLogs(clientID, event, level, pageSize, pageOffset(page, pageSize));
  if (!logs) co_return writeError(logs.error(), 500);
  // Read only after the log query has succeeded, as an error answer needs no names.
  std::map<std::int64_t, std::string> clients = clientNames(st);

  util::JsonWriter w;
  w.BeginObject();
  w.Key("items");
  w.BeginArray();
  for (const auto& row : logs->logs) {
    w.BeginObject();
    w.Member("client_id", row.ClientID);
    w.Member("client_name", nameOf(clients, row.ClientID));
    w.Member("created_at", row.CreatedAt);
    w.Member("event", row.Event);
    w.Member("frp_name", row.FrpName);
    w.Member("id", row.ID);
    w.Member("ip", row.IP);
    w.Member("level", row.Level);
    w.Member("message", row.Message);
    w.EndObject();
  }
  w.EndArray();
  w.Member("page", page);
  // These are the values actually used, so a caller who asked for 500 rows sees 50 here and can
  // page correctly. The total comes from the store, not from the number of items.
  w.Member("page_size", pageSize);
  w.Member("total", logs->total);
  w.EndObject();
  co_return writeJSON(200, w);
}

}  // namespace tollgard::api
