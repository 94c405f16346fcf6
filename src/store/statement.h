#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "store/store.h"
#include "util/error.h"

namespace tollgard::store {

// The engine's current error on `db` as an Error (constraint failures carry kConstraint).
util::Error EngineError(sqlite3* db);
// Go's database/sql text for a query that had to yield a row and did not.
util::Error NoRowError();
// Go's database/sql text for any use of a closed handle.
util::Error ClosedError();

// A prepared statement on the store's connection. Only used while the store's
// mutex is held (see Store::WithDB). Statements are compiled once per
// connection and SQL text and reused: Prepare hands out the cached one (a
// fresh one when it is already in use) and destruction returns it, reset.
class Statement {
 public:
  static util::Result<Statement> Prepare(sqlite3* db, std::string_view sql);
  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(other.stmt_), in_use_(other.in_use_), textDestructor_(other.textDestructor_) {
    other.stmt_ = nullptr;
  }
  Statement(const Statement&) = delete;
  ~Statement();

  // Finalizes every cached statement of `db`; call before closing it.
  static void ForgetAll(sqlite3* db);

  // Binds the arguments to parameters 1..n in order.
  template <typename... Args>
  util::Result<void> Bind(const Args&... args) {
    return BindFrom(1, args...);
  }

  // Binds the arguments to parameters first..first+n-1 in order, after
  // parameters bound from a record (store/rows.h).
  template <typename... Args>
  util::Result<void> BindFrom(int first, const Args&... args) {
    int index = first - 1;
    int rc = SQLITE_OK;
    ((rc == SQLITE_OK ? (rc = BindOne(++index, args)) : rc), ...);
    if (rc != SQLITE_OK) return util::fail(EngineError(db_));
    return {};
  }

  // Binds one argument to parameter `index` (1-based), for statements whose
  // parameter list is assembled at run time (ListLogs' filter).
  template <typename T>
  util::Result<void> BindAt(int index, const T& value) {
    if (BindOne(index, value) != SQLITE_OK) return util::fail(EngineError(db_));
    return {};
  }

  // Binds texts without copying them: for callers whose bound values outlive
  // the statement (it is reset and its bindings cleared when it goes away).
  void BorrowTexts() { textDestructor_ = SQLITE_STATIC; }

  // Makes the statement ready to run again with new bindings.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  // Advances; true when a row is ready, false when done.
  util::Result<bool> Step();
  // Runs a statement that yields no rows.
  util::Result<void> Exec();

  std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  // Truth value: true only when the stored integer is exactly 1.
  bool Bool(int col) const { return sqlite3_column_int64(stmt_, col) == 1; }
  std::string Text(int col) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool* in_use) : db_(db), stmt_(stmt), in_use_(in_use) {}

  int BindOne(int i, std::int64_t v) { return sqlite3_bind_int64(stmt_, i, v); }
  int BindOne(int i, int v) { return sqlite3_bind_int64(stmt_, i, v); }
  int BindOne(int i, bool v) { return sqlite3_bind_int64(stmt_, i, b2i(v)); }
  int BindOne(int i, std::string_view v) {
    return sqlite3_bind_text64(stmt_, i, v.data(), v.size(), textDestructor_, SQLITE_UTF8);
  }
  int BindOne(int i, const std::string& v) { return BindOne(i, std::string_view(v)); }
  int BindOne(int i, const char* v) { return BindOne(i, std::string_view(v)); }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool* in_use_;  // the cache entry's flag; null for a statement outside the cache
  sqlite3_destructor_type textDestructor_ = SQLITE_TRANSIENT;
};

// Prepares, binds and runs one statement that yields no rows.
template <typename... Args>
util::Result<void> Execute(sqlite3* db, std::string_view sql, const Args&... args) {
  Statement st = TRY(Statement::Prepare(db, sql));
  st.BorrowTexts();
  TRY(st.Bind(args...));
  return st.Exec();
}

template <typename Fn>
auto Store::WithDB(Fn&& fn) -> decltype(fn(static_cast<sqlite3*>(nullptr))) {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return util::fail(ClosedError());
  // A write outside a transaction commits on its own: an admin's, synced.
  if (depth_ == 0) TRY(syncCommits(true));
  return fn(db_);
}

template <typename Fn>
auto Store::WithReader(Fn&& fn) -> decltype(fn(static_cast<sqlite3*>(nullptr))) {
  // Inside this thread's own transaction a read must see its writes.
  if (readers_.empty() || transactionThread_.load() == std::this_thread::get_id()) return WithDB(fn);
  HeldReader held = holdReader();
  if (held.reader.db == nullptr) return util::fail(ClosedError());
  return fn(held.reader.db);
}

}  // namespace tollgard::store
