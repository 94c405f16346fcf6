/*
 * Runs real shell scripts and checks the combined output, the status and the time taken. A run
 * ends when the program itself exits, after which output from processes it left behind is
 * collected for a short grace; a program that outlasts its time limit is killed together with its
 * group. Since background processes can outlive the call, scripts leave their process ids or marks
 * in a temporary folder, and the helpers poll for those.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls `done` until it holds; false when `limit` passes first.
template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit = 10s) {
  // The condition is asked before the clock, so one that already holds returns at once, and it
  // gets a last look after the final sleep.
  auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// True once `pid` has ended: gone, or a zombie nobody reaped yet.
bool Ended(pid_t pid) {
  // Another error, such as EPERM, means that the process exists and has not ended.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // The process may vanish between the probe and this read. The text is then empty and the answer
  // false, and the next poll finds it gone.
  std::string stat = util::ReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  // The state follows the program's name, as in "123 (sleep) Z". The name may contain a
  // parenthesis itself, so the last one is the one that closes it.
  std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
}

// The process id a script wrote to `file`.
pid_t PidIn(const std::string& file) {
  return static_cast<pid_t>(std::stol(util::ReadFile(file).value_or("0")));
}

TEST(RunCombined, InterleavesOutputAndReportsTheStatus) {
  struct Case {
    std::string script;
    std::string output;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"echo out; echo err >&2; echo out2", "out\nerr\nout2\n", ""},
      {"echo bad; exit 3", "bad\n", "exit status 3"},
      {"kill -9 $$", "", "signal: killed"},
      {"read line; echo \"[$line]\"", "[]\n", ""},  // standard input is empty
  };
  for (const Case& c : cases) {
    RunOutput run = RunCombined("/bin/sh", {"-c", c.script});
    EXPECT_EQ(run.output, c.output) << c.script;
    if (c.error.empty()) {
      EXPECT_TRUE(run.status) << c.script << ": " << run.status.error().message();
    } else {
      ASSERT_FALSE(run.status) << c.script;
      EXPECT_EQ(run.status.error().message(), c.error);
    }
  }
}

// The quotes and the && reach the shell untouched: 'b c' stays one argument to printf, and $0
// shows which shell ran.
TEST(RunShellCommand, ShTakesTheCommandAsOneArgument) {
  RunOutput run = RunShellCommand("printf '%s|' 'b c' && echo \"$0\"");
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.output, "b c|/bin/sh\n");
}

// Of the 5000000 bytes, 1 << 20 = 1048576 are kept. The rest still has to be read, or the program
// would block on a full pipe and never exit with success.
TEST(RunCombined, KeepsTheFirstMebibyteOfEndlessOutput) {
  RunOutput run = RunCombined("/bin/sh", {"-c", "head -c 5000000 /dev/zero; echo done >&2"});
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.output.size(), 1u << 20);
}

TEST(RunCombined, ChildInheritsNoOtherDescriptors) {
  // An inheritable socket, as a listener or connection of the server would be.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  // A number below 3 would coincide with a standard stream, and the listing could not show whether
  // the socket had leaked.
  ASSERT_GE(sock, 3);
  RunOutput run = RunCombined("/bin/sh", {"-c", "ls /proc/$$/fd"});
  ASSERT_TRUE(run.status) << run.output;
  EXPECT_EQ(run.output, "0\n1\n2\n");
  ::close(sock);
}

TEST(RunCombined, EndsAtTheProgramsExitNotAtTheEndOfItsOutput) {
  testing::TempDir dir;
  const std::string pid_file = dir / "daemon.pid";
  struct Case {
    std::string script;
    std::string output;
  };
  const Case cases[] = {
      // A daemon left in the background holds the output open for a minute.
      {"echo started; sleep 60 & echo $! > '" + pid_file + "'", "started\n"},
      // What it writes within the grace after the exit is collected.
      {"echo started; (sleep 0.2; echo late) & echo $! > '" + pid_file + "'", "started\nlate\n"},
  };
  for (const Case& c : cases) {
    auto began = Clock::now();
    RunOutput run = RunCombined("/bin/sh", {"-c", c.script});
    auto took = Clock::now() - began;
    EXPECT_TRUE(run.status) << c.script << ": " << run.status.error().message();
    EXPECT_FALSE(run.timedOut) << c.script;
    EXPECT_EQ(run.output, c.output) << c.script;
    // Far below the 60 seconds for which the background sleep holds the output, yet roomy enough
    // for a slow machine.
    EXPECT_LT(took, 5s) << c.script;
    ::kill(PidIn(pid_file), SIGKILL);
  }
}

TEST(RunCombined, WhatTheProgramLeftRunningKeepsRunningAndWriting) {
  testing::TempDir dir;
  const std::string wrote = dir / "wrote";
  // Writes to the output after the grace, then leaves a mark: a write on a
  // closed pipe would have killed it first.
  RunOutput run =
      RunCombined("/bin/sh", {"-c", "echo started; (sleep 0.5; echo late; touch '" + wrote + "') &"},
                  {.outputGrace = 100ms});
  EXPECT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.output, "started\n");
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(wrote); })) << "the background writer died";
}

// The script waits on one sleep and leaves another in the background, so killing the shell alone
// would let the second run on. The status then names the limit and not the signal, and output from
// before the limit is kept.
TEST(RunCombined, AProgramStillRunningAtTheLimitIsKilledWithItsGroup) {
  testing::TempDir dir;
  const std::string pid_file = dir / "sleeper.pid";
  auto began = Clock::now();
  RunOutput run =
      RunCombined("/bin/sh", {"-c", "echo started; sleep 120 & echo $! > '" + pid_file + "'; sleep 120"},
                  {.exitWithin = 300ms});
  auto took = Clock::now() - began;
  EXPECT_TRUE(run.timedOut);
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().message(), "timed out after 300ms");
  EXPECT_EQ(run.output, "started\n");
  EXPECT_LT(took, 5s);
  pid_t sleeper = PidIn(pid_file);
  // An unreadable file gives 0, which kill would take as the caller's own process group.
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(WaitFor([&] { return Ended(sleeper); })) << "the background sleep still runs";
}

TEST(RunCombined, MissingProgram) {
  RunOutput run = RunCombined("tollgard-no-such-program", {});
  ASSERT_FALSE(run.status);
  EXPECT_EQ(
      run.status.error().message(),
      "未找到可执行文件 \"tollgard-no-such-program\": exec: \"tollgard-no-such-program\": executable file "
      "not found in $PATH");
}

}  // namespace
}  // namespace tollgard::platform
