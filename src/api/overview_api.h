#pragma once

// The admin API's read-only pages: overview, frps runtime, traffic and the
// event log.

#include "api/auth_api.h"
#include "api/http_names.h"
#include "service/reports.h"
#include "service/service.h"

namespace tollgard::api {

// Refers to the reports and the Service (for frps's runtime), which outlive it.
class OverviewApi {
 public:
  OverviewApi(service::Reports& reports, service::Service& svc) : reports_(reports), svc_(svc) {}

  asio::awaitable<Response> Overview(Request& req, const AdminCaller& caller);
  asio::awaitable<Response> Runtime(Request& req, const AdminCaller& caller);
  // ?client_id=&days=
  asio::awaitable<Response> Traffic(Request& req, const AdminCaller& caller);
  // ?client_id=&event=&level=&page=&page_size=
  asio::awaitable<Response> Logs(Request& req, const AdminCaller& caller);

 private:
  service::Reports& reports_;
  service::Service& svc_;
};

}  // namespace tollgard::api
