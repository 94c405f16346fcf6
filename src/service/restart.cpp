#include <fmt/format.h>

#include <thread>

#include "platform/process.h"
#include "service/frps_restart.h"

#ifdef _WIN32
#include "platform/service_control.h"
#endif

namespace tollgard::service {

namespace {

constexpr char kRestartTimedOut[] = "重启 frps 超时";

}  // namespace

#ifndef _WIN32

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

#else

util::Result<void> restartFrpsService(const std::string& name, const FrpsTimings& timings) {
  const std::string service = name.empty() ? "frps" : name;
  // A stop that fails does not matter (the service was not running, or does
  // not exist: the start then says what is wrong); one that does not finish
  // in time does, as the start would then fail only because frps still runs.
  auto stopped = platform::StopWindowsService(service, timings.commandLimits.exitWithin);
  if (stopped && *stopped == platform::ServiceStopOutcome::kTimedOut) return util::fail(kRestartTimedOut);
  std::this_thread::sleep_for(timings.restartPause);
  if (auto started = platform::StartWindowsService(service); !started) {
    // The service manager answers without output.
    return util::fail(fmt::format("重启 frps 服务失败: {}, 输出: ", started.error().message()));
  }
  return {};
}

#endif

util::Result<void> restartWithCommand(const std::string& command, const platform::RunLimits& limits) {
  platform::RunOutput ran = platform::RunShellCommand(command, limits);
  if (ran.timedOut) return util::fail(kRestartTimedOut);
  if (!ran.status) {
    return util::fail(
        fmt::format("执行重启命令失败: {}, 输出: {}", ran.status.error().message(), ran.output));
  }
  return {};
}

}  // namespace tollgard::service
