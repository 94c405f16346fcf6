#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/error.h"

namespace tollgard::config {

// Process-level settings from the TOML file. Fields are in file order; every
// field but ConfigPath and UnknownKeys is one key. Only frps_restart_mode is
// validated here (Load); the users of the other fields decide what an empty
// or odd value means.
struct Config {
  std::string DataDir;            // data_dir
  std::string AdminAddr;          // admin_addr
  std::int64_t AdminPort = 0;     // admin_port
  std::string PluginAddr;         // plugin_addr
  std::int64_t PluginPort = 0;    // plugin_port
  std::string PublicAddr;         // public_addr
  std::string FrpsConfigPath;     // frps_config_path
  std::string FrpsService;        // frps_service_name
  std::string FrpsRestart;        // frps_restart_mode
  std::string FrpsCmd;            // frps_restart_command
  std::string FrpsBin;            // frps_bin
  std::string FrpsDashboard;      // frps_dashboard_url
  std::int64_t SessionHours = 0;  // session_ttl_hours
  std::string LogFile;            // log_file
  std::string MetricsToken;       // metrics_token
  // frps_log_dir: the directory under which frps.log_file may name a file;
  // empty means the directory of the stored value.
  std::string FrpsLogDir;
  std::string ConfigPath;  // the file this record came from; never written
  // The file's top-level keys that name no field (a misspelt key is ignored,
  // so it is worth a warning at start); never written.
  std::vector<std::string> UnknownKeys;

  // Writes the whole record as a TOML file (0600, parents 0755) and sets ConfigPath.
  // The file is replaced whole or not at all. Fails with "未指定配置文件路径" for
  // an empty path.
  util::Result<void> Save(const std::string& path);

  bool operator==(const Config&) const = default;
};

// The built-in defaults.
Config Default();

// Defaults overlaid with the file at `path`. A missing file gives the defaults
// (ConfigPath = path as given). Relative data_dir, frps_config_path, log_file
// and frps_log_dir, the defaults' included, are resolved against the file's
// directory, whether or not the file exists. A malformed file or a value of the wrong
// type fails with "解析配置文件失败: <reason>"; a frps_restart_mode other than
// auto, command, none (ASCII case ignored) or empty (auto) fails with
// "frps_restart_mode 无效: <value>". Keys naming no field are listed in UnknownKeys.
util::Result<Config> Load(const std::string& path);

// The file text Save writes for `cfg`.
std::string Encode(const Config& cfg);

// An empty or absolute path unchanged; otherwise joined to `base` and cleaned.
std::string absFrom(const std::string& base, const std::string& path);

}  // namespace tollgard::config
