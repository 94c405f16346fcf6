// Store operations on `connection_logs`, the event log.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "store/filter.h"
#include "store/rows.h"
#include "store/statement.h"
#include "store/store.h"

namespace tollgard::store {

namespace {

const std::string kSelectLogs = SelectSql<ConnectionLog>("connection_logs");
const std::string kInsertLog = InsertSql<ConnectionLog>("connection_logs");
// The latest identical row within the window counts one more; the index
// (frp_name, event, client_id, created_at) finds the few rows to compare.
constexpr const char* kCountRepeat =
    "UPDATE connection_logs SET count=count+1,last_at=? WHERE id=(SELECT id FROM connection_logs "
    "WHERE client_id=? AND created_at>=? AND frp_name=? AND event=? AND level=? AND message=? AND ip=? "
    "ORDER BY id DESC LIMIT 1)";

}  // namespace

Filter LogPageFilter(std::int64_t client_id, const std::string& event, const std::string& level) {
  Filter filter;
  // With a client, its index narrows the rows most: the unary plus keeps the
  // event and level indexes, which would save the sort by id but read every
  // row of that event or level, out of the plan.
  const bool byClient = client_id > 0;
  if (byClient) filter.Where("client_id=?", client_id);
  if (!event.empty()) filter.Where(byClient ? "+event=?" : "event=?", event);
  if (!level.empty()) filter.Where(byClient ? "+level=?" : "level=?", level);
  return filter;
}

Result<void> Store::AddLog(std::int64_t client_id, const std::string& frp_name, const std::string& event,
                           const std::string& level, const std::string& message, const std::string& ip) {
  const std::string stamp = now();
  return WithDB([&](sqlite3* db) {
    // The values bound straight from the arguments, in the row's column order.
    return Execute(db, kInsertLog, client_id, frp_name, event, level, message, ip, stamp, std::int64_t{1},
                   stamp);
  });
}

Result<void> Store::CountLog(std::int64_t client_id, const std::string& frp_name, const std::string& event,
                             const std::string& level, const std::string& message, const std::string& ip) {
  const auto at = std::chrono::system_clock::now();
  const std::string stamp = FormatTimestamp(at);
  const std::string windowStart = FormatTimestamp(at - kRepeatWindow);
  return WithDB([&](sqlite3* db) -> Result<void> {
    TRY(Execute(db, kCountRepeat, stamp, client_id, windowStart, frp_name, event, level, message, ip));
    if (sqlite3_changes(db) > 0) return {};
    return Execute(db, kInsertLog, client_id, frp_name, event, level, message, ip, stamp, std::int64_t{1},
                   stamp);
  });
}

Result<Store::LogPage> Store::ListLogs(std::int64_t client_id, const std::string& event,
                                       const std::string& level, std::int64_t page_size,
                                       std::int64_t offset) {
  Filter filter = LogPageFilter(client_id, event, level);
  if (page_size < 1 || page_size > 500) page_size = 100;
  if (offset < 0) offset = 0;
  return WithReader([&](sqlite3* db) -> Result<LogPage> {
    Page<ConnectionLog> page = TRY(
        ReadPage<ConnectionLog>(db, kSelectLogs, "connection_logs", filter, "id DESC", page_size, offset));
    return LogPage{.logs = std::move(page.rows), .total = page.total};
  });
}

Result<void> Store::PruneLogs(std::chrono::system_clock::time_point cutoff) {
  return WithDB([&](sqlite3* db) {
    return Execute(db, "DELETE FROM connection_logs WHERE created_at < ?", FormatTimestamp(cutoff));
  });
}

}  // namespace tollgard::store
