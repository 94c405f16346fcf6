#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "agent/agent_config.h"
#include "agent/backoff.h"
#include "agent/frpc_output.h"
#include "agent/http_client.h"
#include "platform/child_process.h"
#include "shared/agent.h"
#include "shared/frpc_toml.h"
#include "util/error.h"

namespace tollgard::agent {

// frpc as the agent's child: its file, its start, reloads and restarts.
// Thread-safe: the control loop applies documents and stops it, the watch
// loop tends it and reads its proxies' states.
class FrpcSupervisor {
 public:
  // `adminPassword` guards frpc's admin API.
  FrpcSupervisor(const AgentConfig& cfg, std::string adminPassword);
  ~FrpcSupervisor();

  // Writes frpc.toml for `doc` (atomically, 0600) and starts frpc, or has the
  // running one reload it (GET /api/reload). frpc starts afresh instead when
  // the reload fails or when frps's address, port, token, TLS or the client
  // changed, which a reload does not take. A start that fails is retried by
  // Tend with back-off; only a file that cannot be written is an error.
  util::Result<void> Apply(const shared::ClientConfigResponse& doc, HttpClient& http);
  // Stops frpc until the next Apply; `why` goes to the log.
  void Stop(const std::string& why);
  // Notices an exit of frpc (logged) and starts it again once its back-off
  // has passed. True when frpc stopped or started, which is worth a report.
  bool Tend();
  // frpc's admin API while frpc runs.
  std::optional<shared::FrpcWebServer> Running();

 private:
  // Under mu_.
  util::Result<void> writeFile(const shared::ClientConfigResponse& doc);
  // Writes the file with a new admin port and starts frpc; on failure
  // schedules the next try.
  void startLocked();
  void stopLocked();

  const AgentConfig& cfg_;
  std::mutex mu_;
  shared::FrpcWebServer web_;
  // What frpc should run; none while stopped.
  std::optional<shared::ClientConfigResponse> wanted_;
  std::optional<platform::ChildProcess> child_;
  // frpc's output on its way to the agent's log, while frpc runs.
  std::optional<OutputRelay> output_;
  std::chrono::steady_clock::time_point startedAt_;
  std::chrono::steady_clock::time_point nextStart_;
  Backoff restarts_;
};

}  // namespace tollgard::agent
