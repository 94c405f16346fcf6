// Store operations on `connection_logs`, the event log.
#include <string>
#include <variant>
#include <vector>

#include "store/rows.h"
#include "store/statement.h"
#include "store/store.h"

namespace tollgard::store {

namespace {

const std::string kSelectLogs = SelectSql<ConnectionLog>("connection_logs");
const std::string kInsertLog = InsertSql<ConnectionLog>("connection_logs");

using FilterArg = std::variant<std::int64_t, std::string>;

Result<void> bindFilter(Statement& st, const std::vector<FilterArg>& args) {
  int index = 0;
  for (const FilterArg& arg : args) {
    ++index;
    TRY(std::visit([&](const auto& v) { return st.BindAt(index, v); }, arg));
  }
  return {};
}

}  // namespace

Result<void> Store::AddLog(std::int64_t client_id, const std::string& frp_name, const std::string& event,
                           const std::string& level, const std::string& message, const std::string& ip) {
  return WithDB([&](sqlite3* db) {
    ConnectionLog row{.ClientID = client_id,
                      .FrpName = frp_name,
                      .Event = event,
                      .Level = level,
                      .Message = message,
                      .IP = ip,
                      .CreatedAt = now()};
    return ExecuteRow(db, kInsertLog, row);
  });
}

Result<Store::LogPage> Store::ListLogs(std::int64_t client_id, const std::string& event,
                                       const std::string& level, std::int64_t page_size,
                                       std::int64_t offset) {
  // Only these fixed fragments enter the statement text; every value is bound.
  std::string filter = "1=1";
  std::vector<FilterArg> args;
  if (client_id > 0) {
    filter += " AND client_id=?";
    args.emplace_back(client_id);
  }
  if (!event.empty()) {
    filter += " AND event=?";
    args.emplace_back(event);
  }
  if (!level.empty()) {
    filter += " AND level=?";
    args.emplace_back(level);
  }
  if (page_size < 1 || page_size > 500) page_size = 100;
  if (offset < 0) offset = 0;

  return WithDB([&](sqlite3* db) -> Result<LogPage> {
    LogPage page;
    {
      Statement st = TRY(Statement::Prepare(db, "SELECT COUNT(*) FROM connection_logs WHERE " + filter));
      TRY(bindFilter(st, args));
      if (!TRY(st.Step())) return util::fail(NoRowError());
      page.total = st.Int(0);
    }
    Statement st =
        TRY(Statement::Prepare(db, kSelectLogs + "WHERE " + filter + " ORDER BY id DESC LIMIT ? OFFSET ?"));
    TRY(bindFilter(st, args));
    int next = static_cast<int>(args.size());
    TRY(st.BindAt(next + 1, page_size));
    TRY(st.BindAt(next + 2, offset));
    page.logs = TRY(ScanRows<ConnectionLog>(st));
    return page;
  });
}

Result<void> Store::PruneLogs(std::chrono::system_clock::time_point cutoff) {
  return WithDB([&](sqlite3* db) {
    return Execute(db, "DELETE FROM connection_logs WHERE created_at < ?", FormatTimestamp(cutoff));
  });
}

}  // namespace tollgard::store
