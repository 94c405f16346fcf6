// Whether the frps file in place still points frps's server plug-in at this
// process's plug-in listener: a changed plugin_addr or plugin_port takes
// effect at frps only once the settings are applied again. And where the frps
// executable that verifies a file is.
#include <fmt/format.h>

#include <toml++/toml.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/process.h"
#include "service/installed_config.h"
#include "service/service.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/path.h"

namespace tollgard::service {

namespace {

// frps's plug-in named "tollgard" in the file text; none when the text is no
// TOML or names no such plug-in.
std::optional<toml::table> tollgardPlugin(const std::string& text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  const toml::array* plugins = table["httpPlugins"].as_array();
  if (plugins == nullptr) return std::nullopt;
  for (const toml::node& node : *plugins) {
    const toml::table* plugin = node.as_table();
    if (plugin != nullptr && (*plugin)["name"].value<std::string>() == "tollgard") return *plugin;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> InstalledPluginAddr(const std::string& text) {
  auto plugin = tollgardPlugin(text);
  if (!plugin) return std::nullopt;
  return (*plugin)["addr"].value<std::string>();
}

bool InstalledPluginChecksUsers(const std::string& text) {
  auto plugin = tollgardPlugin(text);
  if (!plugin) return false;
  const toml::array* ops = (*plugin)["ops"].as_array();
  if (ops == nullptr) return false;
  return std::any_of(ops->begin(), ops->end(),
                     [](const toml::node& op) { return op.value<std::string>() == "NewUserConn"; });
}

std::string PluginAddress(const config::Config& cfg) {
  return fmt::format("{}:{}", cfg.PluginAddr, cfg.PluginPort);
}

util::Result<std::string> FindFrps(const std::string& bin_setting) {
  const std::string bin = bin_setting.empty() ? "frps" : bin_setting;
  auto found = platform::LookPath(bin);
  if (found) return found;
  if (auto self = platform::ExecutablePath()) {
    std::string beside = util::JoinPath(util::DirName(*self), bin);
#ifdef _WIN32
    // "frps" beside the executable is frps.exe there, as on the search path.
    if (auto there = platform::LookPath(beside)) return there;
#else
    if (util::ExistsNotDir(beside)) return beside;
#endif
  }
  return util::fail(found.error());
}

std::string Service::pluginAddress() const {
  return PluginAddress(Cfg);
}

void Service::CheckInstalledFrpsConfig() {
  auto text = util::ReadFile(Cfg.FrpsConfigPath);
  if (!text) {
    // Nothing installed yet (or nothing readable): no claim to compare.
    frpsConfigStale = false;
    installedChecksUsers = -1;
    return;
  }
  installedChecksUsers = InstalledPluginChecksUsers(*text) ? 1 : 0;
  std::optional<std::string> installed = InstalledPluginAddr(*text);
  frpsConfigStale = installed != pluginAddress();
  if (frpsConfigStale) {
    util::log::Warn("frps 配置文件的 Plugin 地址与当前配置不一致，请在“服务端设置”重新保存并应用",
                    {{"path", Cfg.FrpsConfigPath},
                     {"installed", installed.value_or("")},
                     {"configured", pluginAddress()}});
  }
}

void Service::installedFrpsConfig(const std::string& text) {
  frpsConfigStale = InstalledPluginAddr(text) != pluginAddress();
  installedChecksUsers = InstalledPluginChecksUsers(text) ? 1 : 0;
}

bool Service::FrpsConfigStale() const {
  if (frpsConfigStale) return true;
  const int checksUsers = installedChecksUsers;
  return checksUsers >= 0 && (checksUsers == 1) != Rules.Current()->ChecksUsers();
}

}  // namespace tollgard::service
