#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace tollgard::platform {

// A long-running program this process started and watches: in a process
// group of its own (a Ctrl+C in the terminal reaches only its parent, which
// stops it in order), standard input empty, standard output and error shared
// with this process, no other descriptor inherited, default signal handling.
// Not thread-safe; the owner ends it (Stop) or the destructor kills it.
class ChildProcess {
 public:
  // Starts `program` (looked up with LookPath when it has no slash) with
  // `args`. Fails as RunCombined does when it cannot be started.
  static util::Result<ChildProcess> Start(const std::string& program, const std::vector<std::string>& args);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills a child still running, with its group, and reaps it.
  ~ChildProcess();

  pid_t Pid() const { return pid_; }
  // Nothing while it runs; once it has ended, how ("exit status 1",
  // "signal: killed"; "exit status 0" for success). The child is reaped.
  std::optional<std::string> Exited();
  // Asks the group to end (SIGTERM), gives it `grace`, then kills it
  // (SIGKILL) and reaps it: how it ended.
  std::string Stop(std::chrono::milliseconds grace);

 private:
  explicit ChildProcess(pid_t pid);
  // Kills the child if it still runs and lets go of its descriptor.
  void end();

  pid_t pid_ = -1;
  int pidfd_ = -1;  // -1 where the kernel has no process descriptors
  std::optional<std::string> ended_;
};

}  // namespace tollgard::platform
