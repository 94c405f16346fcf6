#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tollgard::service {

// frps's own parameters as stored in the settings table: key → text value.
// Every value is text, numbers included; an empty value means "not set".
using FrpsSettings = std::map<std::string, std::string>;

struct FrpsSettingDefault {
  std::string_view key;
  std::string_view value;
};

// The fourteen frps.* keys in their fixed order, with their defaults. An
// empty default for the token and the dashboard password means "generate one".
inline constexpr std::array<FrpsSettingDefault, 14> frpsSettingDefaults{{
    {"frps.bind_addr", "0.0.0.0"},
    {"frps.bind_port", "7000"},
    {"frps.vhost_http_port", "0"},
    {"frps.vhost_https_port", "0"},
    {"frps.subdomain_host", ""},
    {"frps.tls_force", "true"},
    {"frps.token", ""},
    {"frps.dashboard_port", "7002"},
    {"frps.dashboard_user", "frps"},
    {"frps.dashboard_password", ""},
    {"frps.log_level", "info"},
    {"frps.log_file", "./data/frps.log"},
    {"frps.log_max_days", "7"},
    {"frps.max_ports_per_client", "0"},
}};

inline constexpr std::array<std::string_view, frpsSettingDefaults.size()> frpsSettingKeys = [] {
  std::array<std::string_view, frpsSettingDefaults.size()> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = frpsSettingDefaults[i].key;
  return keys;
}();

// Checks, in order: the six numeric keys are non-negative base-10 integers
// (empty reads as 0) — "<label>必须是非负整数"; frps.bind_port lies in
// 1..65535 — "frps 控制端口必须在 1-65535 之间"; the other port keys (vhost
// http and https, dashboard) lie in 0..65535 — "<label>必须在 0-65535 之间";
// no two port keys share a non-zero port — "<label>与<label>不能使用同一端口 %d"
// (the later key first); frps.bind_addr is an IP address; frps.tls_force is
// "true" or "false"; frps.log_level is trace, debug, info, warn or error; the
// trimmed token is not empty. Messages name the keys by the settings page's
// labels (frpsSettingLabel) and the error's field() is the key. A missing key
// counts as empty. Returns the first failure. (frps_settings_check.cpp)
util::Result<void> validateFrpsSettings(const FrpsSettings& settings);

// frps (often run as root) appends its log to frps.log_file, so a console
// admin may choose only "console", nothing, or an absolute path of a file
// under `allowedDir`; the `stored` value, chosen before, stays allowed.
// Otherwise "日志文件必须是 console 或 <dir> 下的文件".
// (frps_settings_check.cpp)
util::Result<void> checkFrpsLogFile(std::string_view chosen, std::string_view stored,
                                    std::string_view allowedDir);

// How the settings page labels a numeric frps.* key ("控制端口"); the key
// itself for another one.
std::string_view frpsSettingLabel(std::string_view key);

// A port frps listens on, and the setting that makes it listen there.
struct FrpsPort {
  std::string_view key;
  std::int64_t port;
  std::string_view protocol;  // "tcp" or "udp"
};

// The ports frps listens on under valid `settings`: bind_port, the vhost
// http and https ports and the dashboard port when not 0, all TCP. The
// rendered frps.toml enables no kcp or quic listener, so frps takes no UDP
// port. (frps_settings_check.cpp)
std::vector<FrpsPort> frpsListenPorts(const FrpsSettings& settings);

// Puts the trimmed input value of each of the fourteen keys into `stored`;
// keys absent from the input and other keys are left alone, and an empty
// token or dashboard password keeps the stored secret.
void mergeFrpsSettings(FrpsSettings& stored, const FrpsSettings& input);

// The text with surrounding Unicode white space removed, or "0" when nothing is left.
std::string orZero(std::string_view text);

// Which secrets EnsureSettings generated (informational).
struct FrpsSecretsGenerated {
  bool token = false;
  bool dashboardPassword = false;
};

// What a settings save gives back: the rendered frps file text (empty when the
// save failed before rendering) and whether the save succeeded.
struct FrpsSaveOutcome {
  std::string content;
  util::Result<void> result;
};

}  // namespace tollgard::service
