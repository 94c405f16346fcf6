#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_timings.h"
#include "api/http_names.h"
#include "config/config.h"
#include "http/router.h"
#include "http/worker_pool.h"
#include "service/admin_sessions.h"
#include "service/agent_tokens.h"
#include "service/auth.h"
#include "service/clock.h"
#include "service/login_throttle.h"
#include "service/service.h"
#include "store/store.h"
#include "web/file_tree.h"

namespace tollgard::api {

using service::adminSession;
using service::clientSession;

// What the plugin route answers frps: always HTTP 200 in this form.
struct pluginResponse {
  bool Reject = false;       // reject
  std::string RejectReason;  // reject_reason
  bool Unchange = true;      // unchange; the content member is always null
};

// The HTTP API: the handlers of the admin listener and the plugin listener.
// It owns the in-memory admin sessions, agent tokens and sign-in throttle.
// One per process; it refers to the one Service, Store and Config, which
// outlive it.
class Server {
 public:
  // New: the Store is the Service's; no session, token or failure is held
  // yet; the console is the tree the executable holds.
  Server(service::Service& svc, config::Config& cfg);
  // Same, serving `assets` as the console (tests give a small tree).
  Server(service::Service& svc, config::Config& cfg, const web::FileTree& assets);

  // The admin listener's handler: every route of the table, behind loggingMiddleware.
  http::Handler Handler();
  // The plugin listener's handler: only POST /plugin, not logged.
  http::Handler PluginHandler();

  // Waits for the jobs handed to `workers` and `saveLane`. The application calls it after
  // both HTTP servers have stopped and before their io_context goes away,
  // since a finished job resumes its request on that io_context.
  void JoinWorkers() {
    saveLane.Join();
    workers.Join();
  }

  // The frps plugin endpoint.
  asio::awaitable<Response> handlePlugin(Request& req);
  // Login: checks the metas' client_id and client_key against the client's
  // secret (bcrypt, on `workers`; an unknown or disabled client costs the
  // same check); logs and marks the client online.
  asio::awaitable<pluginResponse> pluginLogin(std::string_view content);
  // NewProxy: checks the client's type, name prefix, port, domain and count permissions.
  pluginResponse pluginNewProxy(std::string_view content);
  // CloseProxy and Ping: the allow answer in every case.
  pluginResponse pluginCloseProxy(std::string_view content);
  pluginResponse pluginPing(std::string_view content);

  // ---- Admin authentication, the admin API and the agent API ----
  // auth.cpp: the session cookie, CSRF, login, logout, me, password;
  // admin_clients.cpp, admin_proxies.cpp, admin_overview.cpp,
  // admin_settings.cpp: the admin API; client_api.cpp, client_config.cpp: the
  // agent API.

  // An admin route's handler: the request, the admin as read for this request
  // and the caller's session.
  using adminHandler =
      std::function<asio::awaitable<Response>(Request&, const store::Admin&, const adminSession&)>;
  // Stands in front of every admin route: 401 "未登录或登录已过期" without a
  // live session; for a method other than GET, HEAD and OPTIONS 403 "CSRF
  // 校验失败，请刷新页面" unless X-CSRF-Token equals the session's; 401
  // "账号不可用" when the session's admin is gone or disabled. Then `next`.
  http::Handler admin(adminHandler next);
  // The live session named by the request's tollgard_session cookie; one
  // presented after its expiry is removed.
  std::optional<adminSession> getAdminSession(const Request& req);

  // Checks `password` on `workers` against `hash`, the stored hash of the
  // enabled account named (nullopt when there is none). Without one, or with
  // one bcrypt cannot use, the same work is spent on the stand-in hash and the
  // answer is false: a refusal takes as long whether the account exists or
  // not. A stored hash equal to the stand-in's is refused as well.
  asio::awaitable<bool> verifyPassword(std::optional<std::string_view> hash, std::string_view password);

  asio::awaitable<Response> handleLogin(Request& req);
  asio::awaitable<Response> handleLogout(Request& req, const store::Admin& a, const adminSession& s);
  asio::awaitable<Response> handleMe(Request& req, const store::Admin& a, const adminSession& s);
  asio::awaitable<Response> handleChangePassword(Request& req, const store::Admin& a, const adminSession& s);

