/*
 * Checks the log formatters against exact strings and Setup against real files on disk. The
 * formatters take the level, message and fields, and in one case the instant, as arguments, so
 * their output can be compared whole; lines written through Info and Error carry the current time
 * and are searched for fragments instead. Two pieces of process-wide state are shared: the TZ
 * variable and the log destination. A test that changes either one changes it again before it
 * ends, so its zone or file does not carry over to the next test.
 */
#include "util/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/scoped_umask.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard::util::log {
namespace {

#ifdef _WIN32
// The C runtime of Windows reads TZ in the POSIX form only, without a zone
// database.
constexpr const char* kShanghai = "CST-8";
// POSIX offsets count hours west of Greenwich, so the "CST-8" above means eight hours ahead of UTC
// and prints as +08:00.
constexpr const char* kUtc = "UTC0";
int setenv(const char* name, const char* value, int /*overwrite*/) {
  return _putenv_s(name, value);
}
int unsetenv(const char* name) {
  return _putenv_s(name, "");
}
#else
// Looked up in the zone database of the host; without that entry the +08:00 expectations fail.
constexpr const char* kShanghai = "Asia/Shanghai";
constexpr const char* kUtc = "UTC";
#endif

TEST(LogValue, QuotedOnlyWhenNeeded) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Spaces, quotes, "=", control characters, Unicode blanks, invalid bytes and the empty value
  // force quoting. A backslash alone does not, and then stays single. The last row needs the x
  // delimiter because its text contains )" and would end a plain raw literal early.
  const Case cases[] = {
      {"/data/x", "/data/x"},
      {"中文", "中文"},
      {"", R"("")"},
      {"has space", R"("has space")"},
      {"a\"b", R"("a\"b")"},
      {"k=v", R"("k=v")"},
      {"tab\there", R"("tab\there")"},
      {"line\n", R"("line\n")"},
      {"\x01", R"("\x01")"},
      {"nbsp\u00a0", R"("nbsp\u00a0")"},
      {"ideo\u3000", R"("ideo\u3000")"},
      {"bad\xff", R"("bad\xff")"},
      {"back\\slash", "back\\slash"},
      {"0.1.0 (unknown, 2026-12-02T13:11:31Z)", R"x("0.1.0 (unknown, 2026-12-02T13:11:31Z)")x"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatValue(c.in), c.want) << c.in;
}

TEST(LogRecord, KeyValueLineInOrder) {
  setenv("TZ", kShanghai, 1);
  // The C library may keep using the old zone until tzset reads TZ again.
  tzset();
  auto when = std::chrono::system_clock::time_point(
      std::chrono::milliseconds(1740795630123));  // 2025-03-01T02:20:30.123Z
  std::string line = FormatRecord(when, Level::kInfo, "tollgard-web 启动",
                                  {{"version", "0.1.0 (unknown, x)"}, {"data_dir", "/srv/data"}});
  EXPECT_EQ(line,
            "time=2025-03-01T10:20:30.123+08:00 level=INFO msg=\"tollgard-web 启动\" "
            "version=\"0.1.0 (unknown, x)\" data_dir=/srv/data\n");
  // An empty value still appears, as err="", so the key is not lost.
  EXPECT_EQ(FormatRecord(when, Level::kWarn, "w", {{"err", ""}}),
            "time=2025-03-01T10:20:30.123+08:00 level=WARN msg=w err=\"\"\n");
  setenv("TZ", kUtc, 1);
  tzset();
  // Zero offset is written as +00:00, not Z. The second argument is the number of fraction digits;
  // 0 drops the dot too.
  EXPECT_EQ(LocalRfc3339(when, 3), "2025-03-01T02:20:30.123+00:00");
  EXPECT_EQ(LocalRfc3339(when, 0), "2025-03-01T02:20:30+00:00");
  // Without this the zone set above would stay in force for later tests in the same process.
  unsetenv("TZ");
  tzset();
}

TEST(LogRecord, ForTheJournalAPriorityPrefixAndNoTime) {
  struct Case {
    Level level;
    std::string want;
  };
  // The number in angle brackets is the syslog priority that journald reads from the start of a
  // line. Warn maps to 4, not 5, because 5 is syslog's notice.
  const Case cases[] = {
      {Level::kDebug, "<7>level=DEBUG msg=\"tollgard-web 启动\" data_dir=/srv/data\n"},
      {Level::kInfo, "<6>level=INFO msg=\"tollgard-web 启动\" data_dir=/srv/data\n"},
      {Level::kWarn, "<4>level=WARN msg=\"tollgard-web 启动\" data_dir=/srv/data\n"},
      {Level::kError, "<3>level=ERROR msg=\"tollgard-web 启动\" data_dir=/srv/data\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatJournalRecord(c.level, "tollgard-web 启动", {{"data_dir", "/srv/data"}}), c.want);
  }
}

#ifndef _WIN32
// systemd's journal: Linux only.
TEST(LogSetup, TheJournalIsRecognisedByDeviceAndInode) {
  testing::TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "a", "", 0600));
  // Both files exist at the same time, so their inodes differ and b can serve as the wrong stream.
  ASSERT_TRUE(WriteFile(dir / "b", "", 0600));
  int fd = ::open((dir / "a").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat a {
  }, b{};
  ASSERT_EQ(::fstat(fd, &a), 0);
  ASSERT_EQ(::stat((dir / "b").c_str(), &b), 0);
  // Builds the device:inode form that systemd puts in JOURNAL_STREAM.
  auto id = [](const struct stat& st) { return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino); };
  EXPECT_TRUE(IsJournalStream(id(a), fd));
  // The last entry appends a digit, turning 8:12 into 8:120, so matching only the beginning of the
  // inode is not enough.
  for (std::string other : {id(b), std::string(""), std::string("x:y"), id(a) + "0"}) {
    EXPECT_FALSE(IsJournalStream(other, fd)) << other;
  }
  ::close(fd);
}
#endif

