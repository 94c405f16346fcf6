#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "util/error.h"

namespace tollgard::platform {

// How long a run may take.
struct RunLimits {
  // A program still running then is killed with its whole process group.
  std::chrono::milliseconds exitWithin{std::chrono::seconds(60)};
  // After the program exited, output is still collected for this long from
  // what it left running in the background (which is left alone).
  std::chrono::milliseconds outputGrace{std::chrono::seconds(1)};
};

// How a program run ended: everything it wrote to standard output and
// standard error, interleaved as written, and whether it succeeded.
struct RunOutput {
  std::string output;
  // Fails when the program could not be started ("exec: ..." or
  // "fork/exec PATH: ..."), ended with a non-zero status ("exit status N"),
  // was killed by a signal ("signal: killed") or ran out of time
  // ("timed out after 1m0s").
  util::Result<void> status;
  // The program was killed for running past RunLimits::exitWithin.
  bool timedOut = false;
};

// Runs `program` with `args` in a process group of its own, its standard input
// empty, waits for it to exit and collects its combined output. A program name
// without a slash is looked up with LookPath. The child starts with default
// signal handling and no blocked signals (on Windows: in a job object, which
// the time limit ends as a whole, and without a window; the arguments are
// quoted by the C runtime's rules, and a batch file is refused arguments that
// cmd would read as more than text). Safe from any thread; returns once
// the program has exited (or was killed) and its output is closed, or at the
// latest `limits.outputGrace` after that: a daemon it started in the background
// may hold the output open for ever, and keeps running; what it writes later
// is read and dropped.
RunOutput RunCombined(const std::string& program, const std::vector<std::string>& args,
                      const RunLimits& limits = {});

// Runs `command` through the command interpreter, otherwise like RunCombined:
// `/bin/sh -c COMMAND`; on Windows `cmd /D /S /C "COMMAND"` (cmd.exe of the
// system directory, no AutoRun commands). cmd does not read its command line
// by the rules RunCombined quotes for: with /S it takes everything between the
// outer quotes as written, so the command reaches it exactly as configured.
RunOutput RunShellCommand(const std::string& command, const RunLimits& limits = {});

// The path of an executable file named `name`. A name holding a slash is taken
// as a path and only checked. Otherwise each absolute directory of PATH is
// tried in order; empty and relative entries are skipped so that the current
// working directory is never searched. Fails with `未找到可执行文件 "NAME":
// exec: "NAME": executable file not found in $PATH` (or the reason the path
// given is no executable file).
//
// On Windows a name holding '\\', '/' or ':' is a path; PATH entries are
// absolute when they start with a drive and a separator or are UNC paths; a
// name without one of PATHEXT's extensions (.com .exe .bat .cmd by default)
// is tried with each of them, and the failure ends "not found in %PATH%".
util::Result<std::string> LookPath(const std::string& name);

// The absolute path of the running program's own executable.
util::Result<std::string> ExecutablePath();

}  // namespace tollgard::platform
