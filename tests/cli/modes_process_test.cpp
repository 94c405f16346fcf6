// The modes init, gen-frps-config and run, as a user starts them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "cli/running_server.h"
#include "fixtures/scoped_env.h"
#include "support/free_port.h"
#include "support/http_test_client.h"
#include "support/process.h"
#include "support/scoped_umask.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard {
namespace {

using testing::FreePort;
using testing::RunningServer;
using testing::RunProcess;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WaitAnswering;
using testing::WaitHealthy;

// The printed lines, without the log records that share standard output.
std::vector<std::string> PrintedLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  // getline drops the newline and gives no empty last line for a final one, so callers can count
  // and compare bare lines. A printed line that itself began with time= would be lost here.
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("time=")) lines.push_back(line);
  }
  return lines;
}

// Each call picks new free ports, so calling it again describes a different setup. The text in
// extra follows the fixed keys and must not repeat one of them, since TOML does not allow a key to
// be defined twice.
std::string WriteConfig(const TempDir& dir, const std::string& extra = "") {
  std::string path = dir / "tollgard-web.toml";
  std::string text =
      "data_dir = \"data\"\nadmin_addr = \"127.0.0.1\"\nadmin_port = " + std::to_string(FreePort()) +
      "\nplugin_port = " + std::to_string(FreePort()) + "\nfrps_bin = \"" + FRPS_STANDIN_BIN +
      "\"\nfrps_restart_mode = \"auto\"\n" + extra;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
  // compile in a function that returns a string.
  EXPECT_TRUE(util::WriteFile(path, text, 0600));
  return path;
}

