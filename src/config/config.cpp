/*
 * Maps a TOML file to a Config and back through one table of keys and member pointers. Decode,
 * UnknownKeys and Encode all walk that table, so a key added there is read, recognised and written
 * alike. Load starts from the defaults, overlays what the file gives, checks the restart mode and
 * last resolves the relative paths; Save writes the encoded record back. A syntax error thrown by
 * the TOML parser is caught in Load and returned as a Result like the other failures.
 */
#include "config/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cerrno>
#include <variant>
#include <vector>

#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"
#include "util/toml_keys.h"
#include "util/toml_text.h"

namespace tollgard::config {
namespace {

using util::fail;
using util::Result;

// One file key and the field it fills, in file order.
struct Field {
  const char* key;
  // The alternative held here decides both which TOML type Decode demands and how Encode writes
  // the value.
  std::variant<std::string Config::*, std::int64_t Config::*> member;
};

const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = {
      {"data_dir", &Config::DataDir},
      {"admin_addr", &Config::AdminAddr},
      {"admin_port", &Config::AdminPort},
      {"plugin_addr", &Config::PluginAddr},
      {"plugin_port", &Config::PluginPort},
      {"public_addr", &Config::PublicAddr},
      {"frps_config_path", &Config::FrpsConfigPath},
      {"frps_service_name", &Config::FrpsService},
      {"frps_restart_mode", &Config::FrpsRestart},
      {"frps_restart_command", &Config::FrpsCmd},
      {"frps_bin", &Config::FrpsBin},
      {"frps_dashboard_url", &Config::FrpsDashboard},
      {"session_ttl_hours", &Config::SessionHours},
      {"log_file", &Config::LogFile},
      {"metrics_token", &Config::MetricsToken},
      {"frps_log_dir", &Config::FrpsLogDir},
  };
  return fields;
}

// The table's keys that no field names, exactly or ignoring case.
std::vector<std::string> UnknownKeys(const toml::table& table) {
  std::vector<std::string> unknown;
  for (const auto& [key, value] : table) {
    bool known = std::any_of(Fields().begin(), Fields().end(), [&](const Field& field) {
      return util::ToLowerAscii(key.str()) == util::ToLowerAscii(field.key);
    });
    if (!known) unknown.emplace_back(key.str());
  }
  return unknown;
}

// The restart modes ApplyFrpsTOML knows; empty means auto. A wrong one is
// refused here, before anything runs, rather than after frps's file is replaced.
Result<void> CheckRestartMode(const std::string& mode) {
  const std::string lowered = util::ToLowerAscii(mode);
  if (lowered.empty() || lowered == "auto" || lowered == "command" || lowered == "none") return {};
  return fail("frps_restart_mode 无效: " + mode);
}

Result<void> Decode(const toml::table& table, Config& cfg) {
  for (const Field& field : Fields()) {
    const toml::node* node = util::FindTomlKey(table, field.key);
    // An absent key leaves the default that Load put in cfg, so a file may name just the keys it
    // changes.
    if (node == nullptr) continue;
    auto mismatch = [&](const char* want) { return util::TomlTypeMismatch(*node, field.key, want); };
    if (auto* str = std::get_if<std::string Config::*>(&field.member)) {
      auto value = node->value_exact<std::string>();
      if (!value) return fail(mismatch("string"));
      cfg.*(*str) = *value;
    } else {
      // value_exact converts nothing: for admin_port both "7001" in quotes and 7001.0 are refused.
      // Any 64-bit integer passes; the port range is CheckValues's concern.
      auto value = node->value_exact<std::int64_t>();
      if (!value) return fail(mismatch("integer"));
      cfg.*std::get<std::int64_t Config::*>(field.member) = *value;
    }
  }
  return {};
}

Result<std::string> AbsolutePath(const std::string& path) {
  if (util::IsAbsolutePath(path)) return util::CleanPath(path);
  char buf[4096];
  // Fails with ERANGE when the working directory's path and its final NUL exceed the buffer, and
  // with ENOENT when that directory has been removed.
  if (::getcwd(buf, sizeof buf) == nullptr) return fail(util::ErrnoError("getwd", path, errno));
  return util::JoinPath(buf, path);
}

}  // namespace

