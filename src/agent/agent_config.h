#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "util/error.h"

namespace tollgard::agent {

// How often the agent acts. The defaults are the production values; the
// tuning keys of the file change them (tests shorten them).
struct AgentTimings {
  std::chrono::milliseconds reportInterval{std::chrono::seconds(30)};  // report_interval_ms
  // Between attempts while the secret is refused or the client is disabled.
  std::chrono::milliseconds retryInterval{std::chrono::seconds(60)};  // retry_interval_ms
  // Network failures and frpc exits: the first wait, doubled up to the last.
  std::chrono::milliseconds backoffInitial{std::chrono::seconds(1)};  // backoff_initial_ms
  std::chrono::milliseconds backoffMax{std::chrono::seconds(60)};     // backoff_max_ms
  // A stopped frpc gets this long after SIGTERM before it is killed.
  std::chrono::milliseconds frpcStopGrace{std::chrono::seconds(10)};
  // Longest wait for one answer of tollgard-web (the long-poll waits about 16 s).
  std::chrono::milliseconds longPollLimit{std::chrono::seconds(60)};
  // Longest wait for every other answer.
  std::chrono::milliseconds requestLimit{std::chrono::seconds(15)};
};

// tollgard-agent.toml.
struct AgentConfig {
  std::string ServerURL;       // server_url: tollgard-web's admin listener, http:// or https://
  std::string ClientID;        // client_id
  std::string ClientKey;       // client_key: the client's secret
  std::string FrpcBin;         // frpc_bin: looked up on PATH when it holds no slash
  std::string FrpcConfigPath;  // frpc_config_path: the file written for frpc
  std::string StateDir;        // state_dir: what the agent keeps (frpc's admin password)
  AgentTimings Timings;
  std::string ConfigPath;  // the file this record came from
  // The file's keys that name no setting: a warning each at start.
  std::vector<std::string> UnknownKeys;
  // The file can be read by other users, though it holds the secret.
  bool ReadableByOthers = false;
};

// The file at `path`. Relative frpc_config_path, state_dir and frpc_bin with a
// slash are resolved against the file's directory. Fails with
// "读取配置文件失败: <reason>" when it cannot be read, "解析配置文件失败:
// <reason>" for malformed TOML or a value of the wrong type, "缺少配置项 <key>"
// for an empty or absent server_url, client_id or client_key, "server_url
// 无效: <value>" for a URL that is not http:// or https://, and
// "解析配置文件失败: <key> 必须大于 0" for a tuning key below 1.
util::Result<AgentConfig> LoadAgentConfig(const std::string& path);

}  // namespace tollgard::agent
