#include <fmt/format.h>

#include <thread>

#include "platform/process.h"
#include "service/frps_restart.h"

namespace tollgard::service {

CommandLine shellArgs(const std::string& command) {
  return {"/bin/sh", {"-c", command}};
}

namespace {

constexpr char kRestartTimedOut[] = "重启 frps 超时";

}  // namespace

util::Result<void> restartFrpsService(const std::string& name, const FrpsTimings& timings) {
  const std::string service = name.empty() ? "frps" : name;
  platform::RunOutput stopped = platform::RunCombined("systemctl", {"stop", service}, timings.commandLimits);
  if (stopped.timedOut) return util::fail(kRestartTimedOut);
  std::this_thread::sleep_for(timings.restartPause);
  platform::RunOutput started = platform::RunCombined("systemctl", {"start", service}, timings.commandLimits);
  if (started.timedOut) return util::fail(kRestartTimedOut);
  if (!started.status) {
    return util::fail(
        fmt::format("重启 frps 服务失败: {}, 输出: {}", started.status.error().message(), started.output));
  }
  return {};
}

util::Result<void> restartWithCommand(const std::string& command, const platform::RunLimits& limits) {
  CommandLine shell = shellArgs(command);
  platform::RunOutput ran = platform::RunCombined(shell.program, shell.args, limits);
  if (ran.timedOut) return util::fail(kRestartTimedOut);
  if (!ran.status) {
    return util::fail(
        fmt::format("执行重启命令失败: {}, 输出: {}", ran.status.error().message(), ran.output));
  }
  return {};
}

}  // namespace tollgard::service
