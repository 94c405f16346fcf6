// The everyday operations from the command line: admin-password, backup and
// check, against an installation made by init, with and without a server
// running beside them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "cli/running_server.h"
#include "support/free_port.h"
#include "support/http_test_client.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard {
namespace {

using testing::FreePort;
using testing::RunningServer;
using testing::RunProcess;
using testing::TempDir;
using testing::WaitHealthy;

// An installation made by init with the admin "admin" / "first-pw1", its
// listeners on free loopback ports and frps's dashboard out of reach.
struct Installation {
  // Declared first because members are initialised in declaration order and `config` builds its
  // path from it.
  TempDir dir;
  int admin_port = FreePort();
  std::string config = dir / "tollgard-web.toml";

  // `extra` lands after the last key, so it must be whole `key = value` lines, each ending in a
  // newline. The checks are EXPECT rather than ASSERT because a fatal assertion returns from its
  // function, which a constructor does not allow; a failed init is therefore reported and the test
  // goes on.
  explicit Installation(const std::string& extra = "") {
    EXPECT_TRUE(util::WriteFile(config,
                                "admin_addr = \"127.0.0.1\"\nadmin_port = " + std::to_string(admin_port) +
                                    "\nplugin_port = " + std::to_string(FreePort()) + "\nfrps_bin = \"" +
                                    FRPS_STANDIN_BIN + "\"\nfrps_dashboard_url = \"http://127.0.0.1:1\"\n" +
                                    "log_file = \"\"\n" + extra,
                                0600));
    auto init = RunProcess({TOLLGARD_BIN, "init", "-c", config, "-admin-password", "first-pw1"}, dir.path());
    EXPECT_EQ(init.status, 0) << init.out;
  }
  testing::ProcessResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), TOLLGARD_BIN);
    return RunProcess(args, dir.path());
  }
  // Both strings are pasted into the JSON without escaping, so they must not contain quotes or
  // backslashes.
  int Login(const std::string& user, const std::string& password) const {
    return testing::Fetch(admin_port, "POST", "/api/admin/login",
                          R"({"username":")" + user + R"(","password":")" + password + R"("})")
        .status;
  }
};

// `text` with each "key = value" line of `lines` in place of the line that set the key before.
std::string SetKeys(std::string text, const std::string& lines) {
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    // The key is what stands before the first space: "plugin_port = 1" gives "plugin_port".
    std::string key = line.substr(0, line.find(' '));
    // The group ties the key to the start of a line, so it cannot match the tail of a longer key,
    // and $1 puts the preceding newline back. The new line goes to the end of the text, not to the
    // old position, so a key that was not set yet, such as data_dir, is simply added. The text has
    // to end in a newline for that.
    std::regex old("(^|\n)" + key + " = [^\n]*\n");
    text = std::regex_replace(text, old, "$1") + line + "\n";
  }
  return text;
}

// Standard output without the log records.
std::string Printed(const std::string& out) {
  std::string printed;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("time=")) printed += line + "\n";
  }
  return printed;
}

