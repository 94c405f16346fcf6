#pragma once

#include <span>

#include "util/error.h"

struct sqlite3;

namespace tollgard::store {

// Brings the database on `db` to the latest version of SchemaMigrations(). Each
// step runs in its own BEGIN IMMEDIATE transaction together with its
// user_version update, so a database is always at a whole version; a step that
// another process took first is not run again. Errors, with the database left
// as it was before the failing step:
//   "数据库版本 N 高于本程序支持的版本 M" or "数据库版本 N 无效" (nothing run),
//   "迁移数据库到版本 N 失败: <cause>" (that step rolled back),
//   the engine's error when the version cannot be read.
util::Result<void> Migrate(sqlite3* db);
// The same over a given history instead of the built-in one; tests inject steps here.
util::Result<void> Migrate(sqlite3* db, std::span<const char* const> migrations);

}  // namespace tollgard::store
