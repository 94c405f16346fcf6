#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace tollgard::platform {

// How a program run ended: everything it wrote to standard output and
// standard error, interleaved as written, and whether it succeeded.
struct RunOutput {
  std::string output;
  // Fails when the program could not be started ("exec: ..." or
  // "fork/exec PATH: ..."), ended with a non-zero status ("exit status N") or
  // was killed by a signal ("signal: killed").
  util::Result<void> status;
};

// Runs `program` with `args`, its standard input empty, waits for it and
// collects its combined output. A program name without a slash is looked up
// with LookPath. The child starts with default signal handling and no blocked
// signals. Safe from any thread; blocks until the program ends and its output
// is closed.
RunOutput RunCombined(const std::string& program, const std::vector<std::string>& args);

// The path of an executable file named `name`. A name holding a slash is taken
// as a path and only checked. Otherwise each absolute directory of PATH is
// tried in order; empty and relative entries are skipped so that the current
// working directory is never searched. Fails with
// `exec: "NAME": executable file not found in $PATH`.
util::Result<std::string> LookPath(const std::string& name);

// The absolute path of the running program's own executable.
util::Result<std::string> ExecutablePath();

}  // namespace tollgard::platform
