#pragma once

// Admin authentication over HTTP: the session cookie, the check in front of
// every admin route, and the login, logout, me and password routes.

#include <chrono>
#include <functional>

#include "api/http_names.h"
#include "http/worker_pool.h"
#include "service/admin_access.h"
#include "service/clock.h"

namespace tollgard::api {

using service::AdminCaller;

// The answer to a successful sign-in: 200 with csrf_token, expires_at and
// username, and the session's cookie.
Response signedIn(const Request& req, const service::adminSession& session,
                  std::chrono::system_clock::time_point now);

// An admin route's handler: the request and its caller.
using AdminHandler = std::function<asio::awaitable<Response>(Request&, const AdminCaller&)>;

// Refers to the access decisions, the worker pool and the wall clock, which
// outlive it.
class AuthApi {
 public:
  AuthApi(service::AdminAccess& access, http::WorkerPool& workers, const service::WallClock& now)
      : access_(access), workers_(workers), now_(now) {}

  // Stands in front of every admin route: the caller named by the request's
  // tollgard_session cookie, with X-CSRF-Token checked for a method other
  // than GET, HEAD and OPTIONS; a refusal answers with its status. Then `next`.
  http::Handler Admin(AdminHandler next);
  // The body rule of every admin route: a body is read only for a caller Admin
  // lets through (its refusal otherwise, before the body), its first
  // kMaxBodyBytes kept.
  http::BodyPolicy AdminBody();

  asio::awaitable<Response> Login(Request& req);
  asio::awaitable<Response> Logout(Request& req, const AdminCaller& caller);
  asio::awaitable<Response> Me(Request& req, const AdminCaller& caller);
  asio::awaitable<Response> ChangePassword(Request& req, const AdminCaller& caller);

 private:
  service::AdminAccess& access_;
  http::WorkerPool& workers_;
  const service::WallClock& now_;
};

}  // namespace tollgard::api
