#include "store/statement.h"

namespace tollgard::store {

util::Error EngineError(sqlite3* db) {
  int code = sqlite3_extended_errcode(db);
  auto kind = (code & 0xff) == SQLITE_CONSTRAINT ? util::ErrorCode::kConstraint : util::ErrorCode::kNone;
  return util::Error(sqlite3_errmsg(db), kind);
}

util::Error NoRowError() {
  return util::Error("sql: no rows in result set", util::ErrorCode::kNoRow);
}

util::Result<Statement> Statement::Prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return util::fail(EngineError(db));
  }
  return Statement(db, stmt);
}

util::Result<bool> Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return util::fail(EngineError(db_));
}

util::Result<void> Statement::Exec() {
  while (TRY(Step())) {
  }
  return {};
}

std::string Statement::Text(int col) const {
  const unsigned char* text = sqlite3_column_text(stmt_, col);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

}  // namespace tollgard::store
