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
      throttle_([this] { return steadyClock(); }) {}

http::Handler Server::Handler() {
  return loggingMiddleware(http::ToHandler(routes()));
}

http::Handler Server::PluginHandler() {
  http::Router r;
  r.Handle("POST /plugin", [this](Request& req) { return handlePlugin(req); });
  return http::ToHandler(std::move(r));
}

}  // namespace tollgard::api
