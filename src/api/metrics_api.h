#pragma once

#include "api/http_names.h"
#include "config/config.h"
#include "service/service.h"

namespace tollgard::api {

// GET /metrics: the process's metrics in the Prometheus text format.
class MetricsApi {
 public:
  MetricsApi(service::Service& svc, const config::Config& cfg) : svc_(svc), cfg_(cfg) {}

  // Open without a session to a caller on this host (a loopback peer whose
  // request was not forwarded by a reverse proxy); from elsewhere only with
  // "Authorization: Bearer <metrics_token>", and not at all while
  // metrics_token is empty (403). A wrong or missing token: 401.
  asio::awaitable<Response> Metrics(Request& req);

 private:
  service::Service& svc_;
  const config::Config& cfg_;
};

}  // namespace tollgard::api
