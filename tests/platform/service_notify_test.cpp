// The notify protocol against a real datagram socket, and the environment of
// the programs the server starts.
#include "platform/service_notify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "fixtures/scoped_env.h"
#include "platform/process.h"
#include "support/notify_socket.h"
#include "support/temp_dir.h"

namespace tollgard::platform {
namespace {

using testing::ScopedEnv;

using testing::NotifySocket;

// Checks the notify client end to end: a notifier made from a socket name sends to a test socket
// of the same name, and each text must arrive whole, as its own datagram. Names that cannot be
// used leave the notifier inactive, and Send then answers false. The watchdog interval comes from
// environment variables, so its test sets them anew for each case. The last test sets the same
// variables and runs a program to see which of them reach it.
TEST(ServiceNotifier, SendsOneDatagramToAPathOrAnAbstractName) {
  testing::TempDir dir;
  for (std::string name : {dir / "notify", "@tollgard-notify-test-" + std::to_string(::getpid())}) {
    NotifySocket socket(name);
    ServiceNotifier notifier(name);
    ASSERT_TRUE(notifier.Active());
    EXPECT_TRUE(notifier.Send("READY=1\nSTATUS=管理后台 127.0.0.1:7001"));
    EXPECT_EQ(socket.Receive(), "READY=1\nSTATUS=管理后台 127.0.0.1:7001") << name;
    EXPECT_TRUE(notifier.Send("WATCHDOG=1"));
    EXPECT_EQ(socket.Receive(), "WATCHDOG=1") << name;
  }
}

TEST(ServiceNotifier, WithoutAUsableSocketNothingIsSent) {
  testing::TempDir dir;
  // The 200 slashes form an absolute path, so it is the length that rules them out: a Unix socket
  // address has room for only about a hundred bytes.
  for (std::string name : {std::string(""), std::string("relative/notify"), std::string("vsock:2:1234"),
                           std::string(200, '/')}) {
    ServiceNotifier notifier(name);
    EXPECT_FALSE(notifier.Active()) << name;
    EXPECT_FALSE(notifier.Send("READY=1")) << name;
  }
  // Named, but nobody listens there.
  EXPECT_FALSE(ServiceNotifier(dir / "gone").Send("READY=1"));
}

TEST(WatchdogPingInterval, HalfThePeriodForThisProcessOnly) {
  const std::string self = std::to_string(::getpid());
  struct Case {
    const char* usec;  // nullptr: unset
    std::string pid;   // "": unset
    std::optional<std::chrono::microseconds> want;
  };
  // 30000000 microseconds halve to 15000000. Process id 1 is not this test, so the same period
  // gives no interval, and "12x" is refused as a whole instead of being read as 12.
  const Case cases[] = {
      {"30000000", "", std::chrono::microseconds(15000000)},
      {"30000000", self, std::chrono::microseconds(15000000)},
      {"30000000", "1", std::nullopt},
      {nullptr, "", std::nullopt},
      {"0", "", std::nullopt},
      {"-5", "", std::nullopt},
      {"12x", "", std::nullopt},
  };
  for (const Case& c : cases) {
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
    if (c.usec != nullptr) ::setenv("WATCHDOG_USEC", c.usec, 1);
    if (!c.pid.empty()) ::setenv("WATCHDOG_PID", c.pid.c_str(), 1);
    EXPECT_EQ(WatchdogPingInterval(), c.want) << (c.usec ? c.usec : "unset") << " " << c.pid;
  }
  ::unsetenv("WATCHDOG_USEC");
  ::unsetenv("WATCHDOG_PID");
}

TEST(RunCombined, AStartedProgramDoesNotInheritTheNotifyVariables) {
  ScopedEnv socket("NOTIFY_SOCKET", "@tollgard-notify");
  ScopedEnv usec("WATCHDOG_USEC", "30000000");
  ScopedEnv pid("WATCHDOG_PID", std::to_string(::getpid()));
  ScopedEnv kept("TOLLGARD_KEPT", "yes");
  RunOutput ran = RunCombined("env", {});
  ASSERT_TRUE(ran.status) << ran.status.error().message();
  // `env` prints the environment it was given. Finding this variable proves that inheritance works
  // at all; without it, the checks below would also pass on empty output.
  EXPECT_NE(ran.output.find("TOLLGARD_KEPT=yes\n"), std::string::npos) << ran.output;
  for (const char* name : {"NOTIFY_SOCKET=", "WATCHDOG_USEC=", "WATCHDOG_PID="}) {
    EXPECT_EQ(ran.output.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace tollgard::platform
