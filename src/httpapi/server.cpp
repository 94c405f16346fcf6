/*
 * Wires up the server's state and builds its two request handlers: the main routes wrapped in
 * logging, and a separate one, without that wrapper, whose router holds only POST /plugin.
 */
#include "httpapi/server.h"

#include <algorithm>
#include <thread>

#include "httpapi/logging.h"

namespace tollgard::httpapi {
namespace {

// hardware_concurrency may return 0 when the count is unknown; the floor gives two threads then.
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

httpapi::Handler Server::Handler() {
  return loggingMiddleware(ToHandler(routes()));
}

// The route captures this, so the Server must outlive the handler.
httpapi::Handler Server::PluginHandler() {
  Router r;
  r.Handle("POST /plugin", [this](Request& req) { return handlePlugin(req); });
  return ToHandler(std::move(r));
}

}  // namespace tollgard::httpapi
