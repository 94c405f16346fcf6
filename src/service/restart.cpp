#include <fmt/format.h>

#include <thread>

#include "platform/process.h"
#include "service/frps_restart.h"

namespace tollgard::service {

CommandLine shellArgs(const std::string& command) {
  return {"/bin/sh", {"-c", command}};
}

util::Result<void> restartFrpsService(const std::string& name, std::chrono::milliseconds pause) {
  const std::string service = name.empty() ? "frps" : name;
  (void)platform::RunCombined("systemctl", {"stop", service});
  std::this_thread::sleep_for(pause);
  platform::RunOutput started = platform::RunCombined("systemctl", {"start", service});
  if (!started.status) {
    return util::fail(
        fmt::format("重启 frps 服务失败: {}, 输出: {}", started.status.error().message(), started.output));
  }
  return {};
}

}  // namespace tollgard::service
