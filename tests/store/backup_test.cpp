// The online backup: a consistent, stand-alone copy while writes go on.
#include "store/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "store/fixture.h"
#include "util/fs.h"

namespace tollgard::store {
namespace {

using BackupTest = StoreTest;

TEST_F(BackupTest, CopiesOneMomentWhileTransactionsCommit) {
  // Each transaction adds two clients: a copy taken mid-way holds an even number.
  std::atomic<bool> stop{false};
  std::atomic<int> pairs{0};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      auto done = st().Transaction([&]() -> Result<void> {
        for (const char* half : {"a", "b"}) {
          // Appended piece by piece: g++ 12 warns wrongly (-Wrestrict) of "c" + std::string.
          std::string id = std::to_string(i);
          id += half;
          Client c = NewClient(id);
          TRY(st().CreateClient(c));
        }
        return {};
      });
      ASSERT_TRUE(done) << done.error().message();
      ++pairs;
    }
  });
  while (pairs < 20) std::this_thread::yield();
  const std::string out = dir_ / "copy.db";
  auto copied = BackupDatabase(path_, out);
  stop = true;
  writer.join();
  ASSERT_TRUE(copied) << copied.error().message();

  int clients = std::stoi(ScalarAt(out, "SELECT COUNT(*) FROM clients"));
  EXPECT_GE(clients, 40);
  EXPECT_EQ(clients % 2, 0);
  EXPECT_EQ(ScalarAt(out, "PRAGMA integrity_check"), "ok");
  // One file on its own: restoring is copying it back.
  EXPECT_EQ(ScalarAt(out, "PRAGMA journal_mode"), "delete");
  EXPECT_FALSE(std::filesystem::exists(out + "-wal"));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  // Nothing but the copy was left beside it.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"copy.db", "tollgard.db", "tollgard.db-shm", "tollgard.db-wal"}));
}

TEST_F(BackupTest, RefusesWithoutTouchingAnything) {
  ASSERT_TRUE(util::WriteFile(dir_ / "taken.db", "keep me", 0600));
  struct Case {
    std::string db, out, error;
  };
  const Case cases[] = {
      {path_, dir_ / "taken.db", "目标文件已存在: " + dir_ / "taken.db"},
      {dir_ / "none.db", dir_ / "x.db", "数据库不存在: " + dir_ / "none.db"},
      {path_, dir_ / "no/such/dir/x.db", "备份数据库失败: "},
  };
  for (const Case& c : cases) {
    auto r = BackupDatabase(c.db, c.out);
    ASSERT_FALSE(r) << c.out;
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
  }
  EXPECT_EQ(util::ReadFile(dir_ / "taken.db").value(), "keep me");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none.db"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.db"));
}

}  // namespace
}  // namespace tollgard::store