TEST(LogSetup, AppendsToFileAndDropsDebug) {
  // Under this mask a default file would be 0644, so the 0600 found below must come from Setup; a
  // folder made with 0777 becomes 0755.
  testing::ScopedUmask wide(022);
  auto dir = std::filesystem::temp_directory_path() / ("logtest-" + std::to_string(getpid()));
  // Setup appends, so lines left by an earlier run with the same process id would mix with the new
  // ones.
  std::filesystem::remove_all(dir);
  // Nothing here creates "nested": Setup has to make the missing folders.
  std::string file = (dir / "nested" / "app.log").string();
  log::Setup(file);
  Debug("hidden");
  Info("shown", {{"k", "v"}});
  Error("bad", {{"err", "boom"}});
  log::Setup("");
  std::string text = ReadFile(file).value();
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  // The match starts at level= because the time before it varies.
  EXPECT_NE(text.find("level=INFO msg=shown k=v\n"), std::string::npos);
  EXPECT_NE(text.find("level=ERROR msg=bad err=boom\n"), std::string::npos);
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the log tells who logged in from where
  ASSERT_EQ(stat((dir / "nested").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
#endif
  std::filesystem::remove_all(dir);
}

#ifndef _WIN32
// Windows has no mode bits: a file is as open as the ACL of its folder.
TEST(LogSetup, AnExistingFileBecomesOwnerOnly) {
  testing::TempDir dir;
  std::string file = dir / "app.log";
  ASSERT_TRUE(WriteFile(file, "earlier\n", 0644));
  // Fixes the starting mode at 0644 whatever the umask, so the change to 0600 is really exercised.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  log::Setup(file);
  log::Setup("");
  EXPECT_EQ(testing::PermissionsOf(file), 0600);
  // Opening must not truncate: the earlier text survives.
  EXPECT_EQ(ReadFile(file).value(), "earlier\n");
}
#endif

TEST(LogSetup, UnopenableFileIsSilent) {
#ifdef _WIN32
  // A folder cannot be made below a file.
  testing::TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "plain", "", 0600));
  log::Setup(dir / "plain/x.log");
#else
  // Folders cannot be created in /proc, even by root, so opening fails for every user.
  log::Setup("/proc/nonexistent-dir/x.log");
#endif
  // There is nothing to compare: the test passes if logging after the failed open neither throws
  // nor crashes.
  Info("still works");
  log::Setup("");
}

}  // namespace
}  // namespace tollgard::util::log
