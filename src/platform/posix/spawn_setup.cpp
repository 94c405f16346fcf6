/*
 * Prepares what posix_spawn needs to give a child a clean start, and puts its wait status into
 * words. File actions run in the child in the order they are added here.
 */
#include "platform/posix/spawn_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>

#include "platform/service_notify.h"
#include "util/text.h"

extern char** environ;

namespace tollgard::platform {

SpawnSetup::SpawnSetup(int output_fd) {
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, output_fd, 2);
  }
  // Has to follow the dup2 actions, as it closes output_fd itself when that is 3 or above.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // A blocked signal stays blocked across exec, so a child inheriting a blocked SIGTERM would not
  // react to a polite stop.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec unless reset here.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  // Without its flag, each attribute set above would be disregarded.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

SpawnSetup::~SpawnSetup() {
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
}

std::vector<char*> ChildEnvironment() {
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The pointers are borrowed, so the environment must not change before the spawn.
    if (!IsServiceManagerVariable(*entry)) env.push_back(*entry);
  }
  env.push_back(nullptr);
  return env;
}

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    return "signal: " + util::ToLowerAscii(name != nullptr ? name : std::to_string(WTERMSIG(status)));
  }
  return "unknown wait status " + std::to_string(status);
}

}  // namespace tollgard::platform
