#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "store/migrations.h"
#include "store/schema.h"
#include "store/store.h"
#include "support/raw_sql.h"
#include "support/temp_dir.h"
#include "util/crypto.h"
#include "util/fs.h"

namespace tollgard::store {
namespace {

using testing::ExecRawSql;
using testing::TempDir;

// Taken from the number of steps, so a new step moves the expected versions along without edits
// here.
const int kLatest = static_cast<int>(SchemaMigrations().size());

// Every row of a query, its columns joined by '|', through a separate connection.
std::vector<std::string> Rows(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  std::vector<std::string> rows;
  // On an error stmt stays null: the failure is recorded, the loop below is skipped and the caller
  // gets no rows.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
  }
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // SQL NULL comes back as a null pointer, which must not be appended to a string.
      const unsigned char* t = sqlite3_column_text(stmt, i);
      if (i > 0) row += '|';
      row += t != nullptr ? reinterpret_cast<const char*>(t) : "NULL";
    }
    rows.push_back(row);
  }
  // The statement has to go first, as sqlite3_close refuses to close a connection that still has
  // one.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

int UserVersion(const std::string& path) {
  return std::stoi(Rows(path, "PRAGMA user_version").at(0));
}

// Every object's definition and every row of every table, the AUTOINCREMENT
// counters included: all that a step must keep or change.
std::vector<std::string> Contents(const std::string& path) {
  // Fixed orders, by name here and by rowid below, make two snapshots of an unchanged database
  // equal. Entries look like "table|clients|..." for a definition and "clients: ..." for a row,
  // which lets a test tell them apart by prefix.
  std::vector<std::string> out =
      Rows(path, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
  for (const std::string& table :
       Rows(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    // Sorting by rowid works for ordinary tables; one declared WITHOUT ROWID would make this query
    // fail.
    for (const std::string& row : Rows(path, "SELECT * FROM " + table + " ORDER BY rowid")) {
      out.push_back(table + ": " + row);
    }
  }
  return out;
}

// The built-in history followed by `extra` steps.
std::vector<const char*> WithSteps(std::initializer_list<const char*> extra) {
  // The vector holds pointers only, so the text of each step must outlive it. String literals do.
  std::vector<const char*> steps(SchemaMigrations().begin(), SchemaMigrations().end());
  steps.insert(steps.end(), extra);
  return steps;
}

// Runs Migrate over `steps` on a connection set up as Store::Open sets up its own.
util::Result<void> MigrateFile(const std::string& path, const std::vector<const char*>& steps) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The busy timeout and foreign key enforcement belong to the connection and are lost when it
  // closes, so each new connection sets them again.
  EXPECT_EQ(
      sqlite3_exec(db, "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; PRAGMA foreign_keys = 1;",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  auto migrated = Migrate(db, steps);
  sqlite3_close(db);
  return migrated;
}

// A database at the latest version, made by Store::Open.
std::string LatestDatabase(const TempDir& dir) {
  std::string path = dir / "tollgard.db";
  auto st = Store::Open(path);
  EXPECT_TRUE(st) << st.error().message();
  return path;
}

TEST(SchemaVersions, FreshDatabaseTakesEveryStepToTheLatestVersion) {
  ASSERT_GE(kLatest, 1);
  TempDir dir;
  std::string path = LatestDatabase(dir);
  EXPECT_EQ(UserVersion(path), kLatest);
  EXPECT_EQ(Rows(path,
                 "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                 "ORDER BY name"),
            (std::vector<std::string>{"admins", "clients", "connection_logs", "proxies", "settings",
                                      "traffic_logs", "webhooks"}));

  // Opening a database that is already at the latest version must change nothing, not even an
  // AUTOINCREMENT counter.
  std::vector<std::string> before = Contents(path);
  ASSERT_TRUE(Store::Open(path));
  EXPECT_EQ(Contents(path), before);
  EXPECT_EQ(UserVersion(path), kLatest);
}

// tests/testdata/tollgard-unversioned.db was made by the releases that kept no
// version: `tollgard-web init` with admin password "testdata-pass-1", one
// client and one tcp rule added through the admin API, one traffic and one log
// row added by SQL, then VACUUM.
TEST(SchemaVersions, UnversionedDatabaseOfTheFirstReleasesKeepsEveryRow) {
  TempDir dir;
  std::string path = dir / "tollgard.db";
  // The test migrates a copy, so the stored database stays unversioned for the next run.
  std::filesystem::copy_file(TOLLGARD_SOURCE_DIR "/tests/testdata/tollgard-unversioned.db", path);
  // Makes sure that the old file really starts at version 0; otherwise the test would prove
  // nothing about the first step.
  ASSERT_EQ(UserVersion(path), 0);
  std::vector<std::string> before = Contents(path);

  auto opened = Store::Open(path);
  ASSERT_TRUE(opened) << opened.error().message();
  Store& st = **opened;
  auto admin = st.GetAdminByUsername("admin");
  ASSERT_TRUE(admin) << admin.error().message();
  EXPECT_TRUE(util::CheckPassword(admin->PasswordHash, "testdata-pass-1"));
  auto clients = st.ListClients().value();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].ClientID, "cli_ffd637202a7a");
  EXPECT_EQ(clients[0].Name, "办公室 NAS");
  auto proxies = st.ListProxies(0).value();
  ASSERT_EQ(proxies.size(), 1u);
  EXPECT_EQ(proxies[0].ClientID, clients[0].ID);
  EXPECT_EQ(proxies[0].FrpName, "cli_ffd637202a7a.ssh");
  EXPECT_EQ(proxies[0].RemotePort, 6001);
  auto settings = st.GetSettings().value();
  EXPECT_EQ(settings.size(), 14u);
  EXPECT_EQ(settings.at("frps.bind_port"), "7000");
  EXPECT_EQ(st.ListLogs(0, "", "", 10, 0).value().total, 1);
  ASSERT_TRUE(st.Close());

  EXPECT_EQ(UserVersion(path), kLatest);
  // Every row and schema object stays; later versions only add indexes, new
  // tables, and columns with their defaults at the ends of tables and rows.
  std::vector<std::string> after = Contents(path);
  // Drops the definitions of objects that later versions add, so that the rest can be compared
  // with the old snapshot. Only the definition of webhooks is dropped: a row that a step put into
  // that table would remain and fail the comparison.
  std::erase_if(after, [](const std::string& entry) {
    return entry.starts_with("table|webhooks|") || entry.starts_with("index|idx_traffic_date|") ||
           entry.starts_with("index|idx_connlog_event_id|") ||
           entry.starts_with("index|idx_connlog_level_id|") ||
           entry.starts_with("index|idx_proxies_remote_port|") ||
           entry.starts_with("index|idx_connlog_repeat|");
  });
  // The text that later versions add to each old entry. A clients row gains "|0|", which is
  // registered_only 0 followed by an empty bandwidth_limit. A proxies row gains two empty texts,
  // "||", and a connection_logs row a count of 1 and an empty last_at, "|1|".
  const std::pair<std::string, std::string> added[] = {
      {"table|clients|",
       ", registered_only INTEGER NOT NULL DEFAULT 0, bandwidth_limit TEXT NOT NULL DEFAULT ''"},
      {"table|proxies|",
       ", bandwidth_limit TEXT NOT NULL DEFAULT '', allowed_sources TEXT NOT NULL DEFAULT ''"},
      {"table|connection_logs|", ", count INTEGER NOT NULL DEFAULT 1, last_at TEXT NOT NULL DEFAULT ''"},
      {"clients: ", "|0|"},
      {"proxies: ", "||"},
      {"connection_logs: ", "|1|"},
  };
  for (std::string& entry : after) {
    for (const auto& [prefix, columns] : added) {
      if (!entry.starts_with(prefix)) continue;
      // In a definition the new columns stand before the closing parenthesis, so they are searched
      // for from the end. In a row they are the very last characters, so their place follows from
      // the length.
      const std::size_t at =
          prefix.starts_with("table|") ? entry.rfind(columns) : entry.size() - columns.size();
      ASSERT_EQ(entry.substr(at, columns.size()), columns) << entry;
      entry.erase(at, columns.size());
    }
  }
  EXPECT_EQ(after, before);
}

TEST(SchemaVersions, InjectedStepsRunInOrderAndOnlyOnce) {
  // The second step reads what the first wrote, so the order shows in the result. A repeat shows
  // as well: running the second step again would turn the two rows into four.
  const auto steps = WithSteps({
      "CREATE TABLE IF NOT EXISTS notes(n TEXT NOT NULL); INSERT INTO notes VALUES('first');",
      "INSERT INTO notes SELECT 'then ' || n FROM notes;",
  });
  const std::vector<std::string> notes = {"first", "then first"};

  TempDir dir;
  std::string latest = LatestDatabase(dir);
  std::string fresh = dir / "fresh.db";
  // The first path already has the built-in history and takes just the two extra steps. The second
  // does not exist yet and takes the whole history through Migrate. Both must end up the same.
  for (const std::string& path : {latest, fresh}) {
    for (int open = 0; open < 2; ++open) {
      auto migrated = MigrateFile(path, steps);
      ASSERT_TRUE(migrated) << migrated.error().message();
      EXPECT_EQ(UserVersion(path), kLatest + 2) << path << " open " << open;
      EXPECT_EQ(Rows(path, "SELECT n FROM notes ORDER BY rowid"), notes) << path << " open " << open;
    }
  }
}

// Two programs opening one database at once: the step the other took while
// this one waited for the write lock is not run a second time.
TEST(SchemaVersions, StepTakenMeanwhileByAnotherConnectionIsNotRunAgain) {
  // Without IF NOT EXISTS, a second run of this step fails on the existing table.
  const char* step = "CREATE TABLE notes(n TEXT); INSERT INTO notes VALUES('once');";
  TempDir dir;
  std::string path = LatestDatabase(dir);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // Does by hand what the other program would do: it takes the write lock, runs the step and
  // raises the version, but does not commit yet. Until the commit, other connections still read
  // version kLatest, so a version read before the lock is granted is out of date afterwards.
  std::string taken =
      "BEGIN IMMEDIATE; " + std::string(step) + " PRAGMA user_version = " + std::to_string(kLatest + 1);
  ASSERT_EQ(sqlite3_exec(other, taken.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);

  // This connection tells when it first finds the write lock taken, then keeps waiting.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::promise<void> blocked;
  // SQLite calls this each time it finds the lock taken. tries is 0 on the first call of a wait,
  // so the promise is set then and not on the calls that follow, since setting it twice would
  // throw. Returning 1 means try again; 0 would end the wait with a busy error.
  sqlite3_busy_handler(
      db,
      [](void* promise, int tries) {
        if (tries == 0) static_cast<std::promise<void>*>(promise)->set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
      },
      &blocked);
  const auto steps = WithSteps({step});
  // Migrate blocks until the other connection commits, and that happens on this thread, so it
  // needs a thread of its own.
  auto migrated = std::async(std::launch::async, [&] { return Migrate(db, steps); });
  // Not ASSERT: the other connection must let go for Migrate to end.
  EXPECT_EQ(blocked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  // Waits for Migrate to finish, so db is no longer in use when it is closed.
  auto result = migrated.get();
  sqlite3_close(db);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(UserVersion(path), kLatest + 1);
  EXPECT_EQ(Rows(path, "SELECT n FROM notes"), std::vector<std::string>{"once"});
}

TEST(SchemaVersions, FailingStepRollsBackAndEarlierStepsStay) {
  struct Case {
    const char* name;
    const char* step;
    std::string cause;
  };
  // Both steps create a table and insert a row before the statement that fails, so the rollback
  // has to undo schema changes and data alike.
  const Case cases[] = {
      {"missing table",
       "CREATE TABLE notes(n TEXT); INSERT INTO settings(key, value, updated_at) VALUES('k', 'v', 't'); "
       "INSERT INTO nowhere VALUES(1);",
       "no such table: nowhere"},
      {"constraint",
       "CREATE TABLE notes(n TEXT); INSERT INTO settings(key, value, updated_at) VALUES('k', 'v', 't'); "
       "INSERT INTO settings(key, value, updated_at) VALUES('k', 'w', 't');",
       "UNIQUE constraint failed: settings.key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = LatestDatabase(dir);
    ExecRawSql(path, "INSERT INTO settings(key, value, updated_at) VALUES('a', '1', 't')");
    // The good step becomes version kLatest + 1 and the failing one kLatest + 2, the number that
    // the message names.
    const auto steps = WithSteps({"CREATE TABLE kept(n TEXT);", c.step});
    const std::string error = "迁移数据库到版本 " + std::to_string(kLatest + 2) + " 失败: " + c.cause;

    auto first = MigrateFile(path, steps);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), error);
    EXPECT_EQ(UserVersion(path), kLatest + 1);
    // "kept" comes from the step that succeeded; "notes" went with the one that failed.
    EXPECT_EQ(Rows(path, "SELECT name FROM sqlite_master WHERE name IN ('kept', 'notes')"),
              std::vector<std::string>{"kept"});
    EXPECT_EQ(Rows(path, "SELECT key, value FROM settings"), std::vector<std::string>{"a|1"});

    std::vector<std::string> before = Contents(path);
    // A retry begins at the failing step. Had it run the step before it again, creating "kept" a
    // second time would have failed with a different message.
    auto again = MigrateFile(path, steps);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), error);
    EXPECT_EQ(UserVersion(path), kLatest + 1);
    EXPECT_EQ(Contents(path), before);
  }
}

TEST(SchemaVersions, UnknownVersionIsRefusedUntouched) {
  struct Case {
    int version;
    std::string error;
  };
  // One version above the latest stands for a database written by a newer program. user_version is
  // a signed number, so a negative value can be stored and has to be refused too. The messages
  // carry the prefix of Store::Open, which errors taken directly from Migrate lack.
  const Case cases[] = {
      {kLatest + 1, "初始化数据库失败: 数据库版本 " + std::to_string(kLatest + 1) + " 高于本程序支持的版本 " +
                        std::to_string(kLatest)},
      {-1, "初始化数据库失败: 数据库版本 -1 无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TempDir dir;
    std::string path = LatestDatabase(dir);
    ExecRawSql(path,
               "INSERT INTO settings(key, value, updated_at) VALUES('a', '1', 't'); PRAGMA user_version = " +
                   std::to_string(c.version));
    // Comparing raw bytes is stricter than comparing Contents, as it would also show a change to
    // the file header.
    std::string bytes = util::ReadFile(path).value();

    auto refused = Store::Open(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.error);
    EXPECT_EQ(util::ReadFile(path).value(), bytes);
    EXPECT_EQ(UserVersion(path), c.version);
  }
}

}  // namespace
}  // namespace tollgard::store
