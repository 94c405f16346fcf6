#pragma once

#include "api/http_names.h"
#include "http/worker_pool.h"
#include "service/clock.h"
#include "service/first_admin_setup.h"

namespace tollgard::api {

// GET and POST /api/admin/setup: the first admin, created in the browser
// while none exists. Neither needs a session.
class SetupApi {
 public:
  SetupApi(service::FirstAdminSetup& setup, http::WorkerPool& workers, const service::WallClock& now)
      : setup_(setup), workers_(workers), now_(now) {}

  // 200 {"needed": true|false}: whether the console shows the setup page
  // instead of the sign-in. Nothing else is told.
  asio::awaitable<Response> State(Request& req);
  // Body {token, username, password}: creates the first admin and answers
  // as a sign-in does (session cookie and CSRF token). The token may be left
  // out by a request made in a browser on this host to this host (see
  // madeOnThisHost); refusals as FirstAdminSetup::Create says, and 400
  // "请求格式错误" for a body that does not decode.
  asio::awaitable<Response> Create(Request& req);

 private:
  service::FirstAdminSetup& setup_;
  http::WorkerPool& workers_;
  const service::WallClock& now_;
};

}  // namespace tollgard::api
