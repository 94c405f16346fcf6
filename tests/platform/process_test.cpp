#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard::platform {
namespace {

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

TEST(RunCombined, ChildInheritsNoOtherDescriptors) {
  // An inheritable socket, as a listener or connection of the server would be.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 3);
  RunOutput run = RunCombined("/bin/sh", {"-c", "ls /proc/$$/fd"});
  ASSERT_TRUE(run.status) << run.output;
  EXPECT_EQ(run.output, "0\n1\n2\n");
  ::close(sock);
}

TEST(RunCombined, MissingProgram) {
  RunOutput run = RunCombined("tollgard-no-such-program", {});
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().message(),
            "exec: \"tollgard-no-such-program\": executable file not found in $PATH");
}

}  // namespace
}  // namespace tollgard::platform
