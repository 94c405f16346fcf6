#include "api/routing.h"

#include <chrono>
#include <memory>
#include <optional>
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

Response bodyTooLarge() {
  return writeErr(413, "请求体过大");
}

// The route that takes `req`, or the answer when none does; sets req.route.
struct Resolved {
  http::Router::Match match;
  std::optional<Response> answer;
};

Resolved resolve(const http::Router& router, Request& req) {
  Resolved r{.match = router.Find(req.method, req.path), .answer = std::nullopt};
  req.route = r.match.route;
  if (req.path.starts_with("/api/") && (r.match.refusal || req.route == kConsoleRoute)) {
    // An API path is never the console's page: unknown, or known under other methods.
    req.route = kUnmatched;
    std::string methods = apiMethods(router, req.path);
    if (methods.empty()) {
      r.answer = writeErr(404, "接口不存在");
    } else {
      r.answer = http::MethodNotAllowed();
      r.answer->headers.Set("Allow", methods);
    }
  } else if (r.match.refusal) {
    req.route = kUnmatched;
    r.answer = std::move(r.match.refusal);
  }
  return r;
}

}  // namespace

http::Site serveRoutes(http::Router router) {
  auto shared = std::make_shared<const http::Router>(std::move(router));
  http::Site site;
  // Not a coroutine: the route's handler runs without a frame of this beneath it.
  site.handler = [shared](Request& req) -> asio::awaitable<Response> {
    Resolved r = resolve(*shared, req);
    if (r.answer) return http::Ready(std::move(*r.answer));
    req.params = std::move(r.match.params);
    return (*r.match.handler)(req);
  };
  site.body_policy = [shared](Request& head) -> http::BodyAdmission {
    Resolved r = resolve(*shared, head);
    if (r.answer) return http::BodyAdmission::Refuse(std::move(*r.answer));
    if (r.match.body == nullptr) return http::BodyAdmission::UpTo(http::kUnusedBodyBytes, bodyTooLarge());
    head.params = std::move(r.match.params);
    return (*r.match.body)(head);
  };
  return site;
}

http::BodyPolicy bodyUpTo(std::size_t limit) {
  return [limit](Request&) { return http::BodyAdmission::UpTo(limit, bodyTooLarge()); };
}

void countAnswer(const Request& req, const Response& res, std::chrono::steady_clock::time_point started) {
  metrics::Registry& m = metrics::Process();
  const std::string route_label = metrics::Label("route", req.route.empty() ? kUnmatched : req.route);
  m.requests.At(route_label + "," + metrics::Label("status", std::to_string(res.status))).Add();
  m.request_seconds.At(route_label).Observe(std::chrono::steady_clock::now() - started);
  if (req.route == "POST /api/admin/login") {
    m.admin_logins.At(metrics::Label("result", resultOf(res.status))).Add();
  }
  if (req.route == "POST /api/client/v1/auth") {
    m.agent_auths.At(metrics::Label("result", resultOf(res.status))).Add();
  }
}

}  // namespace tollgard::api
