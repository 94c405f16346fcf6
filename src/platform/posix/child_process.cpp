/*
 * Starts child programs and follows each one until it has been reaped. Both start functions go
 * through spawn, which puts the child in a process group whose id is its pid, so a signal sent to
 * -pid_ reaches the whole group. Exited polls without blocking, and Stop builds on it to go from
 * SIGTERM to SIGKILL. Both record the ending in ended_, after which the pid is neither signalled
 * nor waited for again.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/posix/spawn_setup.h"
#include "platform/process.h"
#include "util/fs.h"
#include "util/text.h"

namespace tollgard::platform {
namespace {

// Without a process descriptor the exit is noticed by asking this often.
constexpr auto kExitCheck = std::chrono::milliseconds(10);

// Starts `program` with its output going to `output_fd`, or where ours goes when it is -1.
util::Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, int output_fd) {
  std::string path = TRY(LookPath(program));
  std::vector<char*> argv;
  // argv[0] keeps the name as the caller gave it, while the file executed is the path LookPath
  // found.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup(output_fd);
  std::vector<char*> env = ChildEnvironment();
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), env.data());
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (spawned != 0) return util::fail(util::ErrnoError("fork/exec", path, spawned));
  return pid;
}

}  // namespace

util::Result<ChildProcess> ChildProcess::Start(const std::string& program,
                                               const std::vector<std::string>& args) {
  return ChildProcess(TRY(spawn(program, args, -1)));
}

util::Result<ChildProcess> ChildProcess::StartCapturingOutput(const std::string& program,
                                                              const std::vector<std::string>& args) {
  int ends[2];
  // O_CLOEXEC keeps both ends out of programs started elsewhere at the same moment; the child gets
  // its copy through dup2, which clears the flag.
  if (::pipe2(ends, O_CLOEXEC) != 0) return util::fail(util::ErrnoError("pipe", program, errno));
  // No TRY here: a failed start must still close both pipe ends.
  auto pid = spawn(program, args, ends[1]);
  ::close(ends[1]);  // the child holds its own copy
  if (!pid) {
    ::close(ends[0]);
    return util::fail(pid.error());
  }
  ChildProcess child(*pid);
  child.output_ = ends[0];
  return child;
}

// pidfd_ is -1 where the system call fails, and Stop then falls back to sleeping between checks.
ChildProcess::ChildProcess(pid_t pid)
    : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      output_(std::exchange(other.output_, -1)),
      ended_(std::move(other.ended_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped first, since overwriting pid_ would lose track of
    // it.
    end();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    output_ = std::exchange(other.output_, -1);
    ended_ = std::move(other.ended_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  end();
}

void ChildProcess::end() {
  // With no grace, SIGTERM is followed by SIGKILL as soon as one check finds the child still
  // running.
  if (pid_ > 0 && !ended_) Stop(std::chrono::milliseconds(0));
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

std::optional<std::string> ChildProcess::Exited() {
  if (ended_ || pid_ <= 0) return ended_;
  int status = 0;
  // Returns 0 while the child runs, which leaves ended_ empty.
  pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
  if (reaped == pid_) {
    ended_ = DescribeWaitStatus(status);
  } else if (reaped < 0 && errno == ECHILD) {
    ended_ = "exited";  // reaped elsewhere: nothing more is known
  }
  return ended_;
}

std::string ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (Exited()) return *ended_;
  ::kill(-pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  while (!Exited()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // A process descriptor turns readable when the process exits, so poll wakes at once instead of
    // at the next check.
    if (pidfd_ >= 0) {
      pollfd watch{pidfd_, POLLIN, 0};
      ::poll(&watch, 1, static_cast<int>(left.count()));
    } else {
      // Never sleeps past the deadline: with 4 ms left it waits 4 ms, not 10.
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, kExitCheck));
    }
  }
  if (ended_) return *ended_;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);  // in case it moved to another group
  int status = 0;
  // SIGKILL cannot be caught, so this blocking wait needs no deadline; it also clears the zombie.
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      ended_ = "exited";
      return *ended_;
    }
  }
  ended_ = DescribeWaitStatus(status);
  return *ended_;
}

}  // namespace tollgard::platform
