#include <stop_token>
#include <string>

#include "app/app.h"
#include "bundled/extract.h"
#include "cli/modes.h"
#include "cli/setup_link.h"
#include "platform/passed_sockets.h"
#include "platform/service_adapter.h"
#include "platform/stop_signals.h"
#include "util/log.h"
#include "version/version.h"

namespace tollgard::cli {
namespace {

// The sockets systemd passed, by the name their socket unit gives them
// (FileDescriptorName=admin, =plugin); others are named in a warning and left
// alone. Taken before any thread starts: the variables that pass them go.
util::Result<app::PassedListeners> takePassedListeners() {
  auto sockets = TRY(platform::TakePassedSockets());
  app::PassedListeners passed;
  for (const platform::PassedSocket& socket : sockets) {
    std::intptr_t* slot = socket.name == "admin"    ? &passed.admin
                          : socket.name == "plugin" ? &passed.plugin
                                                    : nullptr;
    if (slot == nullptr || *slot >= 0) {
      util::log::Warn("忽略 systemd 传入的套接字（名称应为 admin 或 plugin，且各一个）",
                      {{"name", socket.name}});
      continue;
    }
    *slot = socket.handle;
  }
  return passed;
}

// Assembles the application and serves until `stop`, SIGINT or SIGTERM.
util::Result<void> serve(std::stop_token stop, config::Config& cfg, const app::PassedListeners& passed) {
  std::stop_source run;
  std::stop_callback forward(stop, [&] { run.request_stop(); });
  util::Result<void> result;
  {
    // Caught before any thread starts, so that every thread inherits the blocked signals.
    platform::StopSignals signals(run);
    auto app = app::App::New(cfg);
    if (!app) return util::fail(app.error());
    util::log::Info("tollgard-web 启动", {{"version", version::Full()}, {"data_dir", cfg.DataDir}});
    // Without an admin nobody could sign in: the link names the first one, once.
    if (auto token = (*app)->OpenFirstAdminSetup()) {
      util::log::Warn("尚无管理员，请在浏览器中打开此链接创建首个管理员（仅可使用一次）",
                      {{"url", SetupLink(cfg, *token)}});
    }
    result = (*app)->Run(run.get_token(), {}, passed);
    (*app)->Close();
  }
  return result;
}

}  // namespace

int runServer(config::Config& cfg) {
  auto passed = takePassedListeners();
  if (!passed) {
    util::log::Error("运行失败", {{"err", passed.error().message()}});
    return 1;
  }
  // A misspelt key is otherwise ignored without a trace.
  for (const std::string& key : cfg.UnknownKeys) util::log::Warn("未知配置项: " + key);
  bundled::WriteOutCarriedFrps(cfg);

  auto as_service =
      platform::RunIfService("tollgard-web", [&](std::stop_token stop) { return serve(stop, cfg, *passed); });
  if (as_service && *as_service) return 0;
  if (!as_service) {
    util::log::Error("服务运行失败", {{"err", as_service.error().message()}});
    return 1;
  }

  if (auto served = serve(std::stop_token(), cfg, *passed); !served) {
    util::log::Error("运行失败", {{"err", served.error().message()}});
    return 1;
  }
  return 0;
}

}  // namespace tollgard::cli
