#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/posix/spawn_setup.h"
#include "platform/process.h"
#include "platform/service_notify.h"
#include "util/duration.h"
#include "util/fs.h"
#include "util/text.h"

namespace tollgard::platform {
namespace {

// A file that exists, is not a directory and has an execute bit.
bool isExecutableFile(const std::string& path, int* err) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *err = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *err = EISDIR;
    return false;
  }
  if ((st.st_mode & 0111) == 0) {
    *err = EACCES;
    return false;
  }
  return true;
}

using Clock = std::chrono::steady_clock;

// Milliseconds from now until `until` for poll(), rounded up; 0 once it passed.
int millisecondsUntil(Clock::time_point until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

constexpr std::size_t kMaxOutputBytes = 1 << 20;

// Without a process descriptor (a kernel or sandbox without pidfd_open) the
// exit is noticed by asking this often.
constexpr int kExitCheckMs = 10;

// Reads and drops what arrives on `fd` until end of file, on a thread of its
// own. Closing it instead would kill with SIGPIPE a daemon that logs to it;
// leaving it unread would block that daemon once the pipe is full.
void drainInBackground(int fd) {
  try {
    std::thread([fd] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      }
      ::close(fd);
    }).detach();
  } catch (const std::system_error&) {
    ::close(fd);  // no thread to spare: the daemon's next write may fail
  }
}

// A started child and the read end of its output pipe.
class Child {
 public:
  Child(pid_t pid, int output, std::string path)
      : pid_(pid),
        output_(output),
        pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
        path_(std::move(path)) {}
  ~Child() {
    if (pidfd_ >= 0) ::close(pidfd_);
    if (eof_) {
      ::close(output_);
    } else {
      drainInBackground(output_);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Collects output until the child exits (its wait status, the child reaped)
  // or `deadline` passes (nothing).
  util::Result<std::optional<int>> WaitCollecting(Clock::time_point deadline) {
    while (true) {
      int status = 0;
      pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
      if (reaped == pid_) return status;
      if (reaped < 0 && errno != EINTR) return util::fail(util::ErrnoError("wait", path_, errno));
      int wait_ms = millisecondsUntil(deadline);
      if (wait_ms == 0) return std::nullopt;
      if (pidfd_ < 0) wait_ms = std::min(wait_ms, kExitCheckMs);
      pollfd watch[2] = {{pidfd_, POLLIN, 0}, {eof_ ? -1 : output_, POLLIN, 0}};
      if (::poll(watch, 2, wait_ms) > 0 && watch[1].revents != 0) ReadSome();
    }
  }

  // Kills the child with its process group and reaps it: its wait status.
  util::Result<int> Kill() {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);  // in case it moved to another group
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return util::fail(util::ErrnoError("wait", path_, errno));
    }
    return status;
  }

  // Collects output until end of file or `until`.
  void CollectUntil(Clock::time_point until) {
    while (!eof_) {
      int wait_ms = millisecondsUntil(until);
      if (wait_ms == 0) return;
      pollfd watch{output_, POLLIN, 0};
      int ready = ::poll(&watch, 1, wait_ms);
      if (ready == 0) return;
      if (ready > 0) ReadSome();
    }
  }

  std::string TakeOutput() { return std::move(output_text_); }

 private:
  void ReadSome() {
    char buf[8192];
    ssize_t n = ::read(output_, buf, sizeof buf);
    if (n > 0) {
      // A command that never stops talking is read to its end but kept only
      // in part: its first kMaxOutputBytes.
      std::size_t keep = std::min(static_cast<std::size_t>(n), kMaxOutputBytes - output_text_.size());
      output_text_.append(buf, keep);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      eof_ = true;
    }
  }

  pid_t pid_;
  int output_;
  int pidfd_;
  std::string path_;
  bool eof_ = false;
  std::string output_text_;
};
}  // namespace

util::Result<std::string> LookPath(const std::string& name) {
  auto notFound = [&](util::Error why) {
    return util::fail(util::wrap("未找到可执行文件 \"" + name + "\"", why));
  };
  int err = 0;
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name, &err)) return name;
    return notFound(util::ErrnoError("exec:", "\"" + name + "\"", err));
  }
  if (!name.empty()) {
    const char* path = std::getenv("PATH");
    for (std::string_view dir : util::SplitString(path != nullptr ? path : "", ':')) {
      if (dir.empty() || dir.front() != '/') continue;
      std::string candidate = std::string(dir) + "/" + name;
      if (isExecutableFile(candidate, &err)) return candidate;
    }
  }
  return notFound(util::Error("exec: \"" + name + "\": executable file not found in $PATH"));
}

util::Result<std::string> ExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return util::fail(util::ErrnoError("readlink", "/proc/self/exe", errno));
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

RunOutput RunCombined(const std::string& program, const std::vector<std::string>& args,
                      const RunLimits& limits) {
  auto path = LookPath(program);
  if (!path) return {"", util::fail(path.error())};

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {"", util::fail(util::ErrnoError("pipe", *path, errno))};

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawned;
  {
    SpawnSetup setup(fds[1]);
    std::vector<char*> env = ChildEnvironment();
    spawned = ::posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, argv.data(), env.data());
  }
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return {"", util::fail(util::ErrnoError("fork/exec", *path, spawned))};
  }

  Child child(pid, fds[0], *path);
  auto exited = child.WaitCollecting(Clock::now() + limits.exitWithin);
  if (!exited) return {child.TakeOutput(), util::fail(exited.error())};
  const bool timedOut = !exited->has_value();
  util::Result<int> status = timedOut ? child.Kill() : util::Result<int>(**exited);
  child.CollectUntil(Clock::now() + limits.outputGrace);

  RunOutput result{child.TakeOutput(), {}, timedOut};
  if (!status) {
    result.status = util::fail(status.error());
  } else if (timedOut) {
    result.status = util::fail("timed out after " + util::FormatDuration(limits.exitWithin));
  } else if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    result.status = util::fail(DescribeWaitStatus(*status));
  }
  return result;
}

RunOutput RunShellCommand(const std::string& command, const RunLimits& limits) {
  return RunCombined("/bin/sh", {"-c", command}, limits);
}

}  // namespace tollgard::platform