// Neither conf nor the file exists beforehand, and the path is relative: init has to create the
// directory, write the defaults into the file and then install from them.
TEST(ModeInit, FreshInstallationWithDefaultsWritesEverythingBesideTheFile) {
  TempDir dir;
  auto r = RunProcess({TOLLGARD_BIN, "init", "-c", "conf/new.toml"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  auto lines = PrintedLines(r.out);
  // Fatal, because the lines are indexed below and a shorter output would be read past its end.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  // The password differs between runs, so only its form is checked: tollgard_0a1b2c3d4e5f would
  // match, with exactly twelve lower-case hex digits.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("管理员已创建: admin / tollgard_[0-9a-f]{12}")))
      << lines[0];
  EXPECT_EQ(lines[1], "请登录后台后立即修改密码。");
  // The / of TempDir binds tighter than +, so the path is joined first and then appended to the
  // text. The printed path is the full one although -c was relative.
  EXPECT_EQ(lines[2], "frps 配置已生成: " + dir / "conf/data/frps.toml");
  EXPECT_EQ(lines[3], "管理后台: http://0.0.0.0:7001");
  EXPECT_EQ(lines[4], "下一步: 启动 tollgard-web，然后启动 frps。");
  // frps is not installed here: the file is written without verification.
  EXPECT_NE(r.out.find("level=WARN msg=\"未找到 frps，跳过配置校验\" bin=frps"), std::string::npos) << r.out;

  std::string config = util::ReadFile(dir / "conf/new.toml").value();
  EXPECT_TRUE(config.starts_with("data_dir = \"./data\"\nadmin_addr = \"0.0.0.0\"\n")) << config;
  struct stat st {};
  ASSERT_EQ(stat((dir / "conf/new.toml").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode carries beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file keeps the defaults' relative paths; they mean "beside the file".
  EXPECT_NE(config.find("\nlog_file = \"./data/tollgard-web.log\"\n"), std::string::npos) << config;
  EXPECT_TRUE(std::filesystem::exists(dir / "conf/data/tollgard.db"));
  EXPECT_TRUE(std::filesystem::exists(dir / "conf/data/frps.toml"));
  EXPECT_TRUE(std::filesystem::exists(dir / "conf/data/tollgard-web.log"));
  // A data directory here would mean that ./data was taken from the working directory and not from
  // the file's own.
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

// Three directories keep the cases apart: init runs in first, the server in second, and the
// configuration lives in site. Only site may receive data, whichever directory a process starts
// in.
TEST(ModeInit, ALaterRunFromAnotherDirectoryFindsTheInstallation) {
  TempDir dir;
  std::filesystem::create_directories(dir / "first");
  std::filesystem::create_directories(dir / "second");
  const std::string config = dir / "site/tollgard-web.toml";
  auto init = RunProcess({TOLLGARD_BIN, "init", "-c", config, "-admin-password", "s3cret-pw"}, dir / "first");
  ASSERT_EQ(init.status, 0) << init.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "first/data"));
  EXPECT_TRUE(std::filesystem::exists(dir / "site/data/tollgard.db"));

  // Loopback and free ports instead of the defaults; everything else as written.
  int admin = FreePort();
  std::string text = util::ReadFile(config).value();
  // Each pair replaces the first occurrence only. The check comes before the replacement because
  // replace throws on npos; it also names the default that init no longer writes in this form.
  for (auto [from, to] : {std::pair<std::string, std::string>{"\"0.0.0.0\"", "\"127.0.0.1\""},
                          {"7001", std::to_string(admin)},
                          {"7100", std::to_string(FreePort())},
                          {"frps_dashboard_url = \"\"", "frps_dashboard_url = \"http://127.0.0.1:1\""}}) {
    ASSERT_NE(text.find(from), std::string::npos) << from;
    text.replace(text.find(from), from.size(), to);
  }
  ASSERT_TRUE(util::WriteFile(config, text, 0600));

  RunningServer server(config, dir / "second", dir / "out.txt");
  ASSERT_TRUE(WaitHealthy(admin)) << util::ReadFile(dir / "out.txt").value_or("");
  // Signing in with the password given to init shows that the server opened the database init
  // made, and not a new one elsewhere.
  auto login = tollgard::testing::Fetch(admin, "POST", "/api/admin/login",
                                        R"({"username":"admin","password":"s3cret-pw"})");
  EXPECT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "second/data"));
}

// The entries under `root`, itself included, that group or others may use.
std::vector<std::string> OpenToOthers(const std::filesystem::path& root) {
  std::vector<std::string> found;
  auto check = [&](const std::filesystem::path& p) {
    int mode = testing::PermissionsOf(p);
    char octal[16];
    std::snprintf(octal, sizeof octal, " %o", mode);
    // For a directory data with mode 0755, 0755 & 077 is 055, so "data 755" is reported; 0600
    // leaves 0 and is passed over. Taking the path relative to the parent of root gives root its
    // own name in place of a dot.
    if (mode & 077) found.push_back(p.lexically_relative(root.parent_path()).string() + octal);
  };
  // The recursive iterator visits what is below root but not root itself, so root needs its own
  // call.
  check(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) check(entry.path());
  return found;
}

TEST(ModeInit, NothingOfTheInstallationIsOpenToOthers) {
  // Child processes inherit the umask. Under 022 a file asked for with 0666 becomes 0644, so the
  // narrow modes expected below must come from the program itself and not from the environment of
  // the test.
  testing::ScopedUmask wide(022);
  TempDir dir;
  int admin = FreePort();
  std::string config = dir / "tollgard-web.toml";
  ASSERT_TRUE(util::WriteFile(config,
                              "admin_addr = \"127.0.0.1\"\nadmin_port = " + std::to_string(admin) +
                                  "\nplugin_port = " + std::to_string(FreePort()) + "\nfrps_bin = \"" +
                                  FRPS_STANDIN_BIN + "\"\nfrps_dashboard_url = \"http://127.0.0.1:1\"\n",
                              0600));
  // Left wide by an earlier version.
  std::filesystem::create_directories(dir / "data");
  // Set by chmod so that the starting mode is exactly this one, whatever umask was in force when
  // the directory was made.
  ASSERT_EQ(::chmod((dir / "data").c_str(), 0755), 0);
  ASSERT_TRUE(util::WriteFile(dir / "data/tollgard-web.log", "earlier\n", 0644));
  ASSERT_EQ(::chmod((dir / "data/tollgard-web.log").c_str(), 0644), 0);

  // The first init finds the wide directory and log, the second replaces the frps.toml of the
  // first. The listing after both therefore covers entries that had to be narrowed as well as
  // newly created ones.
  ASSERT_EQ(RunProcess({TOLLGARD_BIN, "init", "-c", config}, dir.path()).status, 0);
  ASSERT_EQ(RunProcess({TOLLGARD_BIN, "init", "-c", config}, dir.path()).status, 0);  // makes the backup
  EXPECT_TRUE(std::filesystem::exists(dir / "data/frps.toml.bak"));
  EXPECT_EQ(OpenToOthers(dir / "data"), std::vector<std::string>{});

  // While serving, with the database's journal files in place.
  RunningServer server(config, dir.path(), dir / "out.txt");
  ASSERT_TRUE(WaitHealthy(admin)) << util::ReadFile(dir / "out.txt").value_or("");
  // SQLite normally removes the -wal file when the last connection closes, so its mode can be
  // checked only while the server is up. This line also makes sure that the listing below really
  // includes it.
  EXPECT_TRUE(std::filesystem::exists(dir / "data/tollgard.db-wal"));
  EXPECT_EQ(OpenToOthers(dir / "data"), std::vector<std::string>{});
  // And whatever else the process creates.
  std::string status = util::ReadFile("/proc/" + std::to_string(server.pid()) + "/status").value_or("");
  // The listing covers only files that exist by now; the umask covers later ones, as 0666 under
  // 0077 becomes 0600. It has to be read before Stop, because the /proc entry goes away with the
  // process.
  EXPECT_NE(status.find("\nUmask:\t0077\n"), std::string::npos) << status;
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(ModeInit, VerifiesWithFrpsAndASecondInitCreatesNothing) {
  TempDir dir;
  std::string config = WriteConfig(dir);
  // The variable is inherited from the test by tollgard-web and from there by the program frps_bin
  // names, so it must stay set while init runs.
  ScopedEnv log("FRPS_STANDIN_LOG", dir / "verify.log");
  auto first =
      RunProcess({TOLLGARD_BIN, "init", "-c", config, "-admin-user", "root", "-admin-password", "s3cret-pw"},
                 dir.path());
  ASSERT_EQ(first.status, 0) << first.out;
  auto lines = PrintedLines(first.out);
  // One line fewer than with a generated password: the reminder to change the password is not
  // printed for one the user chose.
  ASSERT_EQ(lines.size(), 4u) << first.out;
  EXPECT_EQ(lines[0], "管理员已创建: root（使用指定的密码）");
  EXPECT_EQ(lines[1], "frps 配置已生成: " + dir / "data/frps.toml");
  EXPECT_EQ(first.out.find("s3cret-pw"), std::string::npos);
  std::string verified = util::ReadFile(dir / "verify.log").value();
  // The check runs on the .tmp file, before anything is put under the final name, so a refused
  // configuration cannot replace a working one.
  EXPECT_NE(verified.find("verify -c " + dir / "data/frps.toml.tmp"), std::string::npos) << verified;
  std::string config_text = util::ReadFile(config).value();

  // Init never restarts frps, whatever the restart mode says.
  EXPECT_EQ(first.out.find("systemctl"), std::string::npos);

  // Removed so that finding it again at the end proves the second init wrote it, and that it was
  // not simply left from the first.
  std::filesystem::remove(dir / "data/frps.toml");
  auto second = RunProcess({TOLLGARD_BIN, "init", "-c", config, "-admin-password", "other"}, dir.path());
  ASSERT_EQ(second.status, 0) << second.out;
  lines = PrintedLines(second.out);
  // The line about a created administrator is gone, so the frps line moves up to the first place,
  // even though a password was given again.
  ASSERT_EQ(lines.size(), 3u) << second.out;
  EXPECT_TRUE(lines[0].starts_with("frps 配置已生成: "));
  EXPECT_EQ(util::ReadFile(config).value(), config_text);
  EXPECT_TRUE(std::filesystem::exists(dir / "data/frps.toml"));
}

// The counterpart to the successful check: the refusal ends init with status 1, and since only the
// temporary file was offered to frps, no frps.toml appears under the final name.
TEST(ModeInit, RefusedByFrpsEndsWithTheError) {
  TempDir dir;
  std::string config = WriteConfig(dir);
  ScopedEnv refuse("FRPS_STANDIN_REFUSE", "bad port");
  auto r = RunProcess({TOLLGARD_BIN, "init", "-c", config}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("level=ERROR msg=初始化失败 err=\"frps 配置校验失败: "), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "data/frps.toml"));
}

TEST(ModeGenFrpsConfig, PrintsExactlyTheRenderedFile) {
  TempDir dir;
  std::string config = WriteConfig(dir, "log_file = \"\"\n");
  ASSERT_EQ(RunProcess({TOLLGARD_BIN, "init", "-c", config}, dir.path()).status, 0);
  auto r = RunProcess({TOLLGARD_BIN, "gen-frps-config", "-c", config}, dir.path());
  EXPECT_EQ(r.status, 0);
  // The raw output is compared, not PrintedLines, so a single log record on standard output would
  // fail this. That keeps the output usable when redirected into a file.
  EXPECT_EQ(r.out, util::ReadFile(dir / "data/frps.toml").value());
  // Guards against two equal but useless texts, such as both being empty.
  EXPECT_NE(r.out.find("\nbindAddr = "), std::string::npos);
}

// No init comes first: run has to set up what it needs by itself from a configuration that names
// neither a data directory nor frps_bin.
TEST(ModeRun, ServesUntilSigterm) {
  TempDir dir;
  int admin = FreePort(), plugin = FreePort();
  std::string config = dir / "c.toml";
  ASSERT_TRUE(util::WriteFile(config,
                              "admin_addr = \"127.0.0.1\"\nadmin_port = " + std::to_string(admin) +
                                  "\nplugin_port = " + std::to_string(plugin) +
                                  "\nfrps_dashboard_url = \"http://127.0.0.1:1\"\n",
                              0600));
  RunningServer server(config, dir.path().string(), dir / "out.txt");
  ASSERT_TRUE(WaitHealthy(admin)) << util::ReadFile(dir / "out.txt").value_or("");
  // The plug-in callback listens on a port of its own, so a healthy admin port does not yet say
  // that this one answers.
  ASSERT_TRUE(WaitAnswering(plugin));
  EXPECT_EQ(tollgard::testing::Fetch(plugin, "POST", "/plugin", "{}").status, 200);
  // Zero means that the process handled the signal and exited by itself; one ended by the signal
  // would give -1. The output is read only afterwards, when the server has finished writing it.
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  std::string out = util::ReadFile(dir / "out.txt").value();
  // In these records a value with a space is quoted and one without is not, so the expected texts
  // differ in form. The data directory is printed as a full path beside the configuration file.
  EXPECT_NE(out.find("msg=\"tollgard-web 启动\" version=\"0.1.0 (unknown, 2026-12-02T13:11:31Z)\" data_dir=" +
                     dir / "data"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("msg=管理后台已启动 addr=127.0.0.1:" + std::to_string(admin) +
                     " url=http://127.0.0.1:" + std::to_string(admin)),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("msg=\"frps Plugin 回调已启动\" addr=127.0.0.1:" + std::to_string(plugin)),
            std::string::npos)
      << out;
}

// Both problems are worth a warning but must not keep the server from starting, so it has to
// become healthy before the log is examined.
TEST(ModeRun, WarnsOfUnknownKeysAndOfAnFrpsFileThatPointsElsewhere) {
  TempDir dir;
  std::string config = WriteConfig(dir, "log_file = \"\"\nfrps_dashboard_url = \"http://127.0.0.1:1\"\n");
  ASSERT_EQ(RunProcess({TOLLGARD_BIN, "init", "-c", config}, dir.path()).status, 0);
  std::string installed = util::ReadFile(dir / "data/frps.toml").value();
  std::smatch addr;
  // Group 1 is the host and port that init wrote for the plug-in, expected below as installed=.
  // The match holds iterators into installed, so that string must stay alive and unchanged until
  // addr[1] is read.
  ASSERT_TRUE(std::regex_search(installed, addr, std::regex("\naddr = \"(127\\.0\\.0\\.1:[0-9]+)\"\n")))
      << installed;

  // The plug-in listener moves and a key is misspelt; frps's file stays as init wrote it.
  int admin = FreePort(), plugin = FreePort();
  // Written to the same path with the same data_dir, so that run finds the frps.toml of the
  // earlier init while plugin_port has moved on.
  ASSERT_TRUE(util::WriteFile(config,
                              "data_dir = \"data\"\nadmin_addr = \"127.0.0.1\"\nadmin_port = " +
                                  std::to_string(admin) + "\nplugin_port = " + std::to_string(plugin) +
                                  "\nadminn_port = 7001\nlog_file = \"\"\n"
                                  "frps_dashboard_url = \"http://127.0.0.1:1\"\n",
                              0600));
  RunningServer server(config, dir.path().string(), dir / "out.txt");
  ASSERT_TRUE(WaitHealthy(admin)) << util::ReadFile(dir / "out.txt").value_or("");
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  std::string out = util::ReadFile(dir / "out.txt").value();
  EXPECT_NE(out.find("level=WARN msg=\"未知配置项: adminn_port\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("level=WARN msg=\"frps 配置文件的 Plugin "
                     "地址与当前配置不一致，请在“服务端设置”重新保存并应用\" path=" +
                     dir / "data/frps.toml" + " installed=" + addr[1].str() +
                     " configured=127.0.0.1:" + std::to_string(plugin) + "\n"),
            std::string::npos)
      << out;
}

TEST(ModeRun, AdminPortTakenFailsWithStatusOne) {
  TempDir dir;
  int admin = FreePort();
  // Both configurations share the admin port but get different plug-in ports, so the admin
  // listener is the one that collides and the error can be matched exactly.
  auto config_with_plugin_port = [&](const std::string& name, int plugin) {
    std::string path = dir / name;
    EXPECT_TRUE(util::WriteFile(path,
                                "admin_addr = \"127.0.0.1\"\nadmin_port = " + std::to_string(admin) +
                                    "\nplugin_port = " + std::to_string(plugin) +
                                    "\nfrps_dashboard_url = \"http://127.0.0.1:1\"\n",
                                0600));
    return path;
  };
  RunningServer first(config_with_plugin_port("first.toml", FreePort()), dir.path().string(),
                      dir / "first.txt");
  // The first server must hold the port before the second starts; otherwise the second could bind
  // it first and go on serving, and RunProcess would wait for it.
  ASSERT_TRUE(WaitHealthy(admin));
  auto second =
      RunProcess({TOLLGARD_BIN, "run", "-c", config_with_plugin_port("second.toml", FreePort())}, dir.path());
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.out.find("level=ERROR msg=运行失败 err=\"管理服务启动失败: listen tcp 127.0.0.1:" +
                            std::to_string(admin) + ": bind: address already in use\""),
            std::string::npos)
      << second.out;
  // The first server must have survived the failed start beside it, and SIGINT has to end it as
  // cleanly as SIGTERM does in the other tests.
  EXPECT_EQ(first.Stop(SIGINT), 0);
}

}  // namespace
}  // namespace tollgard