Config Default() {
  Config c;
  c.DataDir = "./data";
  c.AdminAddr = "0.0.0.0";
  c.AdminPort = 7001;
  c.PluginAddr = "127.0.0.1";
  c.PluginPort = 7100;
  c.PublicAddr = "127.0.0.1";
  c.FrpsConfigPath = "./data/frps.toml";
  c.FrpsService = "frps";
  c.FrpsRestart = "auto";
  c.FrpsCmd = "";
  c.FrpsBin = "frps";
  c.FrpsDashboard = "";
  c.SessionHours = 24;
  c.LogFile = "./data/tollgard-web.log";
  c.MetricsToken = "";
  c.FrpsLogDir = "";
  return c;
}

std::string absFrom(const std::string& base, const std::string& path) {
  if (path.empty() || util::IsAbsolutePath(path)) return path;
  return util::JoinPath(base, path);
}

Result<Config> Load(const std::string& path) {
  Config cfg = Default();
  cfg.ConfigPath = path;
  // Without a file there is no directory to resolve against, so the default paths stay relative
  // ("./data").
  if (path.empty()) return cfg;

  std::string abs = TRY(AbsolutePath(path));
  struct stat st {};
  if (::stat(abs.c_str(), &st) == 0) {
    auto text = util::ReadFile(abs);
    if (!text) return fail(util::wrap("解析配置文件失败", text.error()));
    toml::table table;
    try {
      table = toml::parse(*text, abs);
    } catch (const toml::parse_error& err) {
      return fail(util::wrap("解析配置文件失败", util::TomlSyntaxError(err)));
    }
    // Decode can fail with some fields already set; cfg is local, so the caller does not see such
    // a mixture.
    TRY_WRAP(Decode(table, cfg), "解析配置文件失败");
    TRY(CheckRestartMode(cfg.FrpsRestart));
    cfg.UnknownKeys = UnknownKeys(table);
    cfg.ConfigPath = abs;
  } else if (errno != ENOENT) {
    // Only ENOENT counts as a missing file. A directory that may not be searched (EACCES) stops
    // the load instead of quietly giving the defaults.
    return fail(util::ErrnoError("stat", abs, errno));
  }

  // A missing file resolves the same way: the installation that init writes
  // there, and every later run with the same -c, share one data directory
  // whatever the working directory.
  std::string base = util::DirName(abs);
  // For /etc/tollgard/a.toml the base is /etc/tollgard, and the default "./data" becomes
  // /etc/tollgard/data. FrpsBin is not resolved, so its default stays the bare name "frps".
  cfg.DataDir = absFrom(base, cfg.DataDir);
  cfg.FrpsConfigPath = absFrom(base, cfg.FrpsConfigPath);
  cfg.LogFile = absFrom(base, cfg.LogFile);
  // absFrom keeps an empty value empty; joined to the base, an unset frps_log_dir would lose its
  // special meaning.
  cfg.FrpsLogDir = absFrom(base, cfg.FrpsLogDir);
  return cfg;
}

// Writes every field, defaults and empty strings included, so a saved file pins today's defaults.
// Comments and unknown keys of an earlier file are not carried over.
std::string Encode(const Config& cfg) {
  std::string out;
  for (const Field& field : Fields()) {
    out += field.key;
    out += " = ";
    if (auto* str = std::get_if<std::string Config::*>(&field.member)) {
      out += util::TomlString(cfg.*(*str));
    } else {
      out += std::to_string(cfg.*std::get<std::int64_t Config::*>(field.member));
    }
    out += '\n';
  }
  return out;
}

Result<void> Config::Save(const std::string& path) {
  if (path.empty()) return fail("未指定配置文件路径");
  ConfigPath = path;
  std::string text = Encode(*this);
  TRY(util::MakeDirs(util::DirName(path)));
  // The text includes metrics_token, so only the owner may read the file.
  return util::ReplaceFile(path, text, 0600);
}

}  // namespace tollgard::config
