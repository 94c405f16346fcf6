#include "api/routing.h"

#include <chrono>
#include <memory>
#include <string>

#include "api/respond.h"
#include "metrics/registry.h"
#include "util/text.h"

namespace tollgard::api {
namespace {

const char* resultOf(unsigned status) {
  if (status >= 200 && status < 300) return "success";
  if (status == 401 || status == 403) return "failure";
  if (status == 429) return "throttled";
  return "error";
}

void record(std::string_view route, unsigned status, std::chrono::nanoseconds took) {
  metrics::Registry& m = metrics::Process();
  const std::string route_label = metrics::Label("route", route);
  m.requests.At(route_label + "," + metrics::Label("status", std::to_string(status))).Add();
  m.request_seconds.At(route_label).Observe(took);
  if (route == "POST /api/admin/login") m.admin_logins.At(metrics::Label("result", resultOf(status))).Add();
  if (route == "POST /api/client/v1/auth") m.agent_auths.At(metrics::Label("result", resultOf(status))).Add();
}

// The console's catch-all, which takes every GET no other route takes.
constexpr std::string_view kConsoleRoute = "GET /";
// The route label of requests no route took.
constexpr std::string_view kUnmatched = "unmatched";

// The methods of the API routes that match `path`, as an Allow header
// ("POST, PUT"); empty when none does. No route answers OPTIONS, so the
// router's refusal of it lists every method that some route of the path
// takes; the console's catch-all adds GET and HEAD, which are left out.
std::string apiMethods(const http::Router& router, std::string_view path) {
  http::Router::Match probe = router.Find("OPTIONS", path);
  std::string methods;
  if (!probe.refusal) return methods;
  for (std::string_view method : util::SplitString(probe.refusal->headers.Get("Allow"), ',')) {
    while (method.starts_with(' ')) method.remove_prefix(1);
    if (method == "GET" || method == "HEAD") continue;
    methods += methods.empty() ? "" : ", ";
    methods += method;
  }
  return methods;
}

}  // namespace

Handler serveRoutes(http::Router router) {
  auto shared = std::make_shared<const http::Router>(std::move(router));
  return [shared](Request& req) -> asio::awaitable<Response> {
    const auto start = std::chrono::steady_clock::now();
    http::Router::Match match = shared->Find(req.method, req.path);
    std::string_view route = match.route;
    Response res;
    if (req.path.starts_with("/api/") && (match.refusal || route == kConsoleRoute)) {
      // An API path is never the console's page: unknown, or known under other methods.
      route = kUnmatched;
      std::string methods = apiMethods(*shared, req.path);
      if (methods.empty()) {
        res = writeErr(404, "接口不存在");
      } else {
        res = http::MethodNotAllowed();
        res.headers.Set("Allow", methods);
      }
    } else if (match.refusal) {
      route = kUnmatched;
      res = std::move(*match.refusal);
    } else {
      req.params = std::move(match.params);
      res = co_await (*match.handler)(req);
    }
    record(route, res.status, std::chrono::steady_clock::now() - start);
    co_return res;
  };
}

}  // namespace tollgard::api
