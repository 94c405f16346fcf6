/*
 * Wires the API together and gives the two listeners what they serve. The constructor links the
 * shared sessions, tokens, throttle and secret check to the access services, and those to the
 * handlers. Handler serves the full route table, PluginHandler a router of its own with one route.
 */
#include "api/server.h"

#include <algorithm>
#include <thread>

#include "api/logging.h"
#include "api/routing.h"

namespace tollgard::api {
namespace {

// hardware_concurrency may return 0 when the count is unknown: 0 and 1 both give 2 threads, 8
// gives 8.
std::size_t WorkerCount() {
  return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

Server::Server(service::Service& svc, config::Config& cfg) : Server(svc, cfg, web::ConsoleAssets()) {}

// Members are initialised in the order the class declares them, whatever the order here. The
// clocks and checkPassword come first there, and the lambdas read them through `this` at each
// call, so a replacement set later still takes effect.
Server::Server(service::Service& svc, config::Config& cfg, const web::FileTree& console)
    : store_(svc.Store),
      assets_(console),
      workers_(WorkerCount()),
      pluginBodies_(std::make_shared<http::BodyBudget>(kPluginBodyBudgetBytes)),
      sessions_(cfg.SessionHours, [this] { return wallClock(); }),
      tokens_([this] { return wallClock(); }),
      throttle_([this] { return steadyClock(); }),
      passwords_(
          [this](std::string_view hash, std::string_view password) { return checkPassword(hash, password); }),
      secrets_(passwords_, svc.Secrets),
      admins_(svc.Store, sessions_, throttle_, passwords_, &svc.Alerting),
      setup_(svc.Store, sessions_, [this] { return steadyClock(); }),
      agents_(svc.Store, tokens_, throttle_, secrets_),
      frpc_(svc.Store, secrets_, svc.Rules, svc.Running, svc.Refusals, svc.LoginRefusals, throttle_,
            &svc.Alerting, &svc.States),
      reports_(svc.Store),
      auth_(admins_, workers_, wallClock),
      setupApi_(setup_, workers_, wallClock),
      agent_(agents_, svc, workers_, Timings),
      plugin_(frpc_, workers_),
      clients_(svc, tokens_, workers_),
      proxies_(svc),
      overview_(reports_, svc),
      settings_(svc, cfg, saveLane_),
      transfer_(svc, tokens_, workers_),
      metrics_(svc, cfg),
      webhooks_(svc, workers_) {}

http::Site Server::Handler() {
  return serveRoutes(routes());
}

http::AnswerObserver Server::Observer() {
  // The log function is made once and kept in the closure, then used for each answer.
  return [log = answerLog()](const Request& req, const Response& res,
                             std::chrono::steady_clock::time_point started) {
    countAnswer(req, res, started);
    log(req, res, started);
  };
}

http::Site Server::PluginHandler() {
  http::Router r;
  r.Handle(
      "POST /plugin", [this](Request& req) { return plugin_.Handle(req); },
      [](Request&) { return http::BodyAdmission::KeepFirst(kPluginBodyBytes); });
  http::Site site = http::ToSite(std::move(r));
  // Each site made here shares the one budget: 16 MiB has room for 64 bodies of the full 256 KiB.
  site.body_budget = pluginBodies_;
  return site;
}

}  // namespace tollgard::api
