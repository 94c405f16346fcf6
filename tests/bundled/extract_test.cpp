/*
 * Checks how a binary held in memory is written to bin under the data directory: created when
 * absent, left alone when identical, replaced when different. The remaining cases cover a target
 * that cannot be replaced, input or paths that must fail, and a build that carries no binary.
 */
#include "bundled/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard::bundled {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(Extract, WritesOnceThenLeavesAnIdenticalFileAlone) {
  TempDir dir;
  auto path = Extract(dir.path().string(), "frps", "binary-v1");
  ASSERT_TRUE(path) << path.error().message();
  // Compared as paths: on Windows the joined one has backslashes.
  EXPECT_EQ(fs::path(*path), dir.path() / "bin" / "frps");
  EXPECT_EQ(util::ReadFile(*path).value(), "binary-v1");
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(stat(path->c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: the program must be executable.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
#endif
  EXPECT_FALSE(fs::exists(*path + ".tmp"));

  // Same content: nothing is written, so the modification time stays.
  fs::last_write_time(*path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Read back instead of reusing the value just set, since the file system may round the time it
  // stores.
  auto before = fs::last_write_time(*path);
  ASSERT_EQ(Extract(dir.path().string(), "frps", "binary-v1").value(), *path);
  EXPECT_EQ(fs::last_write_time(*path), before);

  // Different content: replaced.
  ASSERT_EQ(Extract(dir.path().string(), "frps", "binary-v2").value(), *path);
  EXPECT_EQ(util::ReadFile(*path).value(), "binary-v2");
}

TEST(Extract, ExistingTargetThatCannotBeReplacedStaysInUse) {
  TempDir dir;
  // A non-empty directory at the target: unreadable as a file and impossible to rename over.
  fs::create_directories(dir.path() / "bin/frps/inner");
  auto path = Extract(dir.path().string(), "frps", "new");
  // Failing to replace the target is no error as long as something exists there: its path is
  // returned as usual.
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(fs::path(*path), dir.path() / "bin" / "frps");
  EXPECT_FALSE(fs::exists(dir / "bin/frps.tmp"));
}

TEST(Extract, Failures) {
  TempDir dir;
  auto empty = Extract(dir.path().string(), "frps", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "内嵌二进制内容为空");

  // With a file named bin in the way, the directory cannot be created and no earlier target exists
  // to fall back on.
  ASSERT_TRUE(util::WriteFile(dir / "bin", "a file where the directory belongs", 0600));
  EXPECT_FALSE(Extract(dir.path().string(), "frps", "x"));
}

TEST(Extract, BuildWithoutCarriedCopyChangesNothing) {
  if (!CarriedFrps().empty()) GTEST_SKIP() << "this build carries frps";
  TempDir dir;
  config::Config cfg = config::Default();
  cfg.DataDir = dir / "data";
  cfg.FrpsBin = "";
  // Having nothing to extract counts as success with an empty path, so value() does not throw.
  EXPECT_EQ(ensureBundledFrps(cfg).value(), "");
  WriteOutCarriedFrps(cfg);
  EXPECT_EQ(cfg.FrpsBin, "");
  EXPECT_FALSE(fs::exists(dir / "data"));
}

}  // namespace
}  // namespace tollgard::bundled
