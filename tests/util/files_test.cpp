// What util/fs.h promises on every platform, whatever the file system calls
// underneath: whole files byte for byte, replacement over an existing file,
// UTF-8 names, and errors in one form.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// windows.h's own ReplaceFile is a macro; util::ReplaceFile is meant below.
#undef ReplaceFile
#endif

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard::util {
namespace {

using testing::TempDir;

// Line ends, a NUL, bytes above 0x7f and a Ctrl-Z (end of file to a text-mode
// reader): none may be translated or end the read.
const std::string kAwkwardBytes = std::string(
                                      "a\r\nb\nc\0d\x1a"
                                      "e\xff\xfe",
                                      11) +
                                  std::string(70000, 'z');

TEST(Files, WriteAndReadKeepEveryByte) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {{"empty", ""}, {"text", "line one\nline two\n"}, {"awkward", kAwkwardBytes}};
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(dir / c.name, c.data, 0600)) << c.name;
    EXPECT_EQ(ReadFile(dir / c.name).value(), c.data) << c.name;
    ASSERT_TRUE(ReplaceFile(dir / c.name, c.data + "!", 0600)) << c.name;
    EXPECT_EQ(ReadFile(dir / c.name).value(), c.data + "!") << c.name;
    EXPECT_EQ(std::filesystem::file_size(dir / c.name), c.data.size() + 1) << c.name;
  }
}

TEST(Files, ReplaceAndRenameGoOverAnExistingFile) {
  TempDir dir;
  const std::string target = dir / "frps.toml";
  ASSERT_TRUE(WriteFile(target, "old, and longer than what replaces it", 0600));
  ASSERT_TRUE(ReplaceFile(target, "new", 0600));
  EXPECT_EQ(ReadFile(target).value(), "new");
  EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));

  ASSERT_TRUE(WriteFile(dir / "next", "next", 0600));
  ASSERT_TRUE(RenameFile(dir / "next", target));
  EXPECT_EQ(ReadFile(target).value(), "next");
  EXPECT_FALSE(ExistsNotDir(dir / "next"));
}

TEST(Files, Utf8NamesAreTheNamesOnDisk) {
  TempDir dir;
  // Joined as text: the bytes given are the bytes meant.
  const std::string folder = dir.path().string() + "/数据/子目录 ä";
  ASSERT_TRUE(MakeDirs(folder));
  ASSERT_TRUE(MakeDirs(folder));  // existing: fine
  const std::string file = folder + "/配置.toml";
  ASSERT_TRUE(WriteFile(file, "名称", 0600));
  EXPECT_TRUE(ExistsNotDir(file));
  EXPECT_FALSE(ExistsNotDir(folder));
  EXPECT_EQ(ReadFile(file).value(), "名称");
  // The standard library, given the same UTF-8 as char8_t, finds the same file.
  const std::u8string name = u8"配置.toml";
  bool listed = false;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(
           std::u8string(reinterpret_cast<const char8_t*>(folder.data()), folder.size())))) {
    listed = listed || entry.path().filename().u8string() == name;
  }
  EXPECT_TRUE(listed);
  ASSERT_TRUE(RenameFile(file, folder + "/备份.toml"));
  EXPECT_EQ(ReadFile(folder + "/备份.toml").value(), "名称");
  ASSERT_TRUE(RemoveFile(folder + "/备份.toml"));
  EXPECT_FALSE(ExistsNotDir(folder + "/备份.toml"));
}

#ifdef _WIN32
// The manifest every executable carries makes UTF-8 the process's code page:
// the C runtime's narrow calls (toml++, SQLite's temporary names, fopen) take
// the same UTF-8 names as util/fs.h.
TEST(Files, NarrowCallsTakeUtf8Names) {
  EXPECT_EQ(GetACP(), 65001u);
  TempDir dir;
  const std::string name = dir.path().string() + "/日志.log";
  std::FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("行\n", f);
  std::fclose(f);
  EXPECT_EQ(ReadFile(name).value(), "行\n");
}
#endif

TEST(Files, FailuresNameTheCallAndThePath) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "plain", "x", 0600));
  struct Case {
    std::string what;
    Result<void> result;
    std::string message;
  } cases[] = {
      {"mkdir over a file", MakeDirs(dir / "plain"), "mkdir " + dir / "plain" + ": not a directory"},
      {"remove a missing file", RemoveFile(dir / "absent"),
       "remove " + dir / "absent" + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().message(), c.message) << c.what;
  }
  auto missing = ReadFile(dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir / "absent" + ": no such file or directory");
  auto renamed = RenameFile(dir / "absent", dir / "plain");
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().message().starts_with("rename " + dir / "absent" + " " + dir / "plain" + ": "))
      << renamed.error().message();
  EXPECT_EQ(ReadFile(dir / "plain").value(), "x");
}

}  // namespace
}  // namespace tollgard::util
