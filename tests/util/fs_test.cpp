/*
 * Checks permission changes and whole-file replacement on real files, reading modes back with
 * stat. Each test sets up paths in its own TempDir, acts on them, then looks at the result and at
 * what is left on disk. For ReplaceFile that includes the ".tmp" file it writes beside its target
 * before the rename.
 */
#include "util/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/full_disk.h"
#include "support/scoped_umask.h"
#include "support/temp_dir.h"

namespace tollgard::util {
namespace {

using testing::PermissionsOf;
using testing::TempDir;

TEST(RestrictToOwner, TakesAwayWhatGroupAndOthersMayDo) {
  TempDir dir;
  struct Case {
    std::string name;
    bool directory;
    int before;
    int after;
  };
  // Just the six group and other bits go: 04755 & ~077 is 04700, so the setuid and sticky bits
  // stay.
  const Case cases[] = {
      {"log", false, 0644, 0600},    {"db", false, 0666, 0600},  {"own", false, 0600, 0600},
      {"run", false, 04755, 04700},  {"data", true, 0755, 0700}, {"shared", true, 01777, 01700},
      {"private", true, 0700, 0700}, {"odd", false, 0044, 0000},
  };
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    if (c.directory) {
      ASSERT_TRUE(MakeDirs(path));
    } else {
      ASSERT_TRUE(WriteFile(path, "x", 0600));
    }
    // chmod sets the mode exactly, whereas a mode given at creation is reduced by the umask.
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    auto done = RestrictToOwner(path);
    EXPECT_TRUE(done) << c.name << ": " << done.error().message();
    EXPECT_EQ(PermissionsOf(path), c.after) << c.name;
  }
  // A missing path counts as success, but one that leads through a regular file is an error.
  EXPECT_TRUE(RestrictToOwner(dir / "absent"));
  auto blocked = RestrictToOwner(dir / "own/below");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "stat " + dir / "own/below" + ": not a directory");
}

TEST(RestrictOwnDirToOwner, NarrowsOwnFoldersButNotSharedOnes) {
  TempDir dir;
  const struct {
    const char* name;
    int before;
    int after;
  } cases[] = {{"data", 0755, 0700}, {"tmp-like", 01777, 01777}, {"private", 0700, 0700}};
  // 01777 stays whole here, though RestrictToOwner turns that same mode into 01700.
  for (const auto& c : cases) {
    std::string path = dir / c.name;
    ASSERT_TRUE(MakeDirs(path));
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    EXPECT_TRUE(RestrictOwnDirToOwner(path)) << c.name;
    EXPECT_EQ(PermissionsOf(path), c.after) << c.name;
  }
}

TEST(ReplaceFile, WritesWholeFilesWithExactlyTheMode) {
  TempDir dir;
  // With umask 022 a request for 0644 really gives 0644, so the 0600 checked below must come from
  // ReplaceFile.
  testing::ScopedUmask wide(022);
  std::string path = dir / "f.bak";
  ASSERT_TRUE(WriteFile(path, "old content", 0644));
  // A temporary left by a crash, readable by others.
  ASSERT_TRUE(WriteFile(path + ".tmp", "stale and longer than the new text", 0644));
  ASSERT_TRUE(ReplaceFile(path, "new", 0600));
  EXPECT_EQ(ReadFile(path).value(), "new");
  EXPECT_EQ(PermissionsOf(path), 0600);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  ASSERT_TRUE(ReplaceFile(dir / "fresh", "", 0600));
  EXPECT_EQ(ReadFile(dir / "fresh").value(), "");
}

TEST(ReplaceFile, AFailureLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  std::string path = dir / "f.bak";
  ASSERT_TRUE(WriteFile(path, "old content", 0600));
  Result<void> replaced;
  {
    // The block ends FullDisk before the checks, so ReplaceFile alone runs under it.
    testing::FullDisk full;
    replaced = ReplaceFile(path, "new content", 0600);
  }
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "write " + path + ".tmp: file too large");
  EXPECT_EQ(ReadFile(path).value(), "old content");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  // The rename fails: a directory stands where the file should go.
  ASSERT_TRUE(MakeDirs(dir / "taken/inside"));
  // A file cannot be renamed over a directory, so this fails after the temporary has been written,
  // and the temporary must still be removed.
  auto blocked = ReplaceFile(dir / "taken", "text", 0600);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("rename ")) << blocked.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir / "taken.tmp"));
}

}  // namespace
}  // namespace tollgard::util
