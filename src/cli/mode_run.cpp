#include <stop_token>
#include <string>

#include "app/app.h"
#include "bundled/extract.h"
#include "cli/modes.h"
#include "platform/service_adapter.h"
#include "platform/stop_signals.h"
#include "util/log.h"
#include "version/version.h"

namespace tollgard::cli {
namespace {

// Assembles the application and serves until `stop`, SIGINT or SIGTERM.
util::Result<void> serve(std::stop_token stop, config::Config& cfg) {
  std::stop_source run;
  std::stop_callback forward(stop, [&] { run.request_stop(); });
  util::Result<void> result;
  {
    // Caught before any thread starts, so that every thread inherits the blocked signals.
    platform::StopSignals signals(run);
    auto app = app::App::New(cfg);
    if (!app) return util::fail(app.error());
    util::log::Info("tollgard-web 启动", {{"version", version::Full()}, {"data_dir", cfg.DataDir}});
    result = (*app)->Run(run.get_token());
    (*app)->Close();
  }
  return result;
}

}  // namespace

int runServer(config::Config& cfg) {
  // A misspelt key is otherwise ignored without a trace.
  for (const std::string& key : cfg.UnknownKeys) util::log::Warn("未知配置项: " + key);
  bundled::WriteOutCarriedFrps(cfg);

  auto as_service =
      platform::RunIfService("tollgard-web", [&](std::stop_token stop) { return serve(stop, cfg); });
  if (as_service && *as_service) return 0;
  if (!as_service) {
    util::log::Error("服务运行失败", {{"err", as_service.error().message()}});
    return 1;
  }

  if (auto served = serve(std::stop_token(), cfg); !served) {
    util::log::Error("运行失败", {{"err", served.error().message()}});
    return 1;
  }
  return 0;
}

}  // namespace tollgard::cli
