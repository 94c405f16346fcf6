// The server as systemd runs it: notifications on $NOTIFY_SOCKET and log
// lines for journald when $JOURNAL_STREAM names its standard output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "cli/running_server.h"
#include "fixtures/scoped_env.h"
#include "support/free_port.h"
#include "support/notify_socket.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard {
namespace {

using testing::FreePort;
using testing::NotifySocket;
using testing::RunningServer;
using testing::ScopedEnv;
using testing::TempDir;

// The order of the setup matters. The socket exists before the server starts, so no early
// notification is lost, and the variables are set before the fork, since the child takes its
// environment from this process.
TEST(UnderSystemd, ReadyWatchdogStoppingAndJournalLines) {
  TempDir dir;
  int admin = FreePort(), plugin = FreePort();
  std::string config = dir / "c.toml";
  ASSERT_TRUE(util::WriteFile(config,
                              "admin_addr = \"127.0.0.1\"\nadmin_port = " + std::to_string(admin) +
                                  "\nplugin_port = " + std::to_string(plugin) +
                                  "\nlog_file = \"\"\nfrps_dashboard_url = \"http://127.0.0.1:1\"\n",
                              0600));
  std::string out = dir / "out.txt";
  // Created in advance so that its device and inode are known before the server starts. The child
  // opens it for appending and so keeps the same inode.
  ASSERT_TRUE(util::WriteFile(out, "", 0600));
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);

  // A leading "@" stands for a socket in Linux's abstract namespace, which leaves no file behind.
  // The process id keeps parallel runs apart.
  const std::string name = "@tollgard-systemd-test-" + std::to_string(::getpid());
  NotifySocket notify(name);
  ScopedEnv socket("NOTIFY_SOCKET", name);
  ScopedEnv watchdog("WATCHDOG_USEC", "200000");  // a ping every 100 ms
  // The form is "device:inode" in decimal: device 2049 and inode 131 would give "2049:131".
  ScopedEnv journal("JOURNAL_STREAM", std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  RunningServer server(config, dir.path(), out);

  auto until_ready = notify.ReceiveUntil("READY=1");
  // Compared whole, so the state and the status text must arrive in one message.
  ASSERT_EQ(until_ready.back(), "READY=1\nSTATUS=管理后台 127.0.0.1:" + std::to_string(admin) +
                                    "，Plugin 127.0.0.1:" + std::to_string(plugin))
      << util::ReadFile(out).value_or("");
  // Both listeners accept by the time READY=1 is sent.
  EXPECT_EQ(testing::Fetch(admin, "GET", "/healthz").status, 200);
  EXPECT_EQ(testing::Fetch(plugin, "POST", "/plugin", "{}").status, 200);
  // The pings keep coming while the loop runs.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(notify.ReceiveUntil("WATCHDOG=1").back(), "WATCHDOG=1");

  ::kill(server.pid(), SIGTERM);
  EXPECT_EQ(notify.ReceiveUntil("STOPPING=1").back(), "STOPPING=1\nSTATUS=正在停止");
  // The signal was sent separately because Stop blocks until the process ends, and the stopping
  // message is to be read first. With 0 it only collects the exit status.
  EXPECT_EQ(server.Stop(0), 0);

  // Read after the exit, so the shutdown's log lines are covered too.
  std::string log = util::ReadFile(out).value();
  EXPECT_NE(log.find("<6>level=INFO msg=管理后台已启动 addr=127.0.0.1:" + std::to_string(admin) + " "),
            std::string::npos)
      << log;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // These prefixes are the syslog priorities for information, warning and error. Each line needs
    // one, and carries no time of its own because the journal records it.
    EXPECT_TRUE(line.starts_with("<6>") || line.starts_with("<4>") || line.starts_with("<3>")) << line;
    EXPECT_EQ(line.find("time="), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tollgard
