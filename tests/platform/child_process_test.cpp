// A long-running child: started, noticed when it ends, stopped in order.
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/await_end.h"
#include "support/temp_dir.h"

namespace tollgard::platform {
namespace {

using namespace std::chrono_literals;
using testing::AwaitEnd;

// An exit and a death by signal are told apart in the text, and even success is spelled out as
// status 0. In the last script $$ is the shell's own process id, so it kills itself.
TEST(ChildProcess, TellsHowItEnded) {
  struct Case {
    const char* script;
    const char* ended;
  } cases[] = {
      {"exit 0", "exit status 0"},
      {"exit 3", "exit status 3"},
      {"kill -KILL $$", "signal: killed"},
  };
  for (const Case& c : cases) {
    auto child = ChildProcess::Start("sh", {"-c", c.script});
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(AwaitEnd(*child), c.ended) << c.script;
  }
}

// The grace is an upper limit, not a delay: sleep dies of SIGTERM at once, so the first Stop need
// not use up its 30 seconds.
TEST(ChildProcess, StopAsksFirstThenKills) {
  auto polite = ChildProcess::Start("sleep", {"60"});
  ASSERT_TRUE(polite) << polite.error().message();
  EXPECT_FALSE(polite->Exited());
  EXPECT_EQ(polite->Stop(30s), "signal: terminated");

  // One that ignores SIGTERM is killed once its grace has passed.
  tollgard::testing::TempDir dir;
  // The script creates this file only after its trap is set. A Stop before that could end the
  // shell with SIGTERM, and the test would see "terminated" instead of "killed".
  const std::string ready = dir / "trapped";
  auto stubborn =
      ChildProcess::Start("sh", {"-c", "trap '' TERM; : > " + ready + "; while :; do sleep 0.05; done"});
  ASSERT_TRUE(stubborn) << stubborn.error().message();
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(stubborn->Stop(100ms), "signal: killed");
}

TEST(ChildProcess, ItsGroupIsItsOwn) {
  auto child = ChildProcess::Start("sleep", {"60"});
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_EQ(::getpgid(child->Pid()), child->Pid());
  const pid_t pid = child->Pid();
  { ChildProcess gone = std::move(*child); }  // the destructor ends it
  // Signal 0 only probes for the process. A zombie would still be found, so the destructor must
  // have reaped the child as well as ended it.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ChildProcess, AProgramThatIsNotThereIsAnError) {
  auto child = ChildProcess::Start("no-such-program-here", {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message(),
            "未找到可执行文件 \"no-such-program-here\": exec: \"no-such-program-here\": executable file not "
            "found in "
            "$PATH");
}

}  // namespace
}  // namespace tollgard::platform