// The password is changed by a second process while the server keeps running, so the 200 for the
// new password and the 401 for the old one show that the server needs no restart to follow the
// change.
TEST(AdminPassword, TakesEffectAtOnceInARunningServer) {
  Installation site;
  RunningServer server(site.config, site.dir.path(), site.dir / "out.txt");
  // The constructor returns right after the fork, before the child listens, so nothing may be sent
  // until this succeeds. On failure the child's own output is shown.
  ASSERT_TRUE(WaitHealthy(site.admin_port)) << util::ReadFile(site.dir / "out.txt").value_or("");
  ASSERT_EQ(site.Login("admin", "first-pw1"), 200);

  auto given = site.Run({"admin-password", "-c", site.config, "-admin-password", "second-pw2"});
  ASSERT_EQ(given.status, 0) << given.out;
  EXPECT_EQ(Printed(given.out), "管理员 admin 的密码已更新\n已登录的会话保留到过期或服务重启。\n");
  EXPECT_EQ(site.Login("admin", "second-pw2"), 200);
  EXPECT_EQ(site.Login("admin", "first-pw1"), 401);

  auto generated = site.Run({"admin-password", "-c", site.config});
  ASSERT_EQ(generated.status, 0) << generated.out;
  std::smatch found;
  // Kept in a variable because `found` holds iterators into this string; they would dangle if it
  // were a temporary.
  std::string printed = Printed(generated.out);
  ASSERT_TRUE(
      std::regex_search(printed, found, std::regex("^管理员 admin 的新密码: (tollgard_[0-9a-f]{12})\n")))
      << printed;
  EXPECT_EQ(site.Login("admin", found[1].str()), 200);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// All refusals run first, with no server up. The login at the end then shows that none of them
// replaced the password set by init.
TEST(AdminPassword, RefusalsEndWithStatusOneAndChangeNothing) {
  Installation site;
  // Holds neither a configuration file nor a database. The expected error names a path under this
  // directory although the command runs in the installation's, so the data directory follows the
  // configuration file's place, not the working directory.
  TempDir empty;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"admin-password", "-c", site.config, "-admin-user", "nobody"}, "管理员不存在: nobody"},
      {{"admin-password", "-c", site.config, "-admin-password", "short"}, "新密码至少 8 位"},
      {{"admin-password", "-c", empty / "c.toml"},
       "数据库不存在（先运行 init）: " + empty / "data/tollgard.db"},
  };
  for (const Case& c : cases) {
    auto r = site.Run(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    // The closing quote is part of the search, so the error text must match to its end and not
    // merely begin alike.
    EXPECT_NE(r.out.find("level=ERROR msg=设置管理员密码失败 err=\"" + c.err + "\""), std::string::npos)
        << r.out;
  }
  // The refused command must not leave a new database behind, as merely opening one for writing
  // could.
  EXPECT_FALSE(std::filesystem::exists(empty / "data/tollgard.db"));
  RunningServer server(site.config, site.dir.path(), site.dir / "out.txt");
  ASSERT_TRUE(WaitHealthy(site.admin_port));
  EXPECT_EQ(site.Login("admin", "first-pw1"), 200);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(Backup, CopiesTheDatabaseOfARunningServerAndNeverOverwrites) {
  Installation site;
  RunningServer server(site.config, site.dir.path(), site.dir / "out.txt");
  ASSERT_TRUE(WaitHealthy(site.admin_port));

  // A relative target is resolved against the working directory, here the installation's, and
  // reported as a full path.
  auto r = site.Run({"backup", "-c", site.config, "saved.db"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Printed(r.out), "数据库已备份到: " + site.dir / "saved.db" + "\n");
  sqlite3* db = nullptr;
  // Read-only without the create flag, so a missing copy makes the open fail instead of producing
  // an empty database.
  ASSERT_EQ(sqlite3_open_v2((site.dir / "saved.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT username FROM admins", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "admin");
  // The text from sqlite3_column_text lives only as long as the statement, so it is compared
  // before this. The statement must go before the connection, since sqlite3_close refuses while
  // one is open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);

  // Taken before the second attempt, to prove byte for byte that the refusal left the first copy
  // alone.
  auto saved = util::ReadFile(site.dir / "saved.db").value();
  auto again = site.Run({"backup", "-c", site.config, "saved.db"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("msg=备份失败 err=\"目标文件已存在: " + site.dir / "saved.db" + "\""),
            std::string::npos)
      << again.out;
  EXPECT_EQ(util::ReadFile(site.dir / "saved.db").value(), saved);

  auto missing = site.Run({"backup", "-c", site.config});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("err=\"用法: tollgard-web backup -c FILE OUT.db\""), std::string::npos)
      << missing.out;
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(Check, ReportsEachFindingAndFailsOnErrors) {
  struct Case {
    std::string name;
    std::string extra;       // appended to the installation's configuration
    std::string after_init;  // replaces the configuration after init, when set
    int status;
    std::vector<std::string> expected;  // lines that must be printed
  };
  // Warnings leave the status at 0, while a single error makes it 1. In "bad values", 70000
  // exceeds 65535, a lifetime of 0 is not positive and the restart mode lacks its command, which
  // adds up to the 3 errors in the summary.
  const Case cases[] = {
      {"healthy",
       "",
       "",
       0,
       {"[正常] 配置项取值有效", "[正常] frps: " FRPS_STANDIN_BIN,
        "[正常] frps 配置文件与当前配置一致: ", "检查通过"}},
      {"unknown key and missing frps",
       "adminn_port = 1\n",
       "frps_bin = \"no-such-frps\"\n",
       0,
       {"[警告] 未知配置项: adminn_port",
        "[警告] 未找到 frps，保存设置时跳过配置校验: 未找到可执行文件 \"no-such-frps\": exec: "
        "\"no-such-frps\": "
        "executable file not found in $PATH"}},
      {"stale frps file", "", "plugin_port = 1\n", 0, {"[警告] frps 配置文件已过期（Plugin 地址 127.0.0.1:"}},
      {"bad values",
       "",
       "admin_port = 70000\nsession_ttl_hours = 0\nfrps_restart_mode = \"command\"\n",
       1,
       {"[错误] admin_port 超出范围 0–65535: 70000", "[错误] session_ttl_hours 须为正数: 0",
        "[错误] frps_restart_mode=command 但未配置 frps_restart_command", "发现 3 个错误"}},
      {"data directory is a file",
       "",
       "data_dir = \"blocked/data\"\n",
       1,
       {"[错误] data_dir 不可写: " /* path follows */}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation site(c.extra);
    // The edit comes after init on purpose: the frps file was then written from the old values, so
    // a changed plugin_port makes it stale.
    if (!c.after_init.empty()) {
      std::string text = util::ReadFile(site.config).value();
      ASSERT_TRUE(util::WriteFile(site.config, SetKeys(text, c.after_init), 0600));
    }
    // With a regular file in the place of a parent, "blocked/data" cannot be created even by root,
    // whom permission bits would not stop. It is made before the first listing so that it does not
    // count as a change.
    ASSERT_TRUE(util::WriteFile(site.dir / "blocked", "a file, not a directory", 0600));
    // Directory iteration has no fixed order, so the entries are sorted to make two listings
    // comparable. Anything but a regular file counts as size 0.
    auto listing = [&] {
      std::vector<std::string> entries;
      for (const auto& e : std::filesystem::recursive_directory_iterator(site.dir.path())) {
        entries.push_back(e.path().string() + " " + std::to_string(e.is_regular_file() ? e.file_size() : 0));
      }
      std::sort(entries.begin(), entries.end());
      return entries;
    };
    auto before = listing();
    auto r = site.Run({"check", "-c", site.config});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(r.out.starts_with("配置文件: " + site.config + "\n")) << r.out;
    for (const std::string& line : c.expected) {
      // The leading newline ties the text to the start of a line. The end stays open, so a case
      // can leave out the paths and ports that vary from run to run.
      EXPECT_NE(r.out.find("\n" + line), std::string::npos) << line << "\n" << r.out;
    }
    EXPECT_EQ(listing(), before);  // checking writes nothing
  }
}

}  // namespace
}  // namespace tollgard
