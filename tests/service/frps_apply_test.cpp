#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "fixtures/scoped_env.h"
#include "service/frps_fixture.h"
#include "service/frps_restart.h"
#include "support/full_disk.h"
#include "support/scoped_umask.h"

namespace tollgard::service {
namespace {

using tollgard::testing::FullDisk;
using tollgard::testing::ScopedEnv;

const std::string kRendered = "bindPort = 7000\n";

class FrpsApplyTest : public FrpsServiceTest {
 protected:
  // Reads cfg on each call, so a test that changes FrpsConfigPath also moves the .tmp, .bak and
  // .lock names built from it.
  std::string live() { return cfg.FrpsConfigPath; }
  bool exists(const std::string& path) { return std::filesystem::exists(path); }
  std::string standinLog() { return dir / "standin.log"; }

  // A fake systemctl first on PATH that records its arguments and runs `stop`
  // or `start` as shell code; by default "stop" fails like a stopped service
  // does and "start" succeeds.
  std::unique_ptr<ScopedEnv> FakeSystemctl(
      const std::string& start = "exit 0",
      const std::string& stop = "echo 'Unit frps.service not loaded.'; exit 5") {
    std::filesystem::create_directories(dir / "bin");
    // The arguments are logged before the case runs, so a call that fails or hangs is still
    // recorded. Appending keeps the calls in order across several applications.
    std::string script = "#!/bin/sh\necho \"$@\" >> '" + (dir / "systemctl.log") +
                         "'\n"
                         "case \"$1\" in\n"
                         "  stop) " +
                         stop +
                         " ;;\n"
                         "  start) " +
                         start +
                         " ;;\n"
                         "esac\n";
    // Without the execute bit the search along PATH would pass over the script.
    EXPECT_TRUE(util::WriteFile(dir / "bin/systemctl", script, 0755));
    const char* path = std::getenv("PATH");
    // The old PATH stays behind the fake directory because the script itself needs commands such
    // as sleep. The caller must hold the returned object for as long as the fake is wanted.
    return std::make_unique<ScopedEnv>("PATH", (dir / "bin") + ":" + (path != nullptr ? path : ""));
  }
  // A missing log reads as an empty string, which is how a test sees that systemctl was not
  // called.
  std::string systemctlCalls() { return util::ReadFile(dir / "systemctl.log").value_or(""); }

  // The names in the data directory that end in ".tmp".
  std::vector<std::string> temporaries() {
    std::vector<std::string> found;
    // The iterator throws if the data directory does not exist. For a name like frps.toml.bak.tmp
    // the extension is .tmp, so the temporary of the backup is found as well as that of the live
    // file.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "data")) {
      if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename());
    }
    return found;
  }
};

