#include "config/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "util/host_address.h"
#include "util/path.h"
#include "util/text.h"

namespace tollgard::config {
namespace {

using Severity = Finding::Severity;

Finding ok(std::string text) {
  return {Severity::kOk, std::move(text)};
}
Finding warning(std::string text) {
  return {Severity::kWarning, std::move(text)};
}
Finding error(std::string text) {
  return {Severity::kError, std::move(text)};
}

void checkPort(std::vector<Finding>& out, std::string_view key, std::int64_t port) {
  const std::string name(key);
  if (port < 0 || port > 65535) {
    out.push_back(error(name + " 超出范围 0–65535: " + std::to_string(port)));
  } else if (port == 0) {
    out.push_back(warning(name + " 为 0: 每次启动随机选择端口"));
  }
}

// A listen address: empty (every interface), an IP address or a host name.
void checkListenAddr(std::vector<Finding>& out, std::string_view key, const std::string& addr) {
  if (addr.empty() || util::IsIPAddress(addr) || util::IsHostName(addr)) return;
  out.push_back(error(std::string(key) + " 不是 IP 地址或主机名: " + addr));
}

void checkRestart(std::vector<Finding>& out, const Config& cfg) {
  const std::string mode = util::ToLowerAscii(cfg.FrpsRestart);
  if ((mode.empty() || mode == "auto") && cfg.FrpsService.empty()) {
    out.push_back(error("frps_restart_mode 为 auto 但 frps_service_name 为空"));
  } else if (mode == "command" && cfg.FrpsCmd.empty()) {
    out.push_back(error("frps_restart_mode=command 但未配置 frps_restart_command"));
  }
}

// A listener on `a`:`port` and one on `b`:`port` would take the same socket
// when the addresses are equal or one of them means every interface.
bool listenersCollide(const Config& cfg) {
  if (cfg.AdminPort != cfg.PluginPort || cfg.AdminPort == 0) return false;
  auto everywhere = [](const std::string& addr) { return addr.empty() || addr == "0.0.0.0" || addr == "::"; };
  return cfg.AdminAddr == cfg.PluginAddr || everywhere(cfg.AdminAddr) || everywhere(cfg.PluginAddr);
}

// The nearest existing directory at or above `dir`: where creating it begins.
std::string existingAncestor(std::string dir) {
  struct stat st {};
  while (::stat(dir.c_str(), &st) != 0 && !dir.empty()) {
    std::string parent = util::DirName(dir);
    if (parent == dir) break;  // "/", ".", or a drive's root such as "C:\"
    dir = parent;
  }
  return dir;
}

// Empty when this process may create entries in `dir` (or in the directory
// that creating it would start from); otherwise why not.
std::string whyNotWritableDir(const std::string& dir) {
  const std::string base = existingAncestor(dir);
  struct stat st {};
  if (::stat(base.c_str(), &st) != 0) return base + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return base + " 不是目录";
  if (::access(base.c_str(), W_OK | X_OK) != 0) return base + ": " + std::strerror(errno);
  return "";
}

// A file that is written in place: the file itself when it exists, its
// directory otherwise.
std::string whyNotWritableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return whyNotWritableDir(util::DirName(path));
  if (S_ISDIR(st.st_mode)) return path + " 是目录";
  if (::access(path.c_str(), W_OK) != 0) return path + ": " + std::strerror(errno);
  return "";
}

}  // namespace

std::vector<Finding> CheckValues(const Config& cfg) {
  std::vector<Finding> out;
  for (const std::string& key : cfg.UnknownKeys) out.push_back(warning("未知配置项: " + key));
  if (cfg.DataDir.empty()) out.push_back(error("data_dir 为空"));
  checkListenAddr(out, "admin_addr", cfg.AdminAddr);
  checkPort(out, "admin_port", cfg.AdminPort);
  checkListenAddr(out, "plugin_addr", cfg.PluginAddr);
  checkPort(out, "plugin_port", cfg.PluginPort);
  if (listenersCollide(cfg))
    out.push_back(error("admin_port 与 plugin_port 相同: " + std::to_string(cfg.AdminPort)));
  if (!util::IsIPAddress(cfg.PublicAddr) && !util::IsHostName(cfg.PublicAddr)) {
    out.push_back(error("public_addr 不是 IP 地址或主机名: " + cfg.PublicAddr));
  }
  checkRestart(out, cfg);
  if (!cfg.FrpsDashboard.empty() && !cfg.FrpsDashboard.starts_with("http://") &&
      !cfg.FrpsDashboard.starts_with("https://")) {
    out.push_back(error("frps_dashboard_url 须以 http:// 或 https:// 开头: " + cfg.FrpsDashboard));
  }
  // Guessed with one request each, at no cost: /metrics has no failure throttle.
  if (!cfg.MetricsToken.empty() && cfg.MetricsToken.size() < 16) {
    out.push_back(error("metrics_token 过短（至少 16 个字符）"));
  }
  if (cfg.SessionHours <= 0) {
    out.push_back(error("session_ttl_hours 须为正数: " + std::to_string(cfg.SessionHours)));
  }
  if (out.empty()) out.push_back(ok("配置项取值有效"));
  return out;
}

std::vector<Finding> CheckPaths(const Config& cfg) {
  std::vector<Finding> out;
  if (!cfg.DataDir.empty()) {
    const std::string db = cfg.DataDir + "/tollgard.db";
    if (std::string why = whyNotWritableDir(cfg.DataDir); !why.empty()) {
      out.push_back(error("data_dir 不可写: " + why));
    } else if (std::string why_db = whyNotWritableFile(db); !why_db.empty()) {
      out.push_back(error("数据库不可写: " + why_db));
    } else if (struct stat st{}; ::stat(db.c_str(), &st) != 0) {
      out.push_back(warning("数据库尚未创建（先运行 init）: " + db));
    } else {
      out.push_back(ok("数据库: " + db));
    }
  }
  // frps's file is written to a temporary name beside it and renamed into place.
  if (std::string why = whyNotWritableDir(util::DirName(cfg.FrpsConfigPath)); !why.empty()) {
    out.push_back(error("frps_config_path 所在目录不可写: " + why));
  }
  if (cfg.LogFile.empty()) {
    out.push_back(ok("日志只写到标准输出"));
  } else if (std::string why = whyNotWritableFile(cfg.LogFile); !why.empty()) {
    out.push_back(error("log_file 不可写: " + why));
  }
  return out;
}

}  // namespace tollgard::config
