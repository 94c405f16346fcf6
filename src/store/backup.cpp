#include "store/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "util/fs.h"
#include "util/path.h"
#ifdef _WIN32
#include "util/crypto.h"
#include "util/windows/wide.h"
#endif

namespace tollgard::store {
namespace {

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

util::Error engineError(sqlite3* db) {
  return util::Error(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

util::Result<Connection> open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection db(raw, &sqlite3_close);
  if (rc != SQLITE_OK) return util::fail(engineError(raw));
  // A writer holding its lock for a moment is waited for, as the server does.
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

util::Result<void> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return util::fail(engineError(db));
  return {};
}

// The first column of the first row of `sql`'s answer.
util::Result<std::string> answer(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return util::fail(engineError(db));
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
  if (sqlite3_step(raw) != SQLITE_ROW) return util::fail(engineError(db));
  const unsigned char* text = sqlite3_column_text(raw, 0);
  return std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "");
}

// Copies every page of `from` into `to` in one step, under one read
// transaction of the source: the snapshot of one moment.
util::Result<void> copyPages(sqlite3* from, sqlite3* to) {
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (backup == nullptr) return util::fail(engineError(to));
  int rc = SQLITE_OK;
  // Busy only while another connection holds a lock the copy needs; the busy
  // timeout has waited already, so a few more tries are enough.
  for (int tries = 0; tries < 20; ++tries) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    sqlite3_sleep(250);
  }
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return util::fail(engineError(to));
  return {};
}

util::Result<void> writeCopy(const std::string& db_path, const std::string& tmp) {
  Connection source = TRY(open(db_path, SQLITE_OPEN_READONLY));
  Connection copy = TRY(open(tmp, SQLITE_OPEN_READWRITE));
  TRY(copyPages(source.get(), copy.get()));
  source.reset();
  // The copy is one file: restoring it is copying it back.
  TRY(exec(copy.get(), "PRAGMA journal_mode = DELETE"));
  std::string check = TRY(answer(copy.get(), "PRAGMA quick_check"));
  if (check != "ok") return util::fail("副本校验失败: " + check);
  copy.reset();
  return util::SyncFile(tmp);
}

#ifdef _WIN32
bool exists(const std::string& path) {
  return ::GetFileAttributesW(util::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A new empty file of our own named `out_path`.tmp-XXXXXX (what mkstemp
// makes on POSIX), or the error of creating it.
util::Result<std::string> makeTemporary(const std::string& out_path) {
  for (int tries = 0;; ++tries) {
    std::string tmp = out_path + ".tmp-" + util::RandomHex(3);
    int fd = ::_wopen(util::Widen(tmp).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                      _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      ::_close(fd);
      return tmp;
    }
    if (errno != EEXIST || tries == 100) return util::fail(util::ErrnoError("open", tmp, errno));
  }
}
#else
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}
#endif

}  // namespace

util::Result<void> BackupDatabase(const std::string& db_path, const std::string& out_path) {
  if (!exists(db_path)) return util::fail("数据库不存在: " + db_path);
  if (exists(out_path)) return util::fail("目标文件已存在: " + out_path);

  // An empty file of our own beside the target: SQLite takes it as an empty database.
  std::string tmp;
#ifdef _WIN32
  auto made = makeTemporary(out_path);
  if (!made) return util::fail(util::wrap("备份数据库失败", made.error()));
  tmp = *made;
#else
  tmp = out_path + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return util::fail(util::wrap("备份数据库失败", util::ErrnoError("open", tmp, errno)));
  ::fchmod(fd, 0600);
  ::close(fd);
#endif

  auto discard = [&] {
    (void)util::RemoveFile(tmp);
    (void)util::RemoveFile(tmp + "-journal");
  };
  if (auto written = writeCopy(db_path, tmp); !written) {
    discard();
    return util::fail(util::wrap("备份数据库失败", written.error()));
  }
  // Never over a file that appeared meanwhile.
#ifdef _WIN32
  // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing target;
  // MOVEFILE_WRITE_THROUGH returns once the rename is on the disk.
  if (!::MoveFileExW(util::Widen(tmp).c_str(), util::Widen(out_path).c_str(), MOVEFILE_WRITE_THROUGH)) {
    int err = util::ErrnoFromWin32(::GetLastError());
    discard();
    if (err == EEXIST) return util::fail("目标文件已存在: " + out_path);
    return util::fail(util::wrap("备份数据库失败", util::ErrnoError("rename", tmp, err)));
  }
#else
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, out_path.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    discard();
    if (err == EEXIST) return util::fail("目标文件已存在: " + out_path);
    return util::fail(util::wrap("备份数据库失败", util::ErrnoError("rename", tmp, err)));
  }
  // The rename itself survives a crash only once the directory is synced.
  int dir = ::open(util::DirName(out_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
#endif
  return {};
}

}  // namespace tollgard::store