TEST_F(FrpsApplyTest, VerifiesInstallsAndKeepsABackup) {
  ScopedEnv log("FRPS_STANDIN_LOG", standinLog());
  ASSERT_TRUE(util::MakeDirs(dir / "data"));
  // The old file is 0644 while 0600 is expected at the end, so the mode cannot have been carried
  // over from the file being replaced.
  ASSERT_TRUE(util::WriteFile(live(), "old = 1\n", 0644));

  auto applied = svc->ApplyFrpsTOML(kRendered);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(ReadText(live()), kRendered);
  EXPECT_EQ(ReadText(live() + ".bak"), "old = 1\n");
  EXPECT_FALSE(exists(live() + ".tmp"));
  // The exact match shows a single verification, run on the temporary before it became the live
  // file.
  EXPECT_EQ(ReadText(standinLog()), "verify -c " + live() + ".tmp\n");
  struct stat st {};
  ASSERT_EQ(::stat(live().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FrpsApplyTest, FirstApplicationCreatesTheDirectoryAndNoBackup) {
  // Neither directory level exists yet, and with no earlier live file there is nothing to back up.
  cfg.FrpsConfigPath = dir / "fresh/nested/frps.toml";
  auto applied = svc->ApplyFrpsTOML(kRendered);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(ReadText(live()), kRendered);
  EXPECT_FALSE(exists(live() + ".bak"));
}

TEST_F(FrpsApplyTest, RefusedFileIsNotInstalled) {
  ASSERT_TRUE(util::MakeDirs(dir / "data"));
  ASSERT_TRUE(util::WriteFile(live(), "old = 1\n", 0600));
  {
    // This refusal is forced through the environment and ends with the block, so the second text
    // below is judged by its own content.
    ScopedEnv refuse("FRPS_STANDIN_REFUSE", "proxy port out of range");
    auto applied = svc->ApplyFrpsTOML(kRendered);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message(), "frps 配置校验失败: exit status 1, 输出: proxy port out of range");
  }
  EXPECT_EQ(ReadText(live()), "old = 1\n");
  EXPECT_FALSE(exists(live() + ".tmp"));

  auto broken = svc->ApplyFrpsTOML("force = maybe\n");
  ASSERT_FALSE(broken);
  // The value maybe starts at column 9 of "force = maybe", after five letters, a space, the equals
  // sign and another space. Just the prefix is compared, which leaves the parser's own wording
  // open.
  EXPECT_TRUE(broken.error().message().starts_with(
      "frps 配置校验失败: exit status 1, 输出: toml: line 1, column 9: "))
      << broken.error().message();
  EXPECT_EQ(ReadText(live()), "old = 1\n");
}

TEST_F(FrpsApplyTest, MissingFrpsSkipsVerificationWithAWarning) {
  cfg.FrpsBin = "no-such-frps-anywhere";
  ::testing::internal::CaptureStdout();
  // The text is not valid TOML, so finding it installed proves that no check took place.
  auto applied = svc->ApplyFrpsTOML("not toml at all");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_NE(out.find(R"(level=WARN msg="未找到 frps，跳过配置校验" bin=no-such-frps-anywhere)"),
            std::string::npos)
      << out;
  EXPECT_EQ(ReadText(live()), "not toml at all");
}

TEST_F(FrpsApplyTest, FrpsBesideThisExecutableIsFound) {
  // The stand-in is built next to the test binary, and that directory is not on PATH.
  cfg.FrpsBin = std::filesystem::path(FRPS_STANDIN_BIN).filename();
  ScopedEnv log("FRPS_STANDIN_LOG", standinLog());
  // The forced refusal is the proof that the binary was found: a missing frps would give a warning
  // and a successful application.
  ScopedEnv refuse("FRPS_STANDIN_REFUSE", "refused beside");
  auto applied = svc->ApplyFrpsTOML(kRendered);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "frps 配置校验失败: exit status 1, 输出: refused beside");
}

TEST_F(FrpsApplyTest, RestartModes) {
  auto systemctl = FakeSystemctl();
  struct Case {
    std::string mode;
    std::string command;
    std::string error;  // empty: success
  };
  // Letter case is ignored but spaces are not trimmed: "Restart " and " none" are unknown modes,
  // and the message repeats them as given, hence the two spaces before none.
  const Case cases[] = {
      {"none", "", ""},
      {"None", "", ""},
      {"NONE", "", ""},
      {"command", "", "frps_restart_mode=command 但未配置 frps_restart_command"},
      {"restart", "", "未知 frps_restart_mode: restart"},
      {"Restart ", "", "未知 frps_restart_mode: Restart "},
      {" none", "", "未知 frps_restart_mode:  none"},
  };
  int round = 0;
  for (const Case& c : cases) {
    cfg.FrpsRestart = c.mode;
    cfg.FrpsCmd = c.command;
    // Each round writes another port, 7001 up to 7007, so text left by an earlier round cannot
    // pass for this one.
    std::string text = "bindPort = " + std::to_string(7000 + ++round) + "\n";
    auto applied = svc->ApplyFrpsTOML(text);
    EXPECT_EQ(applied ? "" : applied.error().message(), c.error) << c.mode;
    // The mode is looked at after the file is in place.
    EXPECT_EQ(ReadText(live()), text) << c.mode;
  }
  EXPECT_EQ(systemctlCalls(), "");
}

TEST_F(FrpsApplyTest, CommandModeRunsTheShell) {
  cfg.FrpsRestart = "Command";
  // In the log $0 comes out as /bin/sh, which shows the shell that runs the command.
  cfg.FrpsCmd = "echo restarted \"$0\" >> '" + (dir / "restart.log") + "'";
  auto applied = svc->ApplyFrpsTOML(kRendered);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(ReadText(dir / "restart.log"), "restarted /bin/sh\n");

  // Writes to both streams and then fails; the message must hold the exit status and the output of
  // both, in the order written.
  cfg.FrpsCmd = "echo going; echo down >&2; exit 3";
  auto failed = svc->ApplyFrpsTOML(kRendered);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "执行重启命令失败: exit status 3, 输出: going\ndown\n");
}

