#include "store/store.h"

#include <ctime>
#include <mutex>

#include "store/gathered_log.h"
#include "store/migrations.h"
#include "store/statement.h"
#include "util/fs.h"
#include "util/local_time.h"
#include "util/path.h"

namespace tollgard::store {

util::Error ErrNotFound() {
  return util::Error("记录不存在", util::ErrorCode::kNotFound);
}

std::string FormatTimestamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm = util::UtcTime(secs);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

// Formatted once a second per thread: the writer stamps every queued record.
std::string now() {
  thread_local std::time_t formattedSecond = -1;
  thread_local std::string formatted;
  auto t = std::chrono::system_clock::now();
  if (std::time_t second = std::chrono::system_clock::to_time_t(t); second != formattedSecond) {
    formatted = FormatTimestamp(t);
    formattedSecond = second;
  }
  return formatted;
}

std::string LocalDate(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm = util::LocalTime(secs);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return std::string(buf, n);
}

namespace {

// Read-only connections: reads on the I/O threads and the workers never wait
// for a write's commit.
constexpr int kReaders = 4;

// A SQLite URI naming exactly `path`: characters that a URI would read as
// escapes, a query or a fragment are percent-encoded.
std::string DatabaseUri(const std::string& path) {
  std::string encoded;
  for (char c : path) {
    switch (c) {
      case '%':
        encoded += "%25";
        break;
      case '?':
        encoded += "%3f";
        break;
      case '#':
        encoded += "%23";
        break;
      default:
        encoded.push_back(c);
    }
  }
#ifdef _WIN32
  // SQLite's URIs take forward slashes; a drive path goes after an empty
  // authority as "/C:/...", which SQLite turns back into "C:/...".
  for (char& c : encoded) c = c == '\\' ? '/' : c;
  if (encoded.size() >= 2 && encoded[1] == ':') return "file:///" + encoded;
#endif
  // An absolute path gets an empty authority so that a leading "//" stays part of the path.
  return (!encoded.empty() && encoded.front() == '/' ? "file://" : "file:") + encoded;
}

util::Result<void> ExecScript(sqlite3* db, const char* sql) {
  char* errmsg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &errmsg) != SQLITE_OK) {
    std::string text = errmsg != nullptr ? errmsg : sqlite3_errmsg(db);
    sqlite3_free(errmsg);
    return util::fail(text);
  }
  return {};
}

// Engine-wide settings, before the first connection opens. SQLite's memory
// statistics put one process-wide mutex around every allocation it makes,
// which the writer and the readers then queue on; nothing here reads them.
void ConfigureEngine() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

Result<std::unique_ptr<Store>> Store::Open(const std::string& path) {
  std::string dir = util::DirName(path);
  if (!dir.empty() && dir != ".") {
    TRY_WRAP(util::MakeDirs(dir), "创建数据目录失败");
    TRY_WRAP(util::RestrictOwnDirToOwner(dir), "创建数据目录失败");
  }

  ConfigureEngine();
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
  // The connection is the file's first use, so failing to open it is reported
  // like any other failure to prepare the database.
  if (sqlite3_open_v2(DatabaseUri(path).c_str(), &db, flags, GatheredLogVfs()) != SQLITE_OK) {
    util::Error cause = db != nullptr ? EngineError(db) : util::Error("out of memory");
    sqlite3_close(db);
    return util::fail(util::wrap("初始化数据库失败", cause));
  }
  sqlite3_extended_result_codes(db, 1);
  // The file holds every secret of the installation. SQLite gives the journal
  // files the database's mode when it creates them, so they follow from here;
  // those an earlier run left behind are narrowed too.
  util::Result<void> setup;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (setup) setup = util::RestrictToOwner(path + suffix);
  }
  if (setup) {
    setup = ExecScript(db,
                       "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; PRAGMA foreign_keys = 1; "
                       "PRAGMA synchronous = FULL;");
  }
  if (setup) setup = Migrate(db);
  if (!setup) {
    sqlite3_close(db);
    return util::fail(util::wrap("初始化数据库失败", setup.error()));
  }
  std::unique_ptr<Store> st(new Store(db));
  st->openReaders(DatabaseUri(path), kReaders);
  st->startCheckpoints(DatabaseUri(path));
  st->writer_ = std::jthread([raw = st.get()] { raw->writeBatches(); });
  return st;
}

Store::~Store() {
  (void)Close();
}

Result<void> Store::Close() {
  stopWriter();
  stopCheckpoints();
  closeReaders();
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return {};
  Statement::ForgetAll(db_);
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) return util::fail(EngineError(db_));
  db_ = nullptr;
  return {};
}

Result<std::map<std::string, std::string>> Store::GetSettings() {
  return WithReader([](sqlite3* db) -> Result<std::map<std::string, std::string>> {
    Statement st = TRY(Statement::Prepare(db, "SELECT key,value FROM settings"));
    std::map<std::string, std::string> out;
    while (TRY(st.Step())) out[st.Text(0)] = st.Text(1);
    return out;
  });
}

Result<void> Store::SetSettings(const std::map<std::string, std::string>& values) {
  return Transaction([&] {
    return WithDB([&](sqlite3* db) -> Result<void> {
      std::string ts = now();
      Statement st = TRY(Statement::Prepare(db,
                                            "INSERT INTO settings(key,value,updated_at) VALUES(?,?,?) "
                                            "ON CONFLICT(key) DO UPDATE SET value=excluded.value, "
                                            "updated_at=excluded.updated_at"));
      for (const auto& [key, value] : values) {
        st.Reset();
        TRY(st.Bind(key, value, ts));
        TRY(st.Exec());
      }
      return {};
    });
  });
}

}  // namespace tollgard::store
