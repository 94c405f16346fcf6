/*
 * Compiles SQL once per connection and hands the result out again. Prepare marks a cached entry as
 * taken, and the Statement's destructor resets it and gives it back. One process-wide mutex guards
 * the map and the flags of all connections, but compiling and stepping run outside it. ForgetAll
 * must come before sqlite3_close, with no Statement of that connection alive.
 */
#include "store/statement.h"

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tollgard::store {

util::Error EngineError(sqlite3* db) {
  int code = sqlite3_extended_errcode(db);
  // The low byte of an extended code is its primary code: a unique violation, 2067, gives 19,
  // SQLITE_CONSTRAINT.
  auto kind = (code & 0xff) == SQLITE_CONSTRAINT ? util::ErrorCode::kConstraint : util::ErrorCode::kNone;
  return util::Error(sqlite3_errmsg(db), kind);
}

util::Error NoRowError() {
  return util::Error("sql: no rows in result set", util::ErrorCode::kNoRow);
}

util::Error ClosedError() {
  return util::Error("sql: database is closed");
}

namespace {

struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

// With is_transparent, find takes a string_view without building a std::string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Compiled statements per connection, keyed by SQL text. Entries never move,
// so a Statement may keep a pointer to its entry's flag.
std::mutex g_cache_mu;
std::map<sqlite3*, std::unordered_map<std::string, CachedStatement, TextHash, std::equal_to<>>> g_cache;

}  // namespace

util::Result<Statement> Statement::Prepare(sqlite3* db, std::string_view sql) {
  {
    std::lock_guard lock(g_cache_mu);
    auto& statements = g_cache[db];
    if (auto it = statements.find(sql); it != statements.end() && !it->second.in_use) {
      it->second.in_use = true;
      return Statement(db, it->second.stmt, &it->second.in_use);
    }
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return util::fail(EngineError(db));
  }
  std::lock_guard lock(g_cache_mu);
  // If this SQL already has an entry, because it is in use or another thread added it meanwhile,
  // try_emplace leaves that one alone. The new statement then gets a null flag and is finalized by
  // its destructor.
  auto [it, inserted] = g_cache[db].try_emplace(std::string(sql), CachedStatement{stmt, true});
  return Statement(db, stmt, inserted ? &it->second.in_use : nullptr);
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (in_use_ == nullptr) {
    sqlite3_finalize(stmt_);
    return;
  }
  // Reset and unbind before the flag clears: the next Prepare may take the entry at once, and
  // borrowed texts may soon be gone.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  std::lock_guard lock(g_cache_mu);
  *in_use_ = false;
}

void Statement::ForgetAll(sqlite3* db) {
  std::lock_guard lock(g_cache_mu);
  auto it = g_cache.find(db);
  if (it == g_cache.end()) return;
  // SQLite refuses to close a connection that still has unfinalized statements.
  for (auto& [sql, entry] : it->second) sqlite3_finalize(entry.stmt);
  g_cache.erase(it);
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
