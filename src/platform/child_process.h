#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace tollgard::platform {

// A long-running program this process started and watches: in a process
// group of its own (a Ctrl+C in the terminal reaches only its parent, which
// stops it in order), standard input empty, standard output and error shared
// with this process, no other descriptor inherited, default signal handling.
// Not thread-safe; the owner ends it (Stop) or the destructor kills it.
//
// On Windows the process group is a console process group plus a job object
// holding the child and all it starts; the job is ended when this process
// ends, however it ends.
class ChildProcess {
 public:
  // Starts `program` (looked up with LookPath when it has no slash) with
  // `args`. Fails as RunCombined does when it cannot be started.
  static util::Result<ChildProcess> Start(const std::string& program, const std::vector<std::string>& args);
#ifndef _WIN32
  // Same, with standard output and error both going into one pipe, whose
  // reading end TakeOutput hands over. It ends (end of stream) once the
  // child and whatever it started have exited.
  static util::Result<ChildProcess> StartCapturingOutput(const std::string& program,
                                                         const std::vector<std::string>& args);
  // The pipe's reading end, which the caller then owns (closes); -1 when the
  // output is not captured or was taken already.
  int TakeOutput() {
    return std::exchange(output_, -1);
  }
#endif

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills a child still running, with its group, and reaps it.
  ~ChildProcess();

  pid_t Pid() const {
    return pid_;
  }
  // Nothing while it runs; once it has ended, how ("exit status 1",
  // "signal: killed"; "exit status 0" for success). The child is reaped.
  std::optional<std::string> Exited();
  // Asks the group to end (SIGTERM), gives it `grace`, then kills it
  // (SIGKILL) and reaps it: how it ended. On Windows the request is a
  // Ctrl+Break to the child's console process group (given only when it
  // shares our console; otherwise the grace is skipped) and the kill ends its
  // job: "exit status 1".
  std::string Stop(std::chrono::milliseconds grace);

 private:
  // Kills the child if it still runs and lets go of its descriptor.
  void end();

  pid_t pid_ = -1;
#ifdef _WIN32
  ChildProcess(pid_t pid, void* process, void* job);
  void* process_ = nullptr;  // HANDLE of the child
  void* job_ = nullptr;      // HANDLE of its job; null when the system refused one
  bool shares_console_ = false;
#else
  explicit ChildProcess(pid_t pid);
  int pidfd_ = -1;   // -1 where the kernel has no process descriptors
  int output_ = -1;  // the captured output's reading end, until taken
#endif
  std::optional<std::string> ended_;
};

}  // namespace tollgard::platform
