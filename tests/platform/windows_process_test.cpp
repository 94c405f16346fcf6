// Running programs on Windows: command-line quoting as the child reads it,
// combined output, exit codes, the time limit over the whole process tree,
// and the executable search.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/process.h"
#include "platform/windows/spawn.h"
#include "platform/windows/windows_text.h"
#include "platform/windows_child.h"
#include "support/temp_dir.h"
#include "util/windows/wide.h"

namespace tollgard::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::kChildFlag;
using testing::SelfPath;

// Runs real programs and compares what comes back: mostly this test binary, started with the steps
// built here, so that it reports exactly what it was given. The flag has to be the first argument,
// because the child looks for it only there. Tests over a process tree hand the child a file for
// the grandchild's process id, and use it to see whether that process outlived the run. The search
// test builds a small directory tree instead and points PATH and the working directory at it.
std::vector<std::string> Steps(std::initializer_list<std::string> steps) {
  std::vector<std::string> args = {kChildFlag};
  args.insert(args.end(), steps);
  return args;
}

TEST(QuoteArgument, TheChildReadsBackEveryArgumentUnchanged) {
  const std::vector<std::string> tricky = {
      "plain",
      "",
      "two words",
      "tab\there",
      "say \"hi\"",
      "\"",
      "C:\\Program Files\\frp\\",
      "back\\\\slashes\\\\",
      "a\\\"b",
      "trailing\\",
      "中文 参数",
      "%PATH% ^& | < > !",
  };
  // The "args" step takes everything after it, so it has to be the last one. Its brackets make an
  // empty argument visible as "[]" and show where each argument ends.
  std::vector<std::string> args = Steps({"args"});
  args.insert(args.end(), tricky.begin(), tricky.end());
  RunOutput run = RunCombined(SelfPath(), args);
  ASSERT_TRUE(run.status) << run.status.error().message() << run.output;
  std::string want;
  for (const std::string& arg : tricky) want += "[" + arg + "]\n";
  EXPECT_EQ(run.output, want);
}

TEST(QuoteArgument, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::wstring arg;
    std::wstring quoted;
  };
  // Backslashes matter only before a quote. In `C:\Program Files\` the space calls for quotes, and
  // the last backslash is doubled so that it does not escape the closing one. In `a\"b c` the
  // single backslash becomes three: two stand for itself, the third escapes the quote.
  // `C:\dir\frps.toml` has no space or quote and stays as it is.
  const Case cases[] = {
      {L"verify", L"verify"},
      {L"C:\\dir\\frps.toml", L"C:\\dir\\frps.toml"},
      {L"", L"\"\""},
      {L"C:\\Program Files\\frps.toml", L"\"C:\\Program Files\\frps.toml\""},
      {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"a\\\"b c", L"\"a\\\\\\\"b c\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteArgument(c.arg), c.quoted) << util::Narrow(c.arg);
}

TEST(RunCombined, CollectsBothOutputsAndTellsTheExitCode) {
  struct Case {
    std::vector<std::string> steps;
    std::string output;
    std::string error;  // empty: success
  };
  // Exit codes are told as unsigned 32-bit numbers: 4294967296 - 1073741510 = 3221225786.
  const Case cases[] = {
      {Steps({"out", "out\n", "err", "err\n", "out", "out2\n"}), "out\nerr\nout2\n", ""},
      {Steps({"out", "bad\n", "exit", "3"}), "bad\n", "exit status 3"},
      {Steps({"exit", "-1073741510"}), "", "exit status 3221225786"},  // ended by Ctrl+C
      {Steps({"stdin"}), "[]\n", ""},                                  // standard input is empty
  };
  for (const Case& c : cases) {
    RunOutput run = RunCombined(SelfPath(), c.steps);
    // steps[0] is the child flag, so steps[1] is the first real step and names the case.
    EXPECT_EQ(run.output, c.output) << c.steps[1];
    if (c.error.empty()) {
      EXPECT_TRUE(run.status) << c.steps[1] << ": " << run.status.error().message();
    } else {
      ASSERT_FALSE(run.status) << c.steps[1];
      EXPECT_EQ(run.status.error().message(), c.error);
    }
  }
}

TEST(RunCombined, KeepsTheFirstMebibyteOfEndlessOutput) {
  RunOutput run = RunCombined(SelfPath(), Steps({"big", "3000000", "err", "done"}));
  ASSERT_TRUE(run.status) << run.status.error().message();
  // Of the 3000000 bytes written, the first 1048576 are kept. The run still counts as a success,
  // so reaching the cap must not turn into an error.
  EXPECT_EQ(run.output.size(), 1u << 20);
}

TEST(RunCombined, EndsAtTheProgramsExitAndLeavesWhatItStartedRunning) {
  testing::TempDir dir;
  const std::string pid_file = dir / "daemon.pid";
  // The grandchild holds the output open for two minutes; what it writes
  // within the grace is still collected.
  auto began = Clock::now();
  RunOutput run = RunCombined(
      SelfPath(),
      Steps({"out", "started\n", "spawn", pid_file, "sleep", "200", "out", "late", "sleep", "120000", "end"}),
      {.outputGrace = 2s});
  auto took = Clock::now() - began;
  EXPECT_TRUE(run.status) << run.status.error().message();
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.output, "started\nlate");
  // The bound lies between the 2 s grace and the grandchild's 120 s sleep. A run that waited for
  // the output to be closed would take two minutes and fail here.
  EXPECT_LT(took, 10s);
  const DWORD daemon = testing::PidIn(pid_file);
  ASSERT_NE(daemon, 0u);
  // A wait of 0 ms only looks whether the process is still there. It must be, and is then killed
  // by hand, as it would otherwise sleep on long after the test.
  EXPECT_FALSE(testing::ProcessEnds(daemon, 0)) << "the background program was ended";
  testing::KillProcess(daemon);
}

