#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "util/error.h"

namespace tollgard::service {

// A program and its arguments.
struct CommandLine {
  std::string program;
  std::vector<std::string> args;
};

// The command interpreter running `command` as one argument: /bin/sh -c COMMAND.
CommandLine shellArgs(const std::string& command);

// Restarts the frps service `name` ("frps" when empty): `systemctl stop NAME`
// (its outcome does not matter: the service may not be running), a pause,
// then `systemctl start NAME`. A failed start gives
// "重启 frps 服务失败: <run error>, 输出: <its output>". Does not wait for
// frps to report that it runs.
util::Result<void> restartFrpsService(const std::string& name, std::chrono::milliseconds pause);

}  // namespace tollgard::service
