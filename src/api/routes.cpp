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

http::Router Server::routes() {
  // An admin route's method behind the admin wrapper.
  auto adminRoute = [this](asio::awaitable<Response> (Server::*handler)(Request&, const store::Admin&,
                                                                        const adminSession&)) {
    return auth_.Admin([this, handler](Request& req, const AdminCaller& caller) {
      return (this->*handler)(req, caller.Admin, caller.Session);
    });
  };
  http::Router r;
  // An AuthApi method behind the admin wrapper.
  auto authRoute = [this](asio::awaitable<Response> (AuthApi::*handler)(Request&, const AdminCaller&)) {
    return auth_.Admin(
        [this, handler](Request& req, const AdminCaller& caller) { return (auth_.*handler)(req, caller); });
  };
  r.Handle("POST /api/admin/login", [this](Request& req) { return auth_.Login(req); });
  r.Handle("POST /api/admin/logout", authRoute(&AuthApi::Logout));
  r.Handle("GET /api/admin/me", authRoute(&AuthApi::Me));
  r.Handle("POST /api/admin/password", authRoute(&AuthApi::ChangePassword));
  r.Handle("GET /api/admin/overview", adminRoute(&Server::handleOverview));
  r.Handle("GET /api/admin/runtime", adminRoute(&Server::handleRuntime));
  r.Handle("GET /api/admin/clients", adminRoute(&Server::handleListClients));
  r.Handle("POST /api/admin/clients", adminRoute(&Server::handleCreateClient));
  r.Handle("PUT /api/admin/clients/{id}", adminRoute(&Server::handleUpdateClient));
  r.Handle("DELETE /api/admin/clients/{id}", adminRoute(&Server::handleDeleteClient));
  r.Handle("POST /api/admin/clients/{id}/reset-secret", adminRoute(&Server::handleResetSecret));
  r.Handle("POST /api/admin/clients/{id}/reconnect", adminRoute(&Server::handleReconnectClient));
  r.Handle("GET /api/admin/proxies", adminRoute(&Server::handleListProxies));
  r.Handle("POST /api/admin/proxies", adminRoute(&Server::handleCreateProxy));
  r.Handle("PUT /api/admin/proxies/{id}", adminRoute(&Server::handleUpdateProxy));
  r.Handle("DELETE /api/admin/proxies/{id}", adminRoute(&Server::handleDeleteProxy));
  r.Handle("POST /api/admin/proxies/{id}/toggle", adminRoute(&Server::handleToggleProxy));
  r.Handle("GET /api/admin/traffic", adminRoute(&Server::handleTraffic));
  r.Handle("GET /api/admin/logs", adminRoute(&Server::handleLogs));
  r.Handle("GET /api/admin/settings/frps", adminRoute(&Server::handleGetFrpsSettings));
  r.Handle("POST /api/admin/settings/frps", adminRoute(&Server::handleSaveFrpsSettings));
  r.Handle("POST /api/admin/settings/frps/preview", adminRoute(&Server::handlePreviewFrpsSettings));
  r.Handle("GET /api/admin/settings/frps/download", adminRoute(&Server::handleDownloadFrpsConfig));
  r.Handle("POST /api/client/v1/auth", [this](Request& req) { return agent_.Authenticate(req); });
  r.Handle("GET /api/client/v1/config", [this](Request& req) { return agent_.Config(req); });
  r.Handle("POST /api/client/v1/report", [this](Request& req) { return agent_.Report(req); });
  r.Handle("GET /healthz", handleHealth);
  r.Handle("GET /", http::spaHandler(assets));
  return r;
}

}  // namespace tollgard::api
