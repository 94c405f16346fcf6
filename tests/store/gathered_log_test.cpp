// The log's writes are gathered in memory: what a commit acknowledged must
// still be in the files.
#include <filesystem>
#include <string>

#include "store/fixture.h"

namespace tollgard::store {
namespace {

using GatheredLogTest = StoreTest;
namespace fs = std::filesystem;

class CrashCopy {
 public:
  // The database and its log as a crash would leave them: without the
  // shared-memory index, so that opening rebuilds it from the log file.
  explicit CrashCopy(const std::string& path) : path_(dir_ / "copy.db") {
    fs::copy_file(path, path_);
    if (fs::exists(path + "-wal")) fs::copy_file(path + "-wal", path_ + "-wal");
  }

  std::string Scalar(const std::string& sql) { return ScalarAt(path_, sql); }

 private:
  testing::TempDir dir_;
  std::string path_;
};

TEST_F(GatheredLogTest, EveryAcknowledgedCommitIsInTheFilesACrashLeaves) {
  std::int64_t c = AddClient("cli_a");
  // Small commits, and commits larger than one gathered write.
  const std::string small(40, 's');
  const std::string large(300 * 1024, 'l');
  for (int i = 1; i <= 12; ++i) {
    const std::string& message = i % 3 == 0 ? large : small;
    ASSERT_TRUE(st().Queue([&] { return st().AddLog(c, "", "client_login", "info", message, ""); })->Wait());
    CrashCopy copy(path_);
    EXPECT_EQ(copy.Scalar("PRAGMA integrity_check"), "ok") << i;
    EXPECT_EQ(copy.Scalar("SELECT COUNT(*) FROM connection_logs"), std::to_string(i));
  }
}

}  // namespace
}  // namespace tollgard::store