TEST_F(FrpsApplyTest, AutoModeStopsThenStartsTheService) {
  auto systemctl = FakeSystemctl();
  // An empty mode means auto. The default fake fails every stop with status 5, so success here
  // shows that a failed stop does not keep start from running.
  for (std::string mode : {"auto", "", "AUTO"}) {
    cfg.FrpsRestart = mode;
    cfg.FrpsService = "frps-test";
    auto applied = svc->ApplyFrpsTOML(kRendered);
    ASSERT_TRUE(applied) << mode << ": " << applied.error().message();
  }
  // With no service name set, the unit falls back to frps.
  cfg.FrpsService = "";
  ASSERT_TRUE(svc->ApplyFrpsTOML(kRendered));
  EXPECT_EQ(systemctlCalls(),
            "stop frps-test\nstart frps-test\n"
            "stop frps-test\nstart frps-test\n"
            "stop frps-test\nstart frps-test\n"
            "stop frps\nstart frps\n");
}

TEST_F(FrpsApplyTest, AFailedStartIsReportedWithItsOutput) {
  auto systemctl = FakeSystemctl("echo 'Job for frps.service failed.' >&2; exit 1");
  cfg.FrpsRestart = "auto";
  auto applied = svc->ApplyFrpsTOML(kRendered);
  ASSERT_FALSE(applied);
  // The fake's stop fails too and prints a line, yet the message carries the output of start
  // alone.
  EXPECT_EQ(applied.error().message(),
            "重启 frps 服务失败: exit status 1, 输出: Job for frps.service failed.\n");
  // A failed restart does not roll the file back.
  EXPECT_EQ(ReadText(live()), kRendered);
}

TEST_F(FrpsApplyTest, ARestartWithoutSystemctlIsReported) {
  // The directory is not created, so the lookup of systemctl finds nothing and no process runs,
  // which leaves the output part of the message empty.
  ScopedEnv path("PATH", dir / "empty");
  FrpsTimings noPause;
  noPause.restartPause = std::chrono::milliseconds(0);
  auto failed = restartFrpsService("frps", noPause);
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      failed.error().message(),
      "重启 frps 服务失败: 未找到可执行文件 \"systemctl\": exec: \"systemctl\": executable file not found in "
      "$PATH, 输出: ");
}

TEST_F(FrpsApplyTest, AFullDiskKeepsTheLiveFileAndTheBackupWhole) {
  ASSERT_TRUE(util::MakeDirs(dir / "data"));
  // The second pass has no backup beforehand: a failed write must neither damage an existing .bak
  // nor create a new one.
  for (bool hadBackup : {true, false}) {
    ASSERT_TRUE(util::WriteFile(live(), "live = 1\n", 0600));
    (void)util::RemoveFile(live() + ".bak");
    if (hadBackup) {
      ASSERT_TRUE(util::WriteFile(live() + ".bak", "previous = 1\n", 0600));
    }
    util::Result<void> applied;
    {
      // Limited to this block so that the files written at the top of the next pass are not hit by
      // the failure.
      FullDisk full;
      applied = svc->ApplyFrpsTOML(kRendered);
    }
    ASSERT_FALSE(applied) << hadBackup;
    EXPECT_EQ(applied.error().message(), "write " + live() + ".tmp: file too large") << hadBackup;
    EXPECT_EQ(ReadText(live()), "live = 1\n") << hadBackup;
    // ReadText gives <missing> for an absent file, which tells it apart from an empty one.
    EXPECT_EQ(ReadText(live() + ".bak"), hadBackup ? "previous = 1\n" : "<missing>") << hadBackup;
    EXPECT_EQ(temporaries(), std::vector<std::string>{}) << hadBackup;
  }
}

