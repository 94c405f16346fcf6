#include "store/migrations.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <string>

#include "store/schema.h"
#include "store/statement.h"

namespace tollgard::store {
namespace {

util::Result<void> Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return util::fail(EngineError(db));
  }
  return {};
}

// PRAGMA user_version, read outside the statement cache: Open closes the
// connection without emptying the cache when it fails.
util::Result<int> UserVersion(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) != SQLITE_OK) {
    return util::fail(EngineError(db));
  }
  util::Result<int> version = sqlite3_step(stmt) == SQLITE_ROW
                                  ? util::Result<int>(sqlite3_column_int(stmt, 0))
                                  : util::fail(EngineError(db));
  sqlite3_finalize(stmt);
  return version;
}

// The database's version, refused when this program does not know it.
util::Result<int> KnownVersion(sqlite3* db, int latest) {
  int version = TRY(UserVersion(db));
  if (version < 0) return util::fail(fmt::format("数据库版本 {} 无效", version));
  if (version > latest) {
    return util::fail(fmt::format("数据库版本 {} 高于本程序支持的版本 {}", version, latest));
  }
  return version;
}

// Runs `step` and records version from + 1, in one transaction. Does nothing
// when the version is no longer `from` once the write lock is held: another
// connection stepped first.
util::Result<void> Advance(sqlite3* db, const char* step, int from) {
  TRY(Exec(db, "BEGIN IMMEDIATE"));
  auto done = [&]() -> util::Result<void> {
    if (TRY(UserVersion(db)) != from) return {};
    TRY(Exec(db, step));
    return Exec(db, fmt::format("PRAGMA user_version = {}", from + 1));
  }();
  if (done) done = Exec(db, "COMMIT");
  // Also after a failed COMMIT, which may leave the transaction open.
  if (!done) (void)Exec(db, "ROLLBACK");
  return done;
}

}  // namespace

util::Result<void> Migrate(sqlite3* db) {
  return Migrate(db, SchemaMigrations());
}

util::Result<void> Migrate(sqlite3* db, std::span<const char* const> migrations) {
  const int latest = static_cast<int>(migrations.size());
  for (;;) {
    int version = TRY(KnownVersion(db, latest));
    if (version == latest) return {};
    TRY_WRAP(Advance(db, migrations[version], version), fmt::format("迁移数据库到版本 {} 失败", version + 1));
  }
}

}  // namespace tollgard::store
