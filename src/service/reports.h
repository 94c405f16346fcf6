#pragma once

// The admin's read-only pages: the overview's counts, the traffic report and
// the event log, with the names of clients and rules joined in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/paging.h"
#include "store/store.h"
#include "util/error.h"

namespace tollgard::service {

struct Overview {
  store::Store::ClientCounts Clients;
  store::Store::ProxyCounts Proxies;
  store::Store::TrafficTotals Today;
  // The episode under way, else the last one, of records that frps's and the
  // agents' requests queued and the database lost; none since start: absent.
  std::optional<store::DroppedWrites::Episode> Dropped;
};

struct TrafficItem {
  store::TrafficLog Row;
  std::string ClientName;  // empty when the client is gone
  std::string ProxyName;   // the rule's name; empty when the rule is gone
};

struct TrafficReport {
  std::vector<TrafficItem> Items;
  std::int64_t TotalIn = 0;
  std::int64_t TotalOut = 0;
};

// One page of the traffic report, with the per-day and overall totals of
// every matching row.
struct TrafficPage {
  ListQuery Query;
  std::vector<store::Store::DayTraffic> Days;  // oldest first
  std::vector<TrafficItem> Items;
  std::int64_t Total = 0;  // items over all pages
  std::int64_t TotalIn = 0;
  std::int64_t TotalOut = 0;
};

// What the admin asked of the event log; absent numbers take their defaults.
struct LogQuery {
  std::int64_t ClientID = 0;  // 0: every client
  std::string Event;          // "": every event
  std::string Level;          // "": every level
  std::optional<std::int64_t> Page;
  std::optional<std::int64_t> PageSize;
};

struct LogItem {
  store::ConnectionLog Row;
  std::string ClientName;  // empty when the client is gone
};

struct LogReport {
  std::vector<LogItem> Items;
  std::int64_t Page = 1;       // at least 1
  std::int64_t PageSize = 50;  // 1-200; anything else reads as 50
  std::int64_t Total = 0;      // rows matching, over all pages
};

// Reads only. Names are joined from one read of all clients (and rules); when
// that read fails they stay empty. Thread-safe.
class Reports {
 public:
  explicit Reports(store::Store& st) : st_(st) {}

  util::Result<Overview> GetOverview();
  // Rows from today minus `days` (<= 0 means 30) on; clientID <= 0 means all.
  util::Result<TrafficReport> Traffic(std::int64_t clientID, std::int64_t days);
  // One page of it; names are read for the page's rows only.
  util::Result<TrafficPage> TrafficPaged(std::int64_t clientID, std::int64_t days, const ListQuery& query);
  util::Result<LogReport> Logs(const LogQuery& query);

 private:
  store::Store& st_;
};

}  // namespace tollgard::service