TEST_F(FrpsApplyTest, AStaleWideTemporaryIsWrittenOwnerOnly) {
  ASSERT_TRUE(util::MakeDirs(dir / "data"));
  ASSERT_TRUE(util::WriteFile(live(), "old = 1\n", 0600));
  // Left by a crash under a wider umask.
  for (const std::string& stale : {live() + ".tmp", live() + ".bak.tmp"}) {
    ASSERT_TRUE(util::WriteFile(stale, "stale", 0644));
    // A mode given at creation is narrowed by the umask; chmod makes sure the stale files really
    // are 0644. Creating with 0600 would not tighten a file that already exists, which is the case
    // tested here.
    ASSERT_EQ(::chmod(stale.c_str(), 0644), 0);
  }
  ASSERT_TRUE(svc->ApplyFrpsTOML(kRendered));
  EXPECT_EQ(tollgard::testing::PermissionsOf(live()), 0600);
  EXPECT_EQ(tollgard::testing::PermissionsOf(live() + ".bak"), 0600);
  EXPECT_EQ(ReadText(live() + ".bak"), "old = 1\n");
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(FrpsApplyTest, ARestartCommandThatLeavesADaemonDoesNotHoldTheSave) {
  cfg.FrpsRestart = "command";
  // The background sleep inherits the shell's output, so waiting for that output to close would
  // take 60 seconds, well over the 10 allowed below.
  cfg.FrpsCmd = "echo starting; sleep 60 & echo $! > '" + (dir / "daemon.pid") + "'";
  auto began = std::chrono::steady_clock::now();
  auto applied = svc->ApplyFrpsTOML(kRendered);
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(applied) << applied.error().message();
  EXPECT_LT(took, std::chrono::seconds(10));
  pid_t daemon = std::stoi(ReadText(dir / "daemon.pid"));
  // Signal 0 delivers nothing and just tests that the process exists.
  EXPECT_EQ(::kill(daemon, 0), 0) << "the daemon was killed";
  ::kill(daemon, SIGKILL);
}

TEST_F(FrpsApplyTest, CommandsRunningPastTheLimitAreEnded) {
  svc->Timings.commandLimits.exitWithin = std::chrono::milliseconds(300);
  const std::string hold = dir / "hold";
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  ScopedEnv holdVerify("FRPS_STANDIN_HOLD", hold);
  struct Case {
    std::string name;
    std::string mode;
    std::string command;
    std::string frpsBin;
    std::string error;
    std::string calls;  // of systemctl
  };
  const Case cases[] = {
      {"restart command", "command", "echo starting; sleep 120", "", "重启 frps 超时", ""},
      {"systemctl start", "auto", "", "", "重启 frps 超时", "stop frps\nstart frps\n"},
      {"frps verify", "none", "", FRPS_STANDIN_BIN, "frps 配置校验失败: timed out after 300ms, 输出: ", ""},
  };
  for (const Case& c : cases) {
    // Start hangs while stop fails at once, so the log shows both calls. It is removed for each
    // case to keep the calls apart.
    auto systemctl = FakeSystemctl("sleep 120");
    (void)util::RemoveFile(dir / "systemctl.log");
    ASSERT_TRUE(util::WriteFile(live(), "old = 1\n", 0600));
    cfg.FrpsRestart = c.mode;
    cfg.FrpsCmd = c.command;
    // The stand-in waits on the FIFO only when it verifies.
    cfg.FrpsBin = c.frpsBin.empty() ? "no-such-frps-anywhere" : c.frpsBin;
    auto began = std::chrono::steady_clock::now();
    auto applied = svc->ApplyFrpsTOML(kRendered);
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(applied ? "" : applied.error().message(), c.error) << c.name;
    EXPECT_LT(took, std::chrono::seconds(10)) << c.name;
    EXPECT_EQ(systemctlCalls(), c.calls) << c.name;
    // A timeout in verification leaves the old file live, while a timeout in the restart comes
    // after the new one was installed.
    EXPECT_EQ(ReadText(live()), c.frpsBin.empty() ? kRendered : "old = 1\n") << c.name;
    EXPECT_EQ(temporaries(), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(FrpsApplyTest, AStopThatHangsEndsTheRestart) {
  auto systemctl = FakeSystemctl("exit 0", "sleep 120");
  svc->Timings.commandLimits.exitWithin = std::chrono::milliseconds(300);
  cfg.FrpsRestart = "auto";
  auto applied = svc->ApplyFrpsTOML(kRendered);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "重启 frps 超时");
  // Unlike a stop that fails, a stop that runs out of time ends the restart before start is
  // called.
  EXPECT_EQ(systemctlCalls(), "stop frps\n");
}

TEST_F(FrpsApplyTest, AnEmptyConfigPathIsRefused) {
  cfg.FrpsConfigPath = "";
  auto applied = svc->ApplyFrpsTOML(kRendered);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "未配置 frps_config_path");
}

TEST_F(FrpsApplyTest, AnApplicationHoldsTheLockFileUntilItEnds) {
  const std::string fifo = dir / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ScopedEnv hold("FRPS_STANDIN_HOLD", fifo);
  // Runs on its own thread because the call cannot return until this test lets go of the FIFO.
  std::thread apply([&] { EXPECT_TRUE(svc->ApplyFrpsTOML(kRendered)); });

  // Opening the FIFO for writing returns once the stand-in, mid-verification, opened it.
  int release = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(release, 0);
  // Opened without O_CREAT, so the application must have made the lock file already. A flock
  // belongs to the open file, so this separate descriptor conflicts even inside one process.
  int other = ::open((live() + ".lock").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ::close(release);
  apply.join();

  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  EXPECT_EQ(ReadText(live()), kRendered);
}

}  // namespace
}  // namespace tollgard::service
