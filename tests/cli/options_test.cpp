#include "cli/options.h"

#include <gtest/gtest.h>

namespace tollgard::cli {
namespace {

const char kUsage[] =
    "Usage of tollgard-web:\n"
    "  -admin-password string\n"
    "    \t初始化时的管理员密码，留空自动生成\n"
    "  -admin-user string\n"
    "    \t初始化时的管理员用户名 (default \"admin\")\n"
    "  -c string\n"
    "    \t配置文件路径 (default \"./tollgard-web.toml\")\n";

TEST(CommandLine, UsageText) {
  EXPECT_EQ(UsageText(), kUsage);
}

TEST(CommandLine, ModeWordAndOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string mode, config, user, password;
  };
  const Case cases[] = {
      {{}, "run", "./tollgard-web.toml", "admin", ""},
      {{"init", "-c", "x.toml", "-admin-user=root", "--admin-password", "pw"},
       "init",
       "x.toml",
       "root",
       "pw"},
      {{"-c", "x.toml", "init"}, "run", "x.toml", "admin", ""},  // mode only as the first argument
      {{"", "-c=a"}, "", "a", "admin", ""},
      {{"version", "-c", "a", "-c", "b"}, "version", "b", "admin", ""},  // last value wins
      {{"run", "--", "-c", "ignored"}, "run", "./tollgard-web.toml", "admin", ""},
      {{"run", "-", "-c", "ignored"}, "run", "./tollgard-web.toml", "admin", ""},
      {{"run", "-c", "-weird"}, "run", "-weird", "admin", ""},  // a value may begin with a dash
      {{"run", "-c="}, "run", "", "admin", ""},
      {{"gen-frps-config", "stray", "-c", "ignored"}, "gen-frps-config", "./tollgard-web.toml", "admin", ""},
  };
  for (const Case& c : cases) {
    ParseOutcome out = ParseCommandLine(c.args);
    ASSERT_TRUE(out.proceed) << out.stderr_text;
    EXPECT_EQ(out.line.mode, c.mode);
    EXPECT_EQ(out.line.config_path, c.config);
    EXPECT_EQ(out.line.admin_user, c.user);
    EXPECT_EQ(out.line.admin_password, c.password);
  }
}

TEST(CommandLine, HelpAndErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {{"-h"}, 0, kUsage},
      {{"run", "--help"}, 0, kUsage},
      {{"-h=1"}, 0, kUsage},
      {{"-x"}, 2, std::string("flag provided but not defined: -x\n") + kUsage},
      {{"init", "-c"}, 2, std::string("flag needs an argument: -c\n") + kUsage},
      {{"---c", "a"}, 2, std::string("bad flag syntax: ---c\n") + kUsage},
      {{"-=c"}, 2, std::string("bad flag syntax: -=c\n") + kUsage},
  };
  for (const Case& c : cases) {
    ParseOutcome out = ParseCommandLine(c.args);
    EXPECT_FALSE(out.proceed);
    EXPECT_EQ(out.exit_status, c.status);
    EXPECT_EQ(out.stderr_text, c.text);
  }
}

}  // namespace
}  // namespace tollgard::cli
