#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/agent_api.h"
#include "api/api_timings.h"
#include "api/auth_api.h"
#include "api/clients_api.h"
#include "api/http_names.h"
#include "api/metrics_api.h"
#include "api/overview_api.h"
#include "api/plugin_api.h"
#include "api/proxies_api.h"
#include "api/settings_api.h"
#include "api/setup_api.h"
#include "api/transfer_api.h"
#include "api/webhooks_api.h"
#include "config/config.h"
#include "http/body_budget.h"
#include "http/handler_lane.h"
#include "http/router.h"
#include "http/worker_pool.h"
#include "service/admin_access.h"
#include "service/admin_sessions.h"
#include "service/agent_access.h"
#include "service/agent_tokens.h"
#include "service/auth.h"
#include "service/client_secret_check.h"
#include "service/clock.h"
#include "service/first_admin_setup.h"
#include "service/frpc_access.h"
#include "service/login_throttle.h"
#include "service/password_check.h"
#include "service/reports.h"
#include "service/service.h"
#include "web/file_tree.h"

namespace tollgard::api {

// The most of a plugin call's body kept. frps sends a few hundred bytes
// (metas, domains and headers make a large one a few KiB); a longer body is
// read to its end and answered with the plugin's own refusal.
inline constexpr std::size_t kPluginBodyBytes = 256 * 1024;
// What the plugin listener's bodies may hold at one time.
inline constexpr std::size_t kPluginBodyBudgetBytes = 16 * 1024 * 1024;

// The HTTP API: the handlers of the admin listener and the plugin listener,
// grouped per area, and the owners they share: the in-memory admin sessions,
// agent tokens and sign-in throttle, and the worker pools. One per process;
// it refers to the one Service and Config, which outlive it.
class Server {
 public:
  // New: no session, token or failure is held yet; the console is the tree
  // the executable holds.
  Server(service::Service& svc, config::Config& cfg);
  // Same, serving `assets` as the console (tests give a small tree).
  Server(service::Service& svc, config::Config& cfg, const web::FileTree& assets);

  // What the admin listener serves: every route of the table, each reading a
  // body only when its rule agrees (serveRoutes).
  http::Site Handler();
  // What the admin listener tells of each answer: counted in the metrics and
  // logged (countAnswer, answerLog).
  static http::AnswerObserver Observer();
  // What the plugin listener serves: only POST /plugin, not logged; its bodies
  // are kept up to kPluginBodyBytes, against a budget of the listener's own.
  http::Site PluginHandler();

  // Waits for the jobs handed to the worker pools and for the writes the
  // handlers queued. The application calls it after both HTTP servers have
  // stopped and before their io_context goes away, since a finished job or a
  // committed write resumes its request on that io_context.
  void JoinWorkers() {
    adminLane_.Join();
    saveLane_.Join();
    workers_.Join();
    store_.Flush();
  }

  // The areas, for tests that call a handler without a socket.
  PluginApi& Plugin() { return plugin_; }
  AgentApi& Agent() { return agent_; }

  // What tests may look at: the sessions and tokens held.
  const service::AdminSessions& Sessions() const { return sessions_; }
  const service::AgentTokens& Tokens() const { return tokens_; }
  // The first admin's setup: mode run opens it when no admin exists.
  service::FirstAdminSetup& Setup() { return setup_; }

  // The agent long-poll's deadline; tests shorten it before serving.
  ApiTimings Timings;
  // The time the sessions, agent tokens and throttle go by; tests move it by
  // hand before serving.
  service::WallClock wallClock = std::chrono::system_clock::now;
  service::SteadyClock steadyClock = std::chrono::steady_clock::now;
  // bcrypt verification of a password against a hash; tests watch it.
  service::PasswordCheck::Checker checkPassword = service::CheckPassword;

 private:
  store::Store& store_;
  const web::FileTree& assets_;
  // Blocking work of the handlers (bcrypt, frps's commands).
  http::WorkerPool workers_;
  // The admin routes' handlers: their reads and synced writes hold none of
  // the I/O threads that answer frps.
  http::HandlerLane adminLane_{2};
  // Settings saves, one at a time, on a thread of their own: a save that
  // waits for another holds no thread of `workers_`.
  http::WorkerPool saveLane_{1};
  // What frps's calls hold of bodies: apart from the process's budget, so
  // that bodies on the admin listener never refuse a plugin call.
  std::shared_ptr<http::BodyBudget> pluginBodies_;

  // Each locks on its own, never across a database call, a password hash or a wait.
  service::AdminSessions sessions_;
  service::AgentTokens tokens_;
  // Admin sign-ins, agent authentications and frpc logins; keyed on the
  // caller's address (throttleKey, so that behind a reverse proxy on this host
  // one address does not lock out every admin), with the account or client.
  service::LoginThrottle throttle_;
  service::PasswordCheck passwords_;
  service::ClientSecretCheck secrets_;

  service::AdminAccess admins_;
  service::FirstAdminSetup setup_;
  service::AgentAccess agents_;
  service::FrpcAccess frpc_;

  service::Reports reports_;

  AuthApi auth_;
  SetupApi setupApi_;
  AgentApi agent_;
  PluginApi plugin_;
  ClientsApi clients_;
  ProxiesApi proxies_;
  OverviewApi overview_;
  SettingsApi settings_;
  TransferApi transfer_;
  MetricsApi metrics_;
  WebhooksApi webhooks_;

  // The route table; every admin-listener route is registered here.
  http::Router routes();
};

}  // namespace tollgard::api
