// Request targets as a client sends them: split into path and query, the path
// routed over the admin API's id routes, the id read from the route and the
// list parameters from the query, each checked against a reading of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "http/request_target.h"
#include "http/router.h"
#include "number_checks.h"

namespace {

namespace http = tollgard::http;

http::Router IdRoutes() {
  http::Handler none = [](http::Request&) -> http::asio::awaitable<http::Response> {
    co_return http::NotFound();
  };
  http::Router r;
  for (const char* pattern : {
           "GET /api/admin/clients",
           "PUT /api/admin/clients/{id}",
           "DELETE /api/admin/clients/{id}",
           "POST /api/admin/clients/{id}/reset-secret",
           "POST /api/admin/clients/{id}/reconnect",
           "GET /api/admin/proxies",
           "PUT /api/admin/proxies/{id}",
           "DELETE /api/admin/proxies/{id}",
           "POST /api/admin/proxies/{id}/toggle",
           "GET /api/admin/logs",
           "GET /api/admin/traffic",
       }) {
    r.Handle(pattern, none);
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const http::Router routes = IdRoutes();
  http::Request req;
  req.target = std::string(reinterpret_cast<const char*>(data), size);
  if (!http::ParseRequestTarget(req.target, req.path, req.raw_query)) return 0;
  FUZZ_CHECK(req.path.starts_with('/'));
  FUZZ_CHECK(req.raw_query.find('#') == std::string::npos);

  for (const char* method : {"GET", "PUT", "DELETE", "POST"}) {
    http::Router::Match match = routes.Find(method, req.path);
    FUZZ_CHECK((match.handler == nullptr) == match.refusal.has_value());
    if (match.handler == nullptr) continue;
    for (const auto& [name, value] : match.params) {
      FUZZ_CHECK(name == "id" && !value.empty() && value.find('/') == std::string::npos);
      tollgard::fuzz::CheckPathID(value);
    }
  }
  for (std::string_view key : {"page", "page_size", "client_id", "days", "level"}) {
    tollgard::fuzz::CheckQueryNumbers(req, key);
  }
  return 0;
}
