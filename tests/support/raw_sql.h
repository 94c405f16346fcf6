#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace tollgard::testing {

// Runs raw SQL on a second connection to the database at `path`, for rows the
// Store cannot arrange; fails the test on an error.
inline void ExecRawSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string text = err != nullptr ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

}  // namespace tollgard::testing
