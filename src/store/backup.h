#pragma once

#include <string>

#include "util/error.h"

namespace tollgard::store {

// Copies the database at `db_path` to the new file `out_path` through
// SQLite's online backup: one consistent snapshot even while a server writes
// (readers and the writer go on meanwhile). The copy is checked
// (quick_check), stands alone (rollback journal mode, no -wal beside it),
// has mode 0600 and appears at `out_path` whole or not at all. Nothing is
// created when the database is missing, and an existing `out_path` is never
// replaced.
// Errors: "数据库不存在: PATH", "目标文件已存在: PATH", "备份数据库失败: ...".
util::Result<void> BackupDatabase(const std::string& db_path, const std::string& out_path);

}  // namespace tollgard::store
