#pragma once

// The real executable serving in a child process, as a user starts it.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "support/http_test_client.h"

namespace tollgard::testing {

// A child process running mode run, its outputs in `out_file`; killed at the
// end unless stopped before.
class RunningServer {
 public:
  RunningServer(const std::string& config, const std::string& cwd, const std::string& out_file) {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      if (chdir(cwd.c_str()) != 0) _exit(127);
      execl(TOLLGARD_BIN, TOLLGARD_BIN, "run", "-c", config.c_str(), nullptr);
      _exit(127);
    }
  }
  // Exit status after `sig`, or of the process ending by itself when sig is 0;
  // -1 when a signal ended it.
  int Stop(int sig) {
    if (sig != 0) kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid() const { return pid_; }
  ~RunningServer() {
    if (pid_ > 0) Stop(SIGKILL);
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

 private:
  pid_t pid_ = -1;
};

// Retries `ask` until `port` takes its connection (the server starts in
// another process); false when it never does.
template <typename Ask>
bool WhenConnected(Ask ask) {
  for (int i = 0; i < 500; ++i) {
    try {
      return ask();
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return false;
}

// Waits until `port` answers /healthz.
inline bool WaitHealthy(int port) {
  return WhenConnected([&] { return tollgard::testing::Fetch(port, "GET", "/healthz").status == 200; });
}

// Waits until `port` answers a request, whatever its status: the admin and
// plugin listeners of one server start side by side.
inline bool WaitAnswering(int port) {
  return WhenConnected([&] { return tollgard::testing::Fetch(port, "GET", "/").status > 0; });
}

}  // namespace tollgard::testing
