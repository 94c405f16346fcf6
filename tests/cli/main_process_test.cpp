// The executable's own behaviour before any mode runs: version, help, option
// errors, configuration errors and unknown modes.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/process.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard {
namespace {

using testing::RunProcess;
using testing::TempDir;

// The same admin_port given as a string makes other modes fail with a parse error, so two good
// answers here, one for a path that does not exist and one for that file, show that version never
// depends on the file.
TEST(Executable, VersionNeedsNoConfiguration) {
  TempDir dir;
  ASSERT_TRUE(util::WriteFile(dir / "bad.toml", "admin_port = \"x\"\n", 0600));
  for (std::string config : {dir / "missing.toml", dir / "bad.toml"}) {
    auto r = RunProcess({TOLLGARD_BIN, "version", "-c", config}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0.1.0 (unknown, 2026-12-02T13:11:31Z)\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));  // no log set up
}

// In the third command the option stands after a mode and a configuration path that does not
// exist. It must win over run: a server that started would not end by itself with the version as
// its whole output.
TEST(Executable, VersionOptionWorksLikeTheMode) {
  TempDir dir;
  for (std::vector<std::string> argv : {std::vector<std::string>{TOLLGARD_BIN, "--version"},
                                        {TOLLGARD_BIN, "-version"},
                                        {TOLLGARD_BIN, "run", "-c", "x.toml", "--version"}}) {
    auto r = RunProcess(argv, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0.1.0 (unknown, 2026-12-02T13:11:31Z)\n");
  }
  // Stricter than looking for the data directory alone: a log, a database or a newly written
  // x.toml would each fail this.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Help asked for by an option is a success with status 0, while an undefined option gives status 2
// and its message ahead of the same help. Standard output stays empty when help is asked for.
TEST(Executable, HelpAndOptionErrorsGoToStandardError) {
  TempDir dir;
  for (std::string flag : {"-h", "--help", "-help"}) {
    auto help = RunProcess({TOLLGARD_BIN, flag}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, "");
    EXPECT_TRUE(help.err.starts_with("用法: tollgard-web [模式] [选项] [参数]\n\n模式:\n")) << help.err;
    // The newline and two spaces pin the mode's own entry in the list; a mention in the middle of
    // a line would not match.
    EXPECT_NE(help.err.find("\n  admin-password "), std::string::npos) << help.err;
  }
  auto bad = RunProcess({TOLLGARD_BIN, "init", "-nope"}, dir.path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.err.starts_with("flag provided but not defined: -nope\n用法: tollgard-web")) << bad.err;
}

// Unlike the -h option, the mode prints to standard output and leaves standard error empty.
TEST(Executable, HelpModePrintsTheHelpAndNeedsNoConfiguration) {
  TempDir dir;
  ASSERT_TRUE(util::WriteFile(dir / "bad.toml", "admin_port = \"x\"\n", 0600));
  auto r = RunProcess({TOLLGARD_BIN, "help", "-c", dir / "bad.toml"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("用法: tollgard-web")) << r.out;
  EXPECT_NE(r.out.find("\n  backup OUT.db "), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
}

// Both the mode and the file are wrong, so the output shows which is looked at first. The
// configuration error ends the run, and the mode is not reported as well.
TEST(Executable, ConfigurationErrorComesBeforeUnknownMode) {
  TempDir dir;
  ASSERT_TRUE(util::WriteFile(dir / "bad.toml", "admin_port = \"x\"\n", 0600));
  auto r = RunProcess({TOLLGARD_BIN, "foo", "-c", dir / "bad.toml"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("解析配置文件失败: ")) << r.out;
  EXPECT_EQ(r.out.find("未知模式"), std::string::npos);
}

// The file parses, but the value is refused. Comparing the whole output also shows that no log
// record came before the message, in run as in the two modes that end by themselves.
TEST(Executable, AnUnknownRestartModeEndsEveryModeBeforeItStarts) {
  TempDir dir;
  std::string config = dir / "c.toml";
  ASSERT_TRUE(util::WriteFile(config, "frps_restart_mode = \"bogus\"\n", 0600));
  for (std::string mode : {"run", "init", "gen-frps-config"}) {
    auto r = RunProcess({TOLLGARD_BIN, mode, "-c", config}, dir.path());
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_EQ(r.out, "frps_restart_mode 无效: bogus\n") << mode;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));  // nothing written, no log set up
}

TEST(Executable, UnknownModeAfterTheConfigurationLoads) {
  TempDir dir;
  std::string config = dir / "c.toml";
  ASSERT_TRUE(util::WriteFile(config, "log_file = \"\"\n", 0600));
  struct Case {
    std::string mode;
    std::string out;
  };
  // RUN shows that mode names are matched with their case. The whole output is compared, so a new
  // mode has to be added to these lists too.
  const Case cases[] = {
      {"foo", "未知模式: foo（可选 run/init/gen-frps-config/admin-password/backup/check/version/help）\n"},
      {"", "未知模式: （可选 run/init/gen-frps-config/admin-password/backup/check/version/help）\n"},
      {"RUN", "未知模式: RUN（可选 run/init/gen-frps-config/admin-password/backup/check/version/help）\n"},
  };
  for (const Case& c : cases) {
    auto r = RunProcess({TOLLGARD_BIN, c.mode, "-c", config}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
  }
  // No frps copy is written out for an unknown mode.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "bin"));
}

TEST(Executable, AnUnknownModeChangesNothingOnDisk) {
  TempDir dir;
  // The default configuration (missing file) and one whose log goes to a file:
  // neither the data directory nor the log's directory appears.
  ASSERT_TRUE(util::WriteFile(dir / "c.toml", "log_file = \"logs/x.log\"\n", 0600));
  for (std::vector<std::string> argv :
       {std::vector<std::string>{TOLLGARD_BIN, "bogus"}, {TOLLGARD_BIN, "bogus", "-c", dir / "c.toml"}}) {
    auto r = RunProcess(argv, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with("未知模式: bogus")) << r.out;
  }
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    entries.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order, but with a single entry expected the comparison does
  // not depend on it.
  EXPECT_EQ(entries, std::vector<std::string>{"c.toml"});
}

}  // namespace
}  // namespace tollgard
