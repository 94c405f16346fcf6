#pragma once

// The agent API: authentication with client_id and secret, the configuration
// long-poll and the status report.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/api_timings.h"
#include "api/http_names.h"
#include "http/shutdown_signal.h"
#include "http/worker_pool.h"
#include "service/agent_access.h"
#include "service/service.h"

namespace tollgard::api {

// Refers to the access decisions, the Service, the worker pool and the
// timings, which outlive it.
class AgentApi {
 public:
  AgentApi(service::AgentAccess& access, service::Service& svc, http::WorkerPool& workers,
           const ApiTimings& timings)
      : access_(access), svc_(svc), workers_(workers), timings_(timings) {}

  // POST /api/client/v1/auth. Refused with 429 while the caller is throttled.
  asio::awaitable<Response> Authenticate(Request& req);
  // GET /api/client/v1/config?version=V: the document at once when V is 0 or
  // behind, otherwise a wait (on timers, holding no thread and no lock) for a
  // newer version until the deadline.
  asio::awaitable<Response> Config(Request& req);
  // POST /api/client/v1/report: 401 without a live token, 404 or 403 when its
  // client is gone or disabled, then the body.
  asio::awaitable<Response> Report(Request& req);
  // The report's body rule: read only with a live token (401 otherwise,
  // before the body), its first kMaxBodyBytes kept.
  http::BodyPolicy ReportBody();

 private:
  // What one pass of the configuration long-poll decided: `answer` when set
  // (a refusal, or the document), else a wait past `version`.
  struct ConfigPass {
    std::optional<asio::awaitable<Response>> answer;
    std::int64_t version = 0;
    std::int64_t client_db_id = 0;
  };
  // `waitedFor`: the client row the previous pass waited for (0 on the first).
  ConfigPass configPass(const Request& req, std::int64_t known, std::int64_t waitedFor);
  asio::awaitable<Response> sendDocument(const Request& req, std::string client_id);
  // Waits until client `client_db_id`'s version is raised (or any raise after
  // generation `seen`), `duration` passes, or the request is stopped.
  asio::awaitable<http::WaitEnd> waitForRaise(const Request& req, std::int64_t client_db_id,
                                              std::uint64_t seen,
                                              std::chrono::steady_clock::duration duration);

  // The live agent session of the request's "Authorization: Bearer TOKEN" header.
  std::optional<service::clientSession> session(const Request& req);

  service::AgentAccess& access_;
  service::Service& svc_;
  http::WorkerPool& workers_;
  const ApiTimings& timings_;
};

}  // namespace tollgard::api
