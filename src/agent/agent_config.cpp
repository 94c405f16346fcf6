/*
 * Turns a TOML file into a checked AgentConfig. LoadAgentConfig sets the path defaults, lets
 * decode overwrite them through the Fields table, then trims, checks and finally resolves relative
 * paths. The same table drives unknownKeys, so a key added there is both read and recognized.
 * Errors travel back as Result values, including the parser's exceptions.
 */
#include "agent/agent_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cerrno>
#include <variant>

#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"
#include "util/toml_keys.h"

namespace tollgard::agent {
namespace {

using Millis = std::chrono::milliseconds;

// One file key and what it fills: a text, or a duration in milliseconds.
struct Field {
  const char* key;
  // The alternative held also selects the TOML type decode demands: string for a text, integer for
  // a duration.
  std::variant<std::string AgentConfig::*, Millis AgentTimings::*> member;
};

const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = {
      {"server_url", &AgentConfig::ServerURL},
      {"client_id", &AgentConfig::ClientID},
      {"client_key", &AgentConfig::ClientKey},
      {"frpc_bin", &AgentConfig::FrpcBin},
      {"frpc_config_path", &AgentConfig::FrpcConfigPath},
      {"state_dir", &AgentConfig::StateDir},
      {"report_interval_ms", &AgentTimings::reportInterval},
      {"retry_interval_ms", &AgentTimings::retryInterval},
      {"backoff_initial_ms", &AgentTimings::backoffInitial},
      {"backoff_max_ms", &AgentTimings::backoffMax},
  };
  return fields;
}

// An absent key leaves the value already in cfg, which is how defaults survive. The first bad
// value ends decoding, with earlier fields already written.
util::Result<void> decode(const toml::table& table, AgentConfig& cfg) {
  for (const Field& field : Fields()) {
    const toml::node* node = util::FindTomlKey(table, field.key);
    if (node == nullptr) continue;
    auto mismatch = [&](const char* want) { return util::TomlTypeMismatch(*node, field.key, want); };
    if (auto* text = std::get_if<std::string AgentConfig::*>(&field.member)) {
      // value_exact does no conversion, so a number is refused where a string is wanted, and 30.0
      // is refused for a duration.
      auto value = node->value_exact<std::string>();
      if (!value) return util::fail(mismatch("string"));
      cfg.*(*text) = *value;
      continue;
    }
    auto value = node->value_exact<std::int64_t>();
    if (!value) return util::fail(mismatch("integer"));
    if (*value < 1) return util::fail(std::string(field.key) + " 必须大于 0");
    cfg.Timings.*std::get<Millis AgentTimings::*>(field.member) = Millis(*value);
  }
  return {};
}

std::vector<std::string> unknownKeys(const toml::table& table) {
  std::vector<std::string> unknown;
  for (const auto& [key, value] : table) {
    // Keys are compared in lower case, so Server_URL is known, but an unknown key is reported as
    // the file spells it.
    const std::string lowered = util::ToLowerAscii(key.str());
    if (std::none_of(Fields().begin(), Fields().end(), [&](const Field& f) { return lowered == f.key; })) {
      unknown.emplace_back(key.str());
    }
  }
  return unknown;
}

// Makes the path independent of later changes of working directory, since its folder becomes the
// base for other paths.
util::Result<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return util::CleanPath(path);
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return util::fail(util::ErrnoError("getwd", path, errno));
  return util::JoinPath(buf, path);
}

std::string resolve(const std::string& base, const std::string& path) {
  // An empty path stays empty instead of turning into the base directory.
  if (path.empty() || path.front() == '/') return path;
  return util::JoinPath(base, path);
}

util::Result<void> check(const AgentConfig& cfg) {
  for (auto [key, value] : {std::pair{"server_url", &cfg.ServerURL}, std::pair{"client_id", &cfg.ClientID},
                            std::pair{"client_key", &cfg.ClientKey}}) {
    if (util::TrimSpace(*value).empty()) return util::fail(std::string("缺少配置项 ") + key);
  }
  const std::string scheme = util::ToLowerAscii(cfg.ServerURL.substr(0, cfg.ServerURL.find("://") + 3));
  if (scheme != "http://" && scheme != "https://") {
    return util::fail("server_url 无效: " + cfg.ServerURL + "（应以 http:// 或 https:// 开头）");
  }
  if (util::TrimSpace(cfg.FrpcBin).empty()) return util::fail("缺少配置项 frpc_bin");
  return {};
}

}  // namespace

util::Result<AgentConfig> LoadAgentConfig(const std::string& path) {
  AgentConfig cfg;
  cfg.FrpcBin = "frpc";
  cfg.FrpcConfigPath = "./frpc.toml";
  cfg.StateDir = "./state";
  const std::string abs = TRY_WRAP(absolutePath(path), "读取配置文件失败");
  const std::string text = TRY_WRAP(util::ReadFile(abs), "读取配置文件失败");
  toml::table table;
  try {
    // This parse reports syntax errors by throwing; the catch turns them into the Result that
    // callers expect. Passing abs lets the error name its source.
    table = toml::parse(text, abs);
  } catch (const toml::parse_error& err) {
    return util::fail(util::wrap("解析配置文件失败", util::TomlSyntaxError(err)));
  }
  TRY_WRAP(decode(table, cfg), "解析配置文件失败");
  cfg.UnknownKeys = unknownKeys(table);
  cfg.ConfigPath = abs;
  // Trimming comes before check, because a leading space would spoil the scheme comparison.
  // ClientKey is kept exactly as written.
  cfg.ServerURL = std::string(util::TrimSpace(cfg.ServerURL));
  cfg.ClientID = std::string(util::TrimSpace(cfg.ClientID));
  TRY(check(cfg));
  // Strip a final slash so that routes join cleanly.
  while (cfg.ServerURL.ends_with('/')) cfg.ServerURL.pop_back();

  const std::string base = util::DirName(abs);
  cfg.FrpcConfigPath = resolve(base, cfg.FrpcConfigPath);
  cfg.StateDir = resolve(base, cfg.StateDir);
  // A bare "frpc" must stay bare for the PATH lookup; "bin/frpc" is taken from the config file's
  // folder.
  if (cfg.FrpcBin.find('/') != std::string::npos) cfg.FrpcBin = resolve(base, cfg.FrpcBin);
  struct stat st {};
  // Only the read bit for others counts, not the group's. A failed stat leaves the flag false
  // rather than failing the load.
  cfg.ReadableByOthers = ::stat(abs.c_str(), &st) == 0 && (st.st_mode & 0004) != 0;
  return cfg;
}

}  // namespace tollgard::agent