  asio::awaitable<Response> handleListClients(Request& req, const store::Admin& a, const adminSession& s);
  asio::awaitable<Response> handleCreateClient(Request& req, const store::Admin& a, const adminSession& s);
  asio::awaitable<Response> handleUpdateClient(Request& req, const store::Admin& a, const adminSession& s);
  // Also ends the client's agent tokens.
  asio::awaitable<Response> handleDeleteClient(Request& req, const store::Admin& a, const adminSession& s);
  // Also ends the agent tokens issued for the client before the reset.
  asio::awaitable<Response> handleResetSecret(Request& req, const store::Admin& a, const adminSession& s);
  asio::awaitable<Response> handleReconnectClient(Request& req, const store::Admin& a, const adminSession& s);

  asio::awaitable<Response> handleListProxies(Request& req, const store::Admin& a, const adminSession& s);
  asio::awaitable<Response> handleCreateProxy(Request& req, const store::Admin& a, const adminSession& s);
  asio::awaitable<Response> handleUpdateProxy(Request& req, const store::Admin& a, const adminSession& s);
  asio::awaitable<Response> handleDeleteProxy(Request& req, const store::Admin& a, const adminSession& s);
  asio::awaitable<Response> handleToggleProxy(Request& req, const store::Admin& a, const adminSession& s);

  asio::awaitable<Response> handleOverview(Request& req, const store::Admin& a, const adminSession& s);
  asio::awaitable<Response> handleRuntime(Request& req, const store::Admin& a, const adminSession& s);
  asio::awaitable<Response> handleTraffic(Request& req, const store::Admin& a, const adminSession& s);
  asio::awaitable<Response> handleLogs(Request& req, const store::Admin& a, const adminSession& s);

  asio::awaitable<Response> handleGetFrpsSettings(Request& req, const store::Admin& a, const adminSession& s);
  asio::awaitable<Response> handlePreviewFrpsSettings(Request& req, const store::Admin& a,
                                                      const adminSession& s);
  // Runs the save on `saveLane`, one at a time.
  asio::awaitable<Response> handleSaveFrpsSettings(Request& req, const store::Admin& a,
                                                   const adminSession& s);
  asio::awaitable<Response> handleDownloadFrpsConfig(Request& req, const store::Admin& a,
                                                     const adminSession& s);

  // The live agent session of the request's "Authorization: Bearer TOKEN"
  // header; one presented after its expiry is removed.
  std::optional<clientSession> getClientSession(const Request& req);
  // Refused with 429 "认证失败次数过多，请 5 分钟后再试" while the caller's
  // address is throttled; then no log row is written.
  asio::awaitable<Response> handleClientAuth(Request& req);
  // The long-poll: waits on timers, holding no thread and no lock.
  asio::awaitable<Response> handleClientConfig(Request& req);
  // 401 without a live token, 404 or 403 when its client is gone or
  // disabled (as for the configuration), then the body.
  asio::awaitable<Response> handleClientReport(Request& req);

  ApiTimings Timings;
  // The time the sessions, agent tokens and throttle go by; tests move it by
  // hand before serving.
  service::WallClock wallClock = std::chrono::system_clock::now;
  service::SteadyClock steadyClock = std::chrono::steady_clock::now;
  // bcrypt verification of a password against a hash; tests watch it.
  std::function<bool(std::string_view hash, std::string_view password)> checkPassword =
      service::CheckPassword;
  // Settings saves, one at a time, on a thread of their own: a save that
  // waits for another holds no thread of `workers`.
  http::WorkerPool saveLane{1};
  // ---- end of admin authentication, the admin API and the agent API ----

  service::Service& svc;
  store::Store& st;
  config::Config& cfg;
  const web::FileTree& assets;
  // Blocking work of the handlers (bcrypt, frps's commands, the settings save).
  http::WorkerPool workers;

  // What tests may look at: the sessions and tokens held.
  const service::AdminSessions& Sessions() const { return sessions_; }
  const service::AgentTokens& Tokens() const { return tokens_; }

 private:
  // Each locks on its own, never across a database call, a password hash or a wait.
  service::AdminSessions sessions_;
  service::AgentTokens tokens_;
  // Keyed on the caller's address (throttleKey, so that behind a reverse
  // proxy on this host one address does not lock out every admin) and on the
  // account name from any address.
  service::LoginThrottle throttle_;

  // The route table; every admin-listener route is registered here.
  http::Router routes();
};

// The allow answer and a refusal.
pluginResponse pluginOK();
pluginResponse pluginReject(std::string_view reason);

}  // namespace tollgard::api
