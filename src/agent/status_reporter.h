#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "agent/agent_config.h"
#include "agent/agent_session.h"
#include "agent/frpc_supervisor.h"
#include "agent/http_client.h"
#include "agent/server_api.h"

namespace tollgard::agent {

// The watch loop: tends frpc (its exits and restarts) and reports to
// tollgard-web whether frpc runs and each proxy's state from frpc's own
// admin API, every report interval and shortly after each change. A report
// refused with 401 ends the session's token, so that the control loop
// authenticates again.
class StatusReporter {
 public:
  StatusReporter(const AgentConfig& cfg, FrpcSupervisor& frpc, AgentSession& session);

  // Runs until `stop` is requested.
  void Run(std::stop_token stop);
  // Something changed: report shortly.
  void Soon();

 private:
  void report(std::stop_token stop);

  const AgentConfig& cfg_;
  FrpcSupervisor& frpc_;
  AgentSession& session_;
  HttpClient http_;
  ServerApi api_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  bool soon_ = false;
  std::chrono::steady_clock::time_point nextReport_;
  bool failureLogged_ = false;
};

}  // namespace tollgard::agent
