/*
 * Checks what opening a store leaves on disk, how settings are saved, and the small helpers for
 * timestamps, flags and errors. The tests work on a database in a temporary directory, and where
 * the stored form matters they read the file with QueryRawSql, past the store's own methods.
 * Several open the same path twice to show that data survives in the file itself.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>
#include <set>

#include "store/statement.h"
#include "store/store.h"
#include "support/raw_sql.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard::store {
namespace {

using testing::QueryRawSql;
using testing::TempDir;

TEST(StoreOpen, CreatesDirectoryTablesAndIndexes) {
  TempDir dir;
  // Neither "a" nor "b" exists yet, so Store::Open has to create both levels.
  std::string path = dir / "a/b/tollgard.db";
  auto st = Store::Open(path);
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_TRUE((*st)->Close());

  // The set must match exactly, so a table or index added to the schema has to be added here as
  // well. Names starting with sqlite_ are SQLite's own, such as the automatic indexes behind
  // unique constraints.
  std::set<std::string> objects;
  for (auto& row :
       QueryRawSql(path, "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'"))
    objects.insert(row[0]);
  EXPECT_EQ(objects,
            (std::set<std::string>{
                "table admins", "table clients", "table proxies", "table traffic_logs",
                "table connection_logs", "table settings", "table webhooks", "index idx_proxies_client",
                "index idx_traffic_client_date", "index idx_traffic_date", "index idx_connlog_event_id",
                "index idx_connlog_level_id", "index idx_connlog_time", "index idx_connlog_client",
                "index idx_proxies_remote_port", "index idx_connlog_repeat"}));
  // WAL mode is recorded in the database file, which is why another connection sees it after the
  // store has closed.
  EXPECT_EQ(QueryRawSql(path, "PRAGMA journal_mode")[0][0], "wal");
}

TEST(StoreOpen, ColumnsDefaultsAndConstraints) {
  TempDir dir;
  std::string path = dir / "t.db";
  ASSERT_TRUE(Store::Open(path));
  // name, type, notnull, default, pk for a few columns that carry meaning.
  struct Case {
    // Everything is compared as text. A default is the SQL expression from the table definition,
    // so text defaults keep their quotes ('admin') while numbers have none, and NULL stands for no
    // default. settings.key has notnull 0 although it is the primary key, because SQLite reports
    // only a declared NOT NULL there.
    std::string table, column, type, notnull, dflt, pk;
  };
  const Case cases[] = {
      {"admins", "id", "INTEGER", "0", "NULL", "1"},
      {"admins", "role", "TEXT", "1", "'admin'", "0"},
      {"admins", "enabled", "INTEGER", "1", "1", "0"},
      {"clients", "run_state", "TEXT", "1", "'offline'", "0"},
      {"clients", "max_proxies", "INTEGER", "1", "10", "0"},
      {"clients", "allow_stcp", "INTEGER", "1", "0", "0"},
      {"clients", "config_version", "INTEGER", "1", "1", "0"},
      {"clients", "registered_only", "INTEGER", "1", "0", "0"},
      {"clients", "bandwidth_limit", "TEXT", "1", "''", "0"},
      {"clients", "created_at", "TEXT", "1", "NULL", "0"},
      {"proxies", "local_ip", "TEXT", "1", "'127.0.0.1'", "0"},
      {"proxies", "extra_config", "TEXT", "1", "'{}'", "0"},
      {"proxies", "run_status", "TEXT", "1", "'unknown'", "0"},
      {"proxies", "bandwidth_limit", "TEXT", "1", "''", "0"},
      {"proxies", "allowed_sources", "TEXT", "1", "''", "0"},
      {"traffic_logs", "conns", "INTEGER", "1", "0", "0"},
      {"connection_logs", "level", "TEXT", "1", "'info'", "0"},
      {"connection_logs", "count", "INTEGER", "1", "1", "0"},
      {"connection_logs", "last_at", "TEXT", "1", "''", "0"},
      {"settings", "key", "TEXT", "0", "NULL", "1"},
  };
  for (const Case& c : cases) {
    // A missing column yields no matching row and would skip all four checks, so it has to be
    // noticed separately.
    bool found = false;
    for (auto& row : QueryRawSql(path, "PRAGMA table_info(" + c.table + ")")) {
      if (row[1] != c.column) continue;
      found = true;
      EXPECT_EQ(row[2], c.type) << c.table << "." << c.column;
      EXPECT_EQ(row[3], c.notnull) << c.table << "." << c.column;
      EXPECT_EQ(row[4], c.dflt) << c.table << "." << c.column;
      EXPECT_EQ(row[5], c.pk) << c.table << "." << c.column;
    }
    EXPECT_TRUE(found) << c.table << "." << c.column;
  }
  // table_info returns one row per column, so these counts change with each column added.
  EXPECT_EQ(QueryRawSql(path, "PRAGMA table_info(clients)").size(), 28u);
  EXPECT_EQ(QueryRawSql(path, "PRAGMA table_info(proxies)").size(), 21u);
  EXPECT_EQ(QueryRawSql(path, "PRAGMA table_info(traffic_logs)").size(), 10u);
  EXPECT_EQ(QueryRawSql(path, "PRAGMA table_info(connection_logs)").size(), 10u);
  // Unique constraints appear as automatic indexes.
  std::set<std::string> unique_cols;
  for (std::string table : {"proxies", "traffic_logs"}) {
    for (auto& idx : QueryRawSql(path, "PRAGMA index_list(" + table + ")")) {
      // Column 2 of index_list is the unique flag and column 1 the index name; plain indexes are
      // skipped.
      if (idx[2] != "1") continue;
      std::string cols;
      // index_info lists the columns in index order, so "client_id,name," also fixes which of the
      // two comes first.
      for (auto& col : QueryRawSql(path, "PRAGMA index_info(" + idx[1] + ")")) cols += col[2] + ",";
      unique_cols.insert(table + ":" + cols);
    }
  }
  EXPECT_EQ(unique_cols, (std::set<std::string>{"proxies:frp_name,", "proxies:client_id,name,",
                                                "traffic_logs:frp_name,stat_date,"}));
  auto fk = QueryRawSql(path, "PRAGMA foreign_key_list(proxies)");
  ASSERT_EQ(fk.size(), 1u);
  // In foreign_key_list, column 2 is the referenced table and column 6 the ON DELETE action:
  // deleting a client deletes its proxies.
  EXPECT_EQ(fk[0][2], "clients");
  EXPECT_EQ(fk[0][6], "CASCADE");
}

TEST(StoreOpen, ReopenKeepsRowsAndOddPathCharactersNameTheFile) {
  TempDir dir;
#ifdef _WIN32
  // "?" cannot be part of a Windows file name; a backslash separates folders.
  const char* names[] = {"plain.db", "h#x.db", "p%20x.db", "back\\slash.db"};
#else
  // In an SQLite URI, "?" would start the parameters, "#" the fragment, and "%20" would turn into
  // a space. Here each is a plain part of the file name.
  const char* names[] = {"plain.db", "q?x.db", "h#x.db", "p%20x.db", "back\\slash.db"};
#endif
  for (std::string name : names) {
    std::string path = dir / name;
    {
      auto st = Store::Open(path).value();
      ASSERT_TRUE(st->SetSettings({{"k", "v"}}));
    }
    // Without this check, both opens could agree on the same wrong file and the value would still
    // be found.
    EXPECT_TRUE(std::filesystem::exists(path)) << name;
    auto st = Store::Open(path).value();
    EXPECT_EQ(st->GetSettings().value().at("k"), "v") << name;
  }
}

#ifdef _WIN32
TEST(StoreOpen, BackslashesAndSlashesNameTheSameFile) {
  TempDir dir;
  std::string base = dir.path().string();
  // The first open uses backslashes throughout and the second slashes throughout, whatever mix the
  // temporary path came with.
  for (char& c : base) c = c == '/' ? '\\' : c;
  {
    auto st = Store::Open(base + "\\data\\t.db").value();
    ASSERT_TRUE(st->SetSettings({{"k", "v"}}));
  }
  for (char& c : base) c = c == '\\' ? '/' : c;
  auto st = Store::Open(base + "/data/t.db").value();
  EXPECT_EQ(st->GetSettings().value().at("k"), "v");
}
#endif

TEST(StoreOpen, Failures) {
  TempDir dir;
  // "file" is a regular file, so no directory can be made below it and opening fails before any
  // database is touched.
  ASSERT_TRUE(util::WriteFile(dir / "file", "x", 0600));
  auto no_dir = Store::Open(dir / "file/sub/t.db");
  ASSERT_FALSE(no_dir);
  EXPECT_TRUE(no_dir.error().message().starts_with("创建数据目录失败: ")) << no_dir.error().message();

  // SQLite reads a file only when it is first used, so content that is no database shows up during
  // initialisation, under a different message than the directory failure above.
  ASSERT_TRUE(util::WriteFile(dir / "garbage.db", std::string(4096, 'x'), 0600));
  auto garbage = Store::Open(dir / "garbage.db");
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().message().starts_with("初始化数据库失败: ")) << garbage.error().message();
}

TEST(Settings, UpsertOneTimestampAndRollback) {
  TempDir dir;
  std::string path = dir / "t.db";
  auto st = Store::Open(path).value();
  EXPECT_TRUE(st->GetSettings().value().empty());
  ASSERT_TRUE(st->SetSettings({{"a", "1"}, {"b", "2"}}));
  ASSERT_TRUE(st->SetSettings({{"a", "3"}}));
  auto values = st->GetSettings().value();
  // The second call named only "a": settings are merged by key, and "b" stays.
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
  ASSERT_TRUE(st->SetSettings({}));

  ASSERT_TRUE(st->SetSettings({{"x", "1"}, {"y", "1"}}));
  // One distinct value for two keys means that a single call stamps all its rows with the same
  // time.
  auto stamps = QueryRawSql(path, "SELECT DISTINCT updated_at FROM settings WHERE key IN ('x','y')");
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_TRUE(std::regex_match(stamps[0][0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

  // A trigger makes the write of "y" fail: "x" must keep its old value too.
  sqlite3* raw = nullptr;
  sqlite3_open(path.c_str(), &raw);
  // The trigger fires on UPDATE only, which works because "x" and "y" already exist and saving
  // them again updates their rows.
  sqlite3_exec(raw,
               "CREATE TRIGGER refuse_y BEFORE UPDATE ON settings WHEN NEW.key='y' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
               nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  auto failed = st->SetSettings({{"x", "2"}, {"y", "2"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "refused");
  values = st->GetSettings().value();
  EXPECT_EQ(values.at("x"), "1");
  EXPECT_EQ(values.at("y"), "1");

  ASSERT_TRUE(st->Close());
  // A closed store answers with an error result.
  EXPECT_FALSE(st->GetSettings());
}

TEST(Conventions, TimestampsAndDays) {
  // 1740787200 is midnight UTC on 2025-03-01; the remaining 8430 seconds are 2 h 20 min 30 s.
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1740795630));
  EXPECT_EQ(FormatTimestamp(t), "2025-03-01T02:20:30Z");
  EXPECT_TRUE(std::regex_match(now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(b2i(true), 1);
  EXPECT_EQ(b2i(false), 0);
  EXPECT_EQ(ErrNotFound().message(), "记录不存在");
  EXPECT_TRUE(ErrNotFound().Is(util::ErrorCode::kNotFound));
}

}  // namespace
}  // namespace tollgard::store
