// The database holds every secret of the installation: no one but its owner
// may read it, its journal files or its directory.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "store/store.h"
#include "support/scoped_umask.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard::store {
namespace {

using testing::PermissionsOf;

// The modes of the data directory, the database and its two journal files.
std::vector<int> Modes(const std::string& dir, const std::string& db) {
  return {PermissionsOf(dir), PermissionsOf(db), PermissionsOf(db + "-wal"), PermissionsOf(db + "-shm")};
}

const std::vector<int> kOwnerOnly = {0700, 0600, 0600, 0600};

TEST(StoreFileModes, ANewDatabaseIsOwnerOnlyWhateverTheUmask) {
  testing::ScopedUmask wide(022);
  testing::TempDir dir;
  const std::string db = dir / "data/tollgard.db";
  auto st = Store::Open(db);
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_TRUE((*st)->SetSettings({{"frps.token", "secret"}}));
  EXPECT_EQ(Modes(dir / "data", db), kOwnerOnly);
}

TEST(StoreFileModes, FilesAnEarlierRunLeftWideAreNarrowed) {
  testing::ScopedUmask wide(022);
  testing::TempDir dir;
  ASSERT_TRUE(util::MakeDirs(dir / "data"));
  const std::string db = dir / "data/tollgard.db";
  // Another connection keeps the journal files in place, as a crash would.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(Modes(dir / "data", db), (std::vector<int>{0755, 0644, 0644, 0644}));

  auto st = Store::Open(db);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(Modes(dir / "data", db), kOwnerOnly);
  sqlite3_close(other);
}

}  // namespace
}  // namespace tollgard::store
