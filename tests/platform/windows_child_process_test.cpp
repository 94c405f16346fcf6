// A long-running child on Windows: noticed when it ends, and stopped with
// everything it started.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/child_process.h"
#include "platform/windows_child.h"
#include "support/await_end.h"
#include "support/temp_dir.h"

namespace tollgard::platform {
namespace {

using namespace std::chrono_literals;
using testing::AwaitEnd;
using testing::kChildFlag;
using testing::SelfPath;

// Starts this same program as a child that plays the steps after kChildFlag, then checks how its
// end is told and how far stopping it reaches. Start answers a child or an error, so that is
// checked before the child is used. Sleeps of 120000 ms outlast the time limits set here, which
// means a process that is gone in time was ended and did not simply finish.
TEST(ChildProcess, TellsHowItEnded) {
  struct Case {
    const char* code;
    const char* ended;
  } cases[] = {
      {"0", "exit status 0"},
      {"3", "exit status 3"},
  };
  for (const Case& c : cases) {
    auto child = ChildProcess::Start(SelfPath(), {kChildFlag, "exit", c.code});
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_GT(child->Pid(), 0);
    EXPECT_EQ(AwaitEnd(*child), c.ended) << c.code;
  }
}

TEST(ChildProcess, StopEndsTheChildAndWhatItStarted) {
  testing::TempDir dir;
  const std::string pid_file = dir / "grandchild.pid";
  auto child = ChildProcess::Start(
      SelfPath(), {kChildFlag, "spawn", pid_file, "sleep", "120000", "end", "sleep", "120000"});
  ASSERT_TRUE(child) << child.error().message();
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  // The child writes the file only after the grandchild was created, and PidIn answers 0 until
  // then. Stopping earlier could leave no grandchild to check.
  while (testing::PidIn(pid_file) == 0 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(10ms);
  }
  const DWORD grandchild = testing::PidIn(pid_file);
  ASSERT_NE(grandchild, 0u);
  EXPECT_FALSE(child->Exited());
  // Status 1 shows a forced end: had the child run out of steps, it would have ended with 0.
  EXPECT_EQ(child->Stop(100ms), "exit status 1");
  EXPECT_TRUE(testing::ProcessEnds(grandchild, 10000)) << "the grandchild still runs";
}

TEST(ChildProcess, TheDestructorEndsIt) {
  auto child = ChildProcess::Start(SelfPath(), {kChildFlag, "sleep", "120000"});
  ASSERT_TRUE(child) << child.error().message();
  // Read before the move, since `gone` then owns the process and ends it as its scope closes.
  const DWORD pid = static_cast<DWORD>(child->Pid());
  { ChildProcess gone = std::move(*child); }
  EXPECT_TRUE(testing::ProcessEnds(pid, 10000));
}

TEST(ChildProcess, AProgramThatIsNotThereIsAnError) {
  auto child = ChildProcess::Start("no-such-program-here", {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message(),
            "未找到可执行文件 \"no-such-program-here\": exec: \"no-such-program-here\": executable file not "
            "found in "
            "%PATH%");
}

}  // namespace
}  // namespace tollgard::platform

#endif
