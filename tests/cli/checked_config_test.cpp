// Which configuration file mode check reads when -c is not given: the one in
// the working directory, else the installed package's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/checked_config.h"
#include "cli/options.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tollgard::cli {
namespace {

// Runs the test body in `dir` as the working directory, and returns to the old one.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

void Touch(const std::string& path) {
  std::ofstream(path) << "admin_port = 7001\n";
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  bool localExists;
  bool packagedExists;
  bool packagedKnown;    // false: the platform knows no packaged file (Windows)
  std::string expected;  // "packaged" stands for the packaged path
};

TEST(ConfigPathToCheckTest, PrefersTheWorkingDirectoryThenThePackagedFile) {
  const std::vector<Case> cases = {
      {"-c wins even when missing", {"check", "-c", "other.toml"}, true, true, true, "other.toml"},
      {"-c naming the default",
       {"check", "-c", "./tollgard-web.toml"},
       false,
       true,
       true,
       "./tollgard-web.toml"},
      {"the working directory's file", {"check"}, true, true, true, "./tollgard-web.toml"},
      {"else the packaged file", {"check"}, false, true, true, "packaged"},
      {"neither: the defaults", {"check"}, false, false, true, "./tollgard-web.toml"},
      {"no packaged file on this platform", {"check"}, false, false, false, "./tollgard-web.toml"},
  };
  for (const Case& c : cases) {
    tollgard::testing::TempDir cwd;
    tollgard::testing::TempDir etc;
    InDirectory in(cwd.path());
    const std::string packaged = etc / "tollgard-web.toml";
    if (c.localExists) Touch("tollgard-web.toml");
    if (c.packagedExists) Touch(packaged);
    ParseOutcome parsed = ParseCommandLine(c.args);
    ASSERT_TRUE(parsed.proceed) << c.name;
    const std::string expected = c.expected == "packaged" ? packaged : c.expected;
    EXPECT_EQ(ConfigPathToCheck(parsed.line, c.packagedKnown ? packaged : ""), expected) << c.name;
  }
}

TEST(ConfigPathToCheckTest, CheckNamesTheFileItRead) {
  tollgard::testing::TempDir cwd;
  Touch(cwd / "tollgard-web.toml");
  auto result = tollgard::testing::RunProcess({TOLLGARD_BIN, "check"}, cwd.path().string());
  EXPECT_NE(result.out.find("配置文件: " + (cwd / "tollgard-web.toml") + "\n"), std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace tollgard::cli
