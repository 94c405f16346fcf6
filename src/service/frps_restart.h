#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"
#include "service/frps_timings.h"
#include "util/error.h"

namespace tollgard::service {

// Restarts the frps service `name` ("frps" when empty): `systemctl stop NAME`
// (its outcome does not matter: the service may not be running), the pause of
// `timings`, then `systemctl start NAME`. A failed start gives
// "重启 frps 服务失败: <run error>, 输出: <its output>"; either command running
// past the time limit of `timings` is killed and gives "重启 frps 超时". Does
// not wait for frps to report that it runs.
// On Windows the service control manager stops the service and is asked until
// it reports it stopped (that wait is what the time limit bounds), then starts
// it; its errors take the place of the run error, with an empty output.
util::Result<void> restartFrpsService(const std::string& name, const FrpsTimings& timings);

// Restarts frps with the shell command `command` (platform::RunShellCommand). A failure gives
// "执行重启命令失败: <run error>, 输出: <its output>"; a command still running
// after the limit of `limits` is killed with its process group and gives
// "重启 frps 超时". A daemon the command leaves running in the background is
// not waited for.
util::Result<void> restartWithCommand(const std::string& command, const platform::RunLimits& limits);

}  // namespace tollgard::service
