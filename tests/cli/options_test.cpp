/*
 * Checks how the command line is turned into a mode, option values and leftover arguments, and
 * what is shown when that fails. The tests are tables of argument lists without the program name,
 * each passed to ParseCommandLine. An outcome either says to proceed and carries the parsed line,
 * or carries an exit status and the text for standard error. The usage text is fetched once and
 * shared: the first test pins its shape, and the last one expects it whole after each error
 * message.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

namespace tollgard::cli {
namespace {

// The options' part of the help text, after the list of modes.
const char kOptionsUsage[] =
    "\nUsage of tollgard-web:\n"
    "  -admin-password string\n"
    "    \t管理员密码（init、admin-password），留空自动生成\n"
    "  -admin-password-file string\n"
    "    \t生成的管理员密码写入此文件（0600）而不打印（init、admin-password）\n"
    "  -admin-user string\n"
    "    \t管理员用户名（init、admin-password） (default \"admin\")\n"
    "  -c string\n"
    "    \t配置文件路径 (default \"./tollgard-web.toml\")\n";

const std::string kUsage = UsageText();

TEST(CommandLine, UsageTextListsEveryModeOnALineOfItsOwnThenTheOptions) {
  EXPECT_TRUE(kUsage.starts_with("用法: tollgard-web [模式] [选项] [参数]\n\n模式:\n")) << kUsage;
  EXPECT_TRUE(kUsage.ends_with(kOptionsUsage)) << kUsage;
  for (std::string mode :
       {"run", "init", "gen-frps-config", "admin-password", "backup OUT.db", "check", "version", "help"}) {
    // The trailing space keeps a mode from being found as the beginning of a longer word.
    std::string line = "\n  " + mode + " ";
    ASSERT_NE(kUsage.find(line), std::string::npos) << mode;
    // The match begins with a newline, so the search starts one past it to reach the end of this
    // same line.
    std::size_t end = kUsage.find('\n', kUsage.find(line) + 1);
    // The longest name, gen-frps-config, takes 19 characters with the newline, the indent and the
    // space after it, so more than 20 cannot be reached by a bare name.
    EXPECT_GT(end - kUsage.find(line), 20u) << mode;  // a description follows on the same line
  }
}

TEST(CommandLine, ModeWordAndOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string mode, config, user, password;
  };
  // A first argument without a dash is the mode, even when it is empty. Options then take their
  // value after "=" or from the next argument, with one dash or two. Scanning ends at "--", at "-"
  // or at the first plain word, which is why "ignored" never becomes the path. "-c=" sets an empty
  // path rather than keeping the default, and -version replaces a mode already given.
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
      {{"--version"}, "version", "./tollgard-web.toml", "admin", ""},
      {{"run", "-c", "a", "-version"}, "version", "a", "admin", ""},
      {{"backup", "-c", "a", "out.db"}, "backup", "a", "admin", ""},
      {{"init", "-admin-password-file", "pw.txt"}, "init", "./tollgard-web.toml", "admin", ""},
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

TEST(CommandLine, ArgumentsAfterTheOptionsAreKept) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> rest;
  };
  // Once a plain word ends the scan, what follows is kept untouched, so "-c" after "out.db" is an
  // argument and not an option. "--" itself is dropped, which lets a file name begin with a dash.
  const Case cases[] = {
      {{"backup", "-c", "a", "out.db"}, {"out.db"}},
      {{"backup", "out.db", "-c", "a"}, {"out.db", "-c", "a"}},
      {{"backup", "-c", "a", "--", "-odd.db"}, {"-odd.db"}},
      {{"backup", "-c", "a"}, {}},
  };
  for (const Case& c : cases) {
    ParseOutcome out = ParseCommandLine(c.args);
    ASSERT_TRUE(out.proceed) << out.stderr_text;
    EXPECT_EQ(out.line.args, c.rest);
  }
}

TEST(CommandLine, HelpAndErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;
  };
  // Help ends with status 0 and errors with 2, both through the same text field. "-c" at the very
  // end has no next argument to take, "---c" has a dash too many and "-=c" has no name before the
  // equals sign.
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
