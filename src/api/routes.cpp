// The admin listener's route table, registered in this one place.
#include "api/respond.h"
#include "api/routing.h"
#include "api/server.h"
#include "http/spa_handler.h"

namespace tollgard::api {
namespace {

// The health answer: 200 {"status":"ok"}, touching nothing else.
asio::awaitable<Response> handleHealth(Request&) {
  util::JsonWriter w;
  w.BeginObject();
  w.Member("status", "ok");
  w.EndObject();
  co_return writeJSON(200, w);
}

}  // namespace

// An area's admin route: `handler` of `area` behind the admin wrapper, run
// on the admin lane (its database calls block).
template <typename Area>
http::Handler areaRoute(AuthApi& auth, http::HandlerLane& lane, Area& area,
                        asio::awaitable<Response> (Area::*handler)(Request&, const AdminCaller&)) {
  // The handler stored in the router keeps references to the lane and the area, so both must
  // outlive the table. The member pointer is copied.
  return auth.Admin([&lane, &area, handler](Request& req, const AdminCaller& caller) {
    // Calling the member only creates its coroutine: an asio::awaitable does not start its body
    // until it is awaited, so the blocking work begins under the lane's control and not in this
    // wrapper. Request and caller are passed by reference and must stay alive until the answer is
    // made.
    return lane.Run((area.*handler)(req, caller));
  });
}

// Each call builds a fresh table whose lambdas hold `this`, so the Server must outlive whatever
// serves it.
http::Router Server::routes() {
  http::Router r;
  // Every admin route reads a body only for a caller with a session.
  const http::BodyPolicy adminBody = auth_.AdminBody();
  // Captures by reference, which holds because the lambda is used only while this function runs.
  // Registering through it gives a route the session body rule; areaRoute separately puts the
  // session check around the handler. An admin route needs both.
  auto admin = [&r, &adminBody](std::string_view pattern, http::Handler handler) {
    r.Handle(pattern, std::move(handler), adminBody);
  };
  // Signing in cannot require a session, so the body is limited by size alone, to 4 * 1024 = 4096
  // bytes. The pattern is also the text countAnswer compares with to count sign-in results;
  // changing it here alone would stop that count.
  r.Handle(
      "POST /api/admin/login", [this](Request& req) { return auth_.Login(req); },
      bodyUpTo(kCredentialsBodyBytes));
  // Registered without the session wrapper, but still run on the admin lane. Having no body rule,
  // it falls under the limit for unused bodies in serveRoutes.
  r.Handle("GET /api/admin/setup", [this](Request& req) { return adminLane_.Run(setupApi_.State(req)); });
  r.Handle(
      "POST /api/admin/setup", [this](Request& req) { return setupApi_.Create(req); },
      bodyUpTo(kCredentialsBodyBytes));
  admin("POST /api/admin/logout", areaRoute(auth_, adminLane_, auth_, &AuthApi::Logout));
  admin("GET /api/admin/me", areaRoute(auth_, adminLane_, auth_, &AuthApi::Me));
  admin("POST /api/admin/password", areaRoute(auth_, adminLane_, auth_, &AuthApi::ChangePassword));
  admin("GET /api/admin/overview", areaRoute(auth_, adminLane_, overview_, &OverviewApi::Overview));
  admin("GET /api/admin/runtime", areaRoute(auth_, adminLane_, overview_, &OverviewApi::Runtime));
  admin("GET /api/admin/clients", areaRoute(auth_, adminLane_, clients_, &ClientsApi::List));
  admin("POST /api/admin/clients", areaRoute(auth_, adminLane_, clients_, &ClientsApi::Create));
  // The text matched by {id} reaches the handler in req.params, which serveRoutes fills before it
  // calls the handler.
  admin("PUT /api/admin/clients/{id}", areaRoute(auth_, adminLane_, clients_, &ClientsApi::Update));
  admin("DELETE /api/admin/clients/{id}", areaRoute(auth_, adminLane_, clients_, &ClientsApi::Delete));
  admin("POST /api/admin/clients/{id}/reset-secret",
        areaRoute(auth_, adminLane_, clients_, &ClientsApi::ResetSecret));
  admin("POST /api/admin/clients/{id}/reconnect",
        areaRoute(auth_, adminLane_, clients_, &ClientsApi::Reconnect));
  admin("GET /api/admin/clients/{id}/frpc-config",
        areaRoute(auth_, adminLane_, clients_, &ClientsApi::FrpcConfig));
  admin("GET /api/admin/proxies", areaRoute(auth_, adminLane_, proxies_, &ProxiesApi::List));
  admin("POST /api/admin/proxies", areaRoute(auth_, adminLane_, proxies_, &ProxiesApi::Create));
  admin("PUT /api/admin/proxies/{id}", areaRoute(auth_, adminLane_, proxies_, &ProxiesApi::Update));
  admin("DELETE /api/admin/proxies/{id}", areaRoute(auth_, adminLane_, proxies_, &ProxiesApi::Delete));
  admin("POST /api/admin/proxies/{id}/toggle", areaRoute(auth_, adminLane_, proxies_, &ProxiesApi::Toggle));
  admin("GET /api/admin/export", areaRoute(auth_, adminLane_, transfer_, &TransferApi::Export));
  admin("POST /api/admin/import/preview", areaRoute(auth_, adminLane_, transfer_, &TransferApi::Preview));
  admin("POST /api/admin/import", areaRoute(auth_, adminLane_, transfer_, &TransferApi::Import));
  admin("GET /api/admin/traffic", areaRoute(auth_, adminLane_, overview_, &OverviewApi::Traffic));
  admin("GET /api/admin/logs", areaRoute(auth_, adminLane_, overview_, &OverviewApi::Logs));
  admin("GET /api/admin/settings/frps", areaRoute(auth_, adminLane_, settings_, &SettingsApi::Get));
  admin("POST /api/admin/settings/frps", areaRoute(auth_, adminLane_, settings_, &SettingsApi::Save));
  admin("POST /api/admin/settings/frps/preview",
        areaRoute(auth_, adminLane_, settings_, &SettingsApi::Preview));
  admin("GET /api/admin/settings/frps/download",
        areaRoute(auth_, adminLane_, settings_, &SettingsApi::Download));
  admin("GET /api/admin/webhooks", areaRoute(auth_, adminLane_, webhooks_, &WebhooksApi::List));
  admin("POST /api/admin/webhooks", areaRoute(auth_, adminLane_, webhooks_, &WebhooksApi::Create));
  admin("PUT /api/admin/webhooks/{id}", areaRoute(auth_, adminLane_, webhooks_, &WebhooksApi::Update));
  admin("DELETE /api/admin/webhooks/{id}", areaRoute(auth_, adminLane_, webhooks_, &WebhooksApi::Delete));
  admin("POST /api/admin/webhooks/{id}/test", areaRoute(auth_, adminLane_, webhooks_, &WebhooksApi::Test));
  // The agent routes go straight to AgentApi, outside the admin session wrapper and the admin
  // lane. As with the admin sign-in, countAnswer compares with this exact pattern to count the
  // results.
  r.Handle(
      "POST /api/client/v1/auth", [this](Request& req) { return agent_.Authenticate(req); },
      bodyUpTo(kCredentialsBodyBytes));
  r.Handle("GET /api/client/v1/config", [this](Request& req) { return agent_.Config(req); });
  r.Handle(
      "POST /api/client/v1/report", [this](Request& req) { return agent_.Report(req); }, agent_.ReportBody());
  r.Handle("GET /healthz", handleHealth);
  r.Handle("GET /metrics", [this](Request& req) { return metrics_.Metrics(req); });
  // Takes each GET that no other route takes. serveRoutes recognises this pattern by its text,
  // kConsoleRoute, and so answers GET /api/nope with a 404 in JSON while other unknown paths reach
  // the console. Were the two texts to differ, unknown API paths would get the console's page.
  r.Handle("GET /", http::spaHandler(assets_));
  return r;
}

}  // namespace tollgard::api