TEST(RunCombined, AProgramStillRunningAtTheLimitIsEndedWithItsTree) {
  testing::TempDir dir;
  const std::string pid_file = dir / "sleeper.pid";
  auto began = Clock::now();
  // The child and the grandchild both sleep for two minutes, so only the 500 ms limit can end
  // them. What was written before the limit is still returned, next to the timeout error.
  RunOutput run = RunCombined(
      SelfPath(), Steps({"out", "started\n", "spawn", pid_file, "sleep", "120000", "end", "sleep", "120000"}),
      {.exitWithin = 500ms});
  auto took = Clock::now() - began;
  EXPECT_TRUE(run.timedOut);
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().message(), "timed out after 500ms");
  EXPECT_EQ(run.output, "started\n");
  EXPECT_LT(took, 10s);
  const DWORD sleeper = testing::PidIn(pid_file);
  ASSERT_NE(sleeper, 0u);
  EXPECT_TRUE(testing::ProcessEnds(sleeper, 10000)) << "the grandchild still runs";
}

TEST(RunCombined, AProgramThatCannotStart) {
  testing::TempDir dir;
  const std::string fake = dir / "broken.exe";
  std::FILE* f = std::fopen(fake.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The name ends in .exe but the content is no program, so the search succeeds and starting it
  // fails. The other case below already fails in the search.
  std::fputs("not a program", f);
  std::fclose(f);
  struct Case {
    std::string program;
    std::string prefix;
  };
  const Case cases[] = {
      {"tollgard-no-such-program",
       "未找到可执行文件 \"tollgard-no-such-program\": exec: \"tollgard-no-such-program\": executable file "
       "not "
       "found in %PATH%"},
      {fake, "fork/exec " + fake + ": "},
  };
  for (const Case& c : cases) {
    RunOutput run = RunCombined(c.program, {});
    ASSERT_FALSE(run.status) << c.program;
    // Only the start of the message is compared; for the broken file, the text after the path and
    // colon is left open.
    EXPECT_TRUE(run.status.error().message().starts_with(c.prefix)) << run.status.error().message();
    EXPECT_FALSE(run.timedOut);
  }
}

TEST(RunCombined, ABatchFileGetsOnlyArgumentsCmdReadsAsText) {
  testing::TempDir dir;
  const std::string script = dir / "restart.cmd";
  std::FILE* f = std::fopen(script.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // `@` keeps cmd from printing the line itself, and `%~1` is the first argument without
  // surrounding quotes. A path with a space therefore comes out bare between the brackets.
  std::fputs("@echo [%~1]\r\n", f);
  std::fclose(f);
  struct Case {
    std::string arg;
    std::string output;
    std::string error;  // empty: success
  };
  // cmd would take `&` as the start of another command and replace `%PATH%` by its value, even
  // within quotes. Such arguments are refused with an error and no output, while a space alone is
  // accepted.
  const Case cases[] = {
      {"C:\\Program Files\\frp\\frps.toml", "[C:\\Program Files\\frp\\frps.toml]\r\n", ""},
      {"a&calc", "", "fork/exec " + script + ": argument for a batch file cannot be passed safely: a&calc"},
      {"%PATH%", "", "fork/exec " + script + ": argument for a batch file cannot be passed safely: %PATH%"},
  };
  for (const Case& c : cases) {
    RunOutput run = RunCombined(script, {c.arg});
    EXPECT_EQ(run.output, c.output) << c.arg;
    if (c.error.empty()) {
      EXPECT_TRUE(run.status) << c.arg << ": " << run.status.error().message();
    } else {
      ASSERT_FALSE(run.status) << c.arg;
      EXPECT_EQ(run.status.error().message(), c.error);
    }
  }
}

TEST(RunShellCommand, CmdGetsTheCommandAsWritten) {
  testing::TempDir dir;
  struct Case {
    std::string command;
    std::string output;
    std::string error;
  };
  // The command is one string for cmd to parse, not a list of arguments: `&&` joins two commands
  // and the quotes are echoed as typed. The last case keeps its output although the exit code is
  // 4.
  const Case cases[] = {
      {"echo one&& echo two", "one\r\ntwo\r\n", ""},
      {"echo \"quoted words\"", "\"quoted words\"\r\n", ""},
      {"echo failing& exit /b 4", "failing\r\n", "exit status 4"},
  };
  for (const Case& c : cases) {
    RunOutput run = RunShellCommand(c.command);
    EXPECT_EQ(run.output, c.output) << c.command;
    if (c.error.empty()) {
      EXPECT_TRUE(run.status) << c.command << ": " << run.status.error().message();
    } else {
      ASSERT_FALSE(run.status) << c.command;
      EXPECT_EQ(run.status.error().message(), c.error);
    }
  }
}

// Creates an empty file (or, for a name ending in '\', a directory).
void Touch(const std::string& path) {
  if (path.back() == '\\') {
    std::filesystem::create_directories(path);
    return;
  }
  // fopen creates no directories, so the parents have to be there first.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::fclose(std::fopen(path.c_str(), "wb"));
}

TEST(LookPath, SearchesAbsolutePathEntriesWithTheExecutableExtensions) {
  testing::TempDir dir;
  const std::string bin = dir / "bin";
  const std::string other = dir / "other";
  for (std::string file : {bin + "\\frps.exe", bin + "\\restart.cmd", bin + "\\noext", bin + "\\folder.exe\\",
                           other + "\\frps.exe", dir / "cwd\\here.exe"}) {
    Touch(file);
  }
  // The entries "relative", "" and "." must not lead to a match, or "here" would be found in the
  // working directory. `bin` stands before `other`, so its frps.exe wins although both have one.
  testing::ScopedWindowsEnv path("PATH", "relative;;.;" + bin + ";\"" + other + "\"");
  // Set here so that the extensions tried do not depend on the machine's own setting.
  testing::ScopedWindowsEnv pathext("PATHEXT", ".COM;.EXE;.BAT;.CMD");
  std::filesystem::current_path(dir / "cwd");
  struct Case {
    std::string name;
    std::string found;  // empty: not found, with `error`
    std::string error;
  };
  // A bare name is searched in PATH, while a name with a separator is tried only where it points.
  // An extension is added if needed and the rest stays as typed, so `bin/frps.exe` keeps its
  // slash. "noext" exists in `bin` but has none of the extensions, and "folder" matches only a
  // directory; neither counts as found.
  const Case cases[] = {
      {"frps", bin + "\\frps.exe", ""},
      {"frps.exe", bin + "\\frps.exe", ""},
      {"restart", bin + "\\restart.cmd", ""},
      {bin + "\\frps", bin + "\\frps.exe", ""},
      {bin + "/frps.exe", bin + "/frps.exe", ""},
      {"noext", "", "exec: \"noext\": executable file not found in %PATH%"},
      {"folder", "", "exec: \"folder\": executable file not found in %PATH%"},
      {"here", "", "exec: \"here\": executable file not found in %PATH%"},  // only in the working directory
      {".\\here", ".\\here.exe", ""},                                       // asked for by path
      {bin + "\\missing", "", "exec: \"" + bin + "\\missing\": file does not exist"},
      {bin + "\\folder.exe", "", "exec: \"" + bin + "\\folder.exe\": is a directory"},
      {"", "", "exec: \"\": executable file not found in %PATH%"},
  };
  for (const Case& c : cases) {
    auto found = LookPath(c.name);
    if (c.found.empty()) {
      ASSERT_FALSE(found) << c.name << " -> " << *found;
      EXPECT_EQ(found.error().message(), "未找到可执行文件 \"" + c.name + "\": " + c.error);
    } else {
      ASSERT_TRUE(found) << c.name << ": " << found.error().message();
      EXPECT_EQ(*found, c.found);
    }
  }
  // Windows does not delete a directory that is a process's working directory, so the test steps
  // out of the tree before `dir` goes out of scope.
  std::filesystem::current_path(dir.path().parent_path());
}

TEST(ExecutablePath, NamesThisProgram) {
  auto self = ExecutablePath();
  ASSERT_TRUE(self) << self.error().message();
  EXPECT_EQ(*self, SelfPath());
  EXPECT_TRUE(std::filesystem::is_regular_file(*self));
  EXPECT_TRUE(self->ends_with(".exe")) << *self;
}

}  // namespace
}  // namespace tollgard::platform

#endif
