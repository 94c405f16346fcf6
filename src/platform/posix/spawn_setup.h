#pragma once

// What every program this process starts shares: the spawn attributes, the
// environment and the words for how it ended.

#include <spawn.h>

#include <string>
#include <vector>

namespace tollgard::platform {

// Owns the spawn attributes and file actions for one start. Standard input is
// /dev/null; standard output and error go to `output_fd`, or stay ours when it
// is -1. Nothing else is inherited: a child (frps itself, when a restart
// command starts it; frpc under the agent) must never hold our listening
// sockets or connections. The child starts with no signal blocked, the usual
// handlers, and a process group of its own, so that stopping the group ends
// whatever it started too.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;

  explicit SpawnSetup(int output_fd);
  ~SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// This process's environment without the service manager's variables: a
// program we start (frps verify, systemctl, a restart command, frpc) is not
// the service and must not report as it. Null-terminated, pointing into
// `environ`.
std::vector<char*> ChildEnvironment();

// "exit status 1", "signal: killed", ... for a wait status.
std::string DescribeWaitStatus(int status);

}  // namespace tollgard::platform
