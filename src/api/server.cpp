#include "api/server.h"

#include <algorithm>
#include <thread>

#include "api/logging.h"

namespace tollgard::api {
namespace {

std::size_t WorkerCount() {
  return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

Server::Server(service::Service& svc, config::Config& cfg) : Server(svc, cfg, web::ConsoleAssets()) {}

Server::Server(service::Service& service, config::Config& config, const web::FileTree& console)
    : svc(service),
      st(service.Store),
      cfg(config),
      assets(console),
      workers(WorkerCount()),
      sessions_(cfg.SessionHours, [this] { return wallClock(); }),
      tokens_([this] { return wallClock(); }),
      throttle_([this] { return steadyClock(); }),
      passwords_(
          [this](std::string_view hash, std::string_view password) { return checkPassword(hash, password); }),
      secrets_(passwords_, secretMemory_),
      admins_(st, sessions_, throttle_, passwords_),
      agents_(st, tokens_, throttle_, secrets_),
      frpc_(st, secrets_),
      reports_(st),
      auth_(admins_, workers, wallClock),
      agent_(agents_, svc, workers, Timings),
      plugin_(frpc_, workers),
      overview_(reports_, svc),
      settings_(svc, cfg, saveLane) {}

http::Handler Server::Handler() {
  return loggingMiddleware(http::ToHandler(routes()));
}

http::Handler Server::PluginHandler() {
  http::Router r;
  r.Handle("POST /plugin", [this](Request& req) { return plugin_.Handle(req); });
  return http::ToHandler(std::move(r));
}

}  // namespace tollgard::api
