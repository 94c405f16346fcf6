#pragma once

// tollgard-web's agent API as the agent calls it.

#include <cstdint>
#include <functional>
#include <string>

#include "agent/agent_config.h"
#include "agent/http_client.h"
#include "shared/agent.h"
#include "util/error.h"

namespace tollgard::agent {

// One answer: its status, its body, and the message of a JSON error answer
// ({"error": "..."}; empty for other bodies).
struct ServerAnswer {
  long status = 0;
  std::string body;
  std::string error;
};

// Refers to the configuration and an HTTP client, which outlive it. Each call
// fails only for transport errors (and cancellation); every status comes back.
class ServerApi {
 public:
  ServerApi(const AgentConfig& cfg, HttpClient& http) : cfg_(cfg), http_(http) {}

  // POST /api/client/v1/auth with client_id, client_key and the agent's
  // version, host name and system.
  util::Result<ServerAnswer> Authenticate();
  // GET /api/client/v1/config?version=V: may wait about 16 s; ends early
  // when `cancelled` answers true.
  util::Result<ServerAnswer> Config(const std::string& token, std::int64_t version,
                                    const std::function<bool()>& cancelled);
  // POST /api/client/v1/report; ends early when `cancelled` answers true.
  util::Result<ServerAnswer> Report(const std::string& token, const shared::ClientReportRequest& report,
                                    const std::function<bool()>& cancelled);

 private:
  util::Result<ServerAnswer> send(HttpRequest req, const std::function<bool()>& cancelled = {});

  const AgentConfig& cfg_;
  HttpClient& http_;
};

}  // namespace tollgard::agent
