// The checks an frps settings map passes before it is rendered, so that no
// setting frps would refuse or misread is saved.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "service/frps_settings.h"
#include "util/decimal.h"
#include "util/host_address.h"
#include "util/path.h"
#include "util/text.h"

namespace tollgard::service {
namespace {

constexpr std::array<std::string_view, 6> kNumericKeys = {
    "frps.bind_port",      "frps.vhost_http_port", "frps.vhost_https_port",
    "frps.dashboard_port", "frps.log_max_days",    "frps.max_ports_per_client",
};

// The keys whose value is a port frps listens on (0: not listening, except
// frps.bind_port), in the order their clashes are reported.
constexpr std::array<std::string_view, 4> kPortKeys = {
    "frps.bind_port",
    "frps.vhost_http_port",
    "frps.vhost_https_port",
    "frps.dashboard_port",
};

constexpr std::array<std::string_view, 5> kLogLevels = {"trace", "debug", "info", "warn", "error"};

// How the settings page labels the numeric keys, which messages name them by.
// The page shows the dashboard port and the log days as "端口" and "保留天数"
// under the headings "Dashboard API" and "日志"; out of that context the
// heading goes with them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kLabels = {{
    {"frps.bind_port", "控制端口"},
    {"frps.vhost_http_port", "HTTP 虚拟主机端口"},
    {"frps.vhost_https_port", "HTTPS 虚拟主机端口"},
    {"frps.dashboard_port", "Dashboard API 端口"},
    {"frps.log_max_days", "日志保留天数"},
    {"frps.max_ports_per_client", "每客户端端口上限"},
}};

// A refusal of setting `key`, shown under its field.
template <typename... Args>
std::unexpected<util::Error> refused(std::string_view key, fmt::format_string<Args...> text, Args&&... args) {
  return util::invalidField(std::string(key), fmt::format(text, std::forward<Args>(args)...));
}

std::string_view valueOf(const FrpsSettings& settings, std::string_view key) {
  auto it = settings.find(std::string(key));
  return it == settings.end() ? std::string_view() : std::string_view(it->second);
}

// The value of a numeric key; an empty value reads as 0. The value is
// written into frps.toml as it stands, and TOML refuses leading zeros
// ("007000"), so those do not count as numbers.
std::optional<std::int64_t> numberOf(const FrpsSettings& settings, std::string_view key) {
  std::string_view text = valueOf(settings, key);
  if (text.empty()) return 0;
  std::string_view digits = text.substr(text.front() == '+' || text.front() == '-' ? 1 : 0);
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  return util::ParseDecimal(text);
}

// Refuses a port that is outside 0-65535 and two keys on one non-zero port.
util::Result<void> checkPorts(const FrpsSettings& settings) {
  struct Taken {
    std::string_view key;
    std::int64_t port;
  };
  std::vector<Taken> taken;
  for (std::string_view key : kPortKeys) {
    std::int64_t port = numberOf(settings, key).value_or(0);
    if (port > 65535) return refused(key, "{}必须在 0-65535 之间", frpsSettingLabel(key));
    if (port == 0) continue;
    auto earlier = std::find_if(taken.begin(), taken.end(), [&](const Taken& t) { return t.port == port; });
    if (earlier != taken.end()) {
      return refused(key, "{}与{}不能使用同一端口 {}", frpsSettingLabel(key), frpsSettingLabel(earlier->key),
                     port);
    }
    taken.push_back({key, port});
  }
  return {};
}

}  // namespace

util::Result<void> validateFrpsSettings(const FrpsSettings& settings) {
  for (std::string_view key : kNumericKeys) {
    std::optional<std::int64_t> number = numberOf(settings, key);
    if (!number || *number < 0) return refused(key, "{}必须是非负整数", frpsSettingLabel(key));
  }
  std::int64_t bindPort = *numberOf(settings, "frps.bind_port");
  if (bindPort < 1 || bindPort > 65535) return refused("frps.bind_port", "frps 控制端口必须在 1-65535 之间");
  TRY(checkPorts(settings));
  if (!util::IsIPAddress(valueOf(settings, "frps.bind_addr"))) {
    return refused("frps.bind_addr", "绑定地址必须是 IP 地址");
  }
  std::string_view tlsForce = valueOf(settings, "frps.tls_force");
  if (tlsForce != "true" && tlsForce != "false") {
    return refused("frps.tls_force", "强制 TLS 必须是 true 或 false");
  }
  std::string_view logLevel = valueOf(settings, "frps.log_level");
  if (std::find(kLogLevels.begin(), kLogLevels.end(), logLevel) == kLogLevels.end()) {
    return refused("frps.log_level", "日志级别必须是 trace、debug、info、warn、error 之一");
  }
  if (util::TrimSpace(valueOf(settings, "frps.token")).empty())
    return refused("frps.token", "全局 token 不能为空");
  return {};
}

util::Result<void> checkFrpsLogFile(std::string_view chosen, std::string_view stored,
                                    std::string_view allowedDir) {
  if (chosen.empty() || chosen == "console" || chosen == stored) return {};
  const std::string dir = util::CleanPath(allowedDir);
  if (util::IsAbsolutePath(chosen)) {
    // The cleaned path has no ".." left: its parents are the directories it is under.
    std::string path = util::CleanPath(chosen);
    for (std::string parent = util::DirName(path); parent != path;
         path = parent, parent = util::DirName(path)) {
      if (parent == dir) return {};
    }
  }
  return refused("frps.log_file", "日志文件必须是 console 或 {} 下的文件", dir);
}

std::string_view frpsSettingLabel(std::string_view key) {
  for (const auto& [known, label] : kLabels) {
    if (known == key) return label;
  }
  return key;
}

std::vector<FrpsPort> frpsListenPorts(const FrpsSettings& settings) {
  std::vector<FrpsPort> ports;
  for (std::string_view key : kPortKeys) {
    std::int64_t port = numberOf(settings, key).value_or(0);
    if (port > 0) ports.push_back({key, port, "tcp"});
  }
  return ports;
}

}  // namespace tollgard::service
