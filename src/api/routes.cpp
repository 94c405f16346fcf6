// The admin listener's route table, registered in this one place.
#include "api/respond.h"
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

// An area's admin route: `handler` of `area` behind the admin wrapper.
template <typename Area>
http::Handler areaRoute(AuthApi& auth, Area& area,
                        asio::awaitable<Response> (Area::*handler)(Request&, const AdminCaller&)) {
  return auth.Admin(
      [&area, handler](Request& req, const AdminCaller& caller) { return (area.*handler)(req, caller); });
}

http::Router Server::routes() {
  http::Router r;
  r.Handle("POST /api/admin/login", [this](Request& req) { return auth_.Login(req); });
  r.Handle("POST /api/admin/logout", areaRoute(auth_, auth_, &AuthApi::Logout));
  r.Handle("GET /api/admin/me", areaRoute(auth_, auth_, &AuthApi::Me));
  r.Handle("POST /api/admin/password", areaRoute(auth_, auth_, &AuthApi::ChangePassword));
  r.Handle("GET /api/admin/overview", areaRoute(auth_, overview_, &OverviewApi::Overview));
  r.Handle("GET /api/admin/runtime", areaRoute(auth_, overview_, &OverviewApi::Runtime));
  r.Handle("GET /api/admin/clients", areaRoute(auth_, clients_, &ClientsApi::List));
  r.Handle("POST /api/admin/clients", areaRoute(auth_, clients_, &ClientsApi::Create));
  r.Handle("PUT /api/admin/clients/{id}", areaRoute(auth_, clients_, &ClientsApi::Update));
  r.Handle("DELETE /api/admin/clients/{id}", areaRoute(auth_, clients_, &ClientsApi::Delete));
  r.Handle("POST /api/admin/clients/{id}/reset-secret", areaRoute(auth_, clients_, &ClientsApi::ResetSecret));
  r.Handle("POST /api/admin/clients/{id}/reconnect", areaRoute(auth_, clients_, &ClientsApi::Reconnect));
  r.Handle("GET /api/admin/clients/{id}/frpc-config", areaRoute(auth_, clients_, &ClientsApi::FrpcConfig));
  r.Handle("GET /api/admin/proxies", areaRoute(auth_, proxies_, &ProxiesApi::List));
  r.Handle("POST /api/admin/proxies", areaRoute(auth_, proxies_, &ProxiesApi::Create));
  r.Handle("PUT /api/admin/proxies/{id}", areaRoute(auth_, proxies_, &ProxiesApi::Update));
  r.Handle("DELETE /api/admin/proxies/{id}", areaRoute(auth_, proxies_, &ProxiesApi::Delete));
  r.Handle("POST /api/admin/proxies/{id}/toggle", areaRoute(auth_, proxies_, &ProxiesApi::Toggle));
  r.Handle("GET /api/admin/traffic", areaRoute(auth_, overview_, &OverviewApi::Traffic));
  r.Handle("GET /api/admin/logs", areaRoute(auth_, overview_, &OverviewApi::Logs));
  r.Handle("GET /api/admin/settings/frps", areaRoute(auth_, settings_, &SettingsApi::Get));
  r.Handle("POST /api/admin/settings/frps", areaRoute(auth_, settings_, &SettingsApi::Save));
  r.Handle("POST /api/admin/settings/frps/preview", areaRoute(auth_, settings_, &SettingsApi::Preview));
  r.Handle("GET /api/admin/settings/frps/download", areaRoute(auth_, settings_, &SettingsApi::Download));
  r.Handle("POST /api/client/v1/auth", [this](Request& req) { return agent_.Authenticate(req); });
  r.Handle("GET /api/client/v1/config", [this](Request& req) { return agent_.Config(req); });
  r.Handle("POST /api/client/v1/report", [this](Request& req) { return agent_.Report(req); });
  r.Handle("GET /healthz", handleHealth);
  r.Handle("GET /metrics", [this](Request& req) { return metrics_.Metrics(req); });
  r.Handle("GET /", http::spaHandler(assets_));
  return r;
}

}  // namespace tollgard::api
