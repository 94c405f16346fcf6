#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "util/fs.h"
#include "util/text.h"

extern char** environ;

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

std::string describeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    return "signal: " + util::ToLowerAscii(name != nullptr ? name : std::to_string(WTERMSIG(status)));
  }
  return "unknown wait status " + std::to_string(status);
}

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;

  explicit SpawnSetup(int output_fd) {
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, output_fd, 2);
    // Nothing else is inherited: a child (frps itself, when a restart command
    // starts it) must never hold our listening sockets or connections.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The server may block or ignore signals in its own threads; the child
    // starts with none blocked and the usual handlers.
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::string readAll(int fd) {
  std::string out;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

util::Result<std::string> LookPath(const std::string& name) {
  int err = 0;
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name, &err)) return name;
    return util::fail(util::ErrnoError("exec:", "\"" + name + "\"", err));
  }
  if (!name.empty()) {
    const char* path = std::getenv("PATH");
    for (std::string_view dir : util::SplitString(path != nullptr ? path : "", ':')) {
      if (dir.empty() || dir.front() != '/') continue;
      std::string candidate = std::string(dir) + "/" + name;
      if (isExecutableFile(candidate, &err)) return candidate;
    }
  }
  return util::fail("exec: \"" + name + "\": executable file not found in $PATH");
}

util::Result<std::string> ExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return util::fail(util::ErrnoError("readlink", "/proc/self/exe", errno));
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

RunOutput RunCombined(const std::string& program, const std::vector<std::string>& args) {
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
    spawned = ::posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  }
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return {"", util::fail(util::ErrnoError("fork/exec", *path, spawned))};
  }

  RunOutput result{readAll(fds[0]), {}};
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {std::move(result.output), util::fail(util::ErrnoError("wait", *path, errno))};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result.status = util::fail(describeWaitStatus(status));
  return result;
}

}  // namespace tollgard::platform
