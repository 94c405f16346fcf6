#include "app/app.h"

#include <fmt/format.h>

#include <deque>
#include <thread>

#include "api/server.h"
#include "app/service_status.h"
#include "http/http_server.h"
#include "http/io_threads.h"
#include "http/listen_address.h"
#include "http/security_headers.h"
#include "platform/open_files.h"
#include "util/fs.h"
#include "util/log.h"

namespace tollgard::app {

util::Result<std::unique_ptr<App>> App::New(config::Config& cfg) {
  if (cfg.DataDir.empty()) return util::fail("创建数据目录失败: mkdir : no such file or directory");
  TRY_WRAP(util::MakeDirs(cfg.DataDir), "创建数据目录失败");
  std::unique_ptr<App> app(new App(cfg));
  app->st = TRY(store::Store::Open(cfg.DataDir + "/tollgard.db"));
  app->svc = std::make_unique<service::Service>(*app->st, cfg);
  if (auto seeded = app->svc->EnsureSettings(); !seeded) {
    (void)app->st->Close();
    return util::fail(seeded.error());
  }
  app->api = std::make_unique<api::Server>(*app->svc, cfg);
  return app;
}

App::App(config::Config& cfg) : Cfg(cfg) {}

App::~App() {
  Close();
}

std::optional<std::string> App::OpenFirstAdminSetup() {
  return api->Setup().Open();
}

void App::Close() {
  if (svc) svc->StopBackground();
  if (st) (void)st->Close();
}

App::Ports App::WaitListening() {
  std::unique_lock lock(ports_mu_);
  ports_cv_.wait(lock, [&] { return listeners_settled_ == 2; });
  return ports_;
}

namespace {

// Failures reported by the listener tasks; room for both, so no task waits to report.
class ErrorQueue {
 public:
  void Push(util::Error e) {
    {
      std::lock_guard lock(mu_);
      errors_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  // Wakes WaitFirst to look at the stop token again; taking the lock first
  // means a wake-up cannot fall between its check and its wait.
  void Wake() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
  // Waits for an error or for `stop`; the error when there is one.
  std::optional<util::Error> WaitFirst(const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !errors_.empty() || stop.stop_requested(); });
    if (errors_.empty()) return std::nullopt;
    return errors_.front();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<util::Error> errors_;
};

// frps calls the plugin through Go's default HTTP client, which drops a
// connection idle for 90 s. Keeping ours open longer lets frps close first:
// a connection we closed while frps wrote a call on it would lose that call.
constexpr auto kPluginIdleTimeout = std::chrono::seconds(120);

// Connections each listener may hold: the descriptor limit (raised as far as
// allowed) less a reserve for the database, logs and the programs we start.
std::size_t ConnectionCap() {
  constexpr std::size_t kReserve = 128;
  std::size_t open_files = platform::RaiseOpenFileLimit();
  return open_files > kReserve + 16 ? open_files - kReserve : 16;
}

}  // namespace

util::Result<void> App::Run(std::stop_token stop, const ServeLimits& limits, const PassedListeners& passed) {
  svc->CheckInstalledFrpsConfig();
  svc->StartBackground(stop);

  std::string admin_addr = fmt::format("{}:{}", Cfg.AdminAddr, Cfg.AdminPort);
  std::string plugin_addr = fmt::format("{}:{}", Cfg.PluginAddr, Cfg.PluginPort);

  http::ConnectionLimits connection = limits.connection;
  if (connection.max_connections == 0) connection.max_connections = ConnectionCap();
  http::IoThreads io(limits.io_threads);
  ServiceStatus service_status(io);
  http::HttpServer admin(io, api->Handler(), connection);
  admin.SetAnswerObserver(api::Server::Observer());
  http::ConnectionLimits plugin_connection = connection;
  plugin_connection.idle_timeout =
      std::max<std::chrono::steady_clock::duration>(connection.idle_timeout, kPluginIdleTimeout);
  http::HttpServer plugin(io, api->PluginHandler(), plugin_connection);
  admin.SetAnswerHeaders(http::AdminAnswerHeaders());

  ErrorQueue errors;
  std::stop_callback wake_on_stop(stop, [&] { errors.Wake(); });

  auto settle = [&](int Ports::*port, int value) {
    {
      std::lock_guard lock(ports_mu_);
      ports_.*port = value;
      ++listeners_settled_;
      if (listeners_settled_ == 2 && ports_.admin != 0 && ports_.plugin != 0) {
        service_status.Ready(fmt::format("管理后台 {}，Plugin {}", admin_addr, plugin_addr));
      }
    }
    ports_cv_.notify_all();
  };
  // A passed socket is adopted here, before the tasks start, so that the log
  // and the status name where it listens; nullopt: the task binds itself.
  auto adopt = [&](http::HttpServer& server, std::intptr_t socket, const char* listener,
                   const std::string& host, std::int64_t port,
                   std::string& addr) -> std::optional<util::Result<void>> {
    if (socket < 0) return std::nullopt;
    auto at = server.Adopt(socket);
    if (!at) return util::fail(at.error());
    util::log::Info("沿用 systemd 保持的监听套接字", {{"listener", listener}, {"addr", *at}});
    if (!http::SameListenAddress(*at, host, static_cast<int>(port))) {
      util::log::Warn("systemd 传入的套接字与配置的地址不同，使用传入的套接字",
                      {{"listener", listener}, {"socket", *at}, {"config", addr}});
    }
    addr = *at;
    return util::Result<void>{};
  };
  auto admin_adopted = adopt(admin, passed.admin, "admin", Cfg.AdminAddr, Cfg.AdminPort, admin_addr);
  auto plugin_adopted = adopt(plugin, passed.plugin, "plugin", Cfg.PluginAddr, Cfg.PluginPort, plugin_addr);

  auto listen_and_serve = [&](http::HttpServer& server, const std::optional<util::Result<void>>& adopted,
                              const std::string& host, std::int64_t port, int Ports::*slot,
                              const char* failure) {
    auto listening = adopted ? *adopted : server.Listen(host, static_cast<int>(port));
    settle(slot, listening ? server.Port() : 0);
    auto served = listening ? server.Serve() : listening;
    if (!served) errors.Push(util::wrap(failure, served.error()));
  };

  std::jthread admin_task([&] {
    util::log::Info("管理后台已启动", {{"addr", admin_addr}, {"url", "http://" + admin_addr}});
    listen_and_serve(admin, admin_adopted, Cfg.AdminAddr, Cfg.AdminPort, &Ports::admin, "管理服务启动失败");
  });
  std::jthread plugin_task([&] {
    util::log::Info("frps Plugin 回调已启动", {{"addr", plugin_addr}});
    listen_and_serve(plugin, plugin_adopted, Cfg.PluginAddr, Cfg.PluginPort, &Ports::plugin,
                     "Plugin 服务启动失败");
  });

  std::optional<util::Error> failure = errors.WaitFirst(stop);
  if (failure) {
    admin.Close();
    plugin.Close();
  } else {
    service_status.Stopping();
    auto deadline = std::chrono::steady_clock::now() + limits.shutdown_budget;
    // Both graces run at once: the plugin's does not wait for the admin's.
    admin.BeginShutdown();
    plugin.BeginShutdown();
    (void)admin.Shutdown(deadline);
    (void)plugin.Shutdown(deadline);
  }
  admin_task.join();
  plugin_task.join();
  api->JoinWorkers();  // a finished job resumes its request on the io_context
  io.Stop();
  if (failure) return util::fail(*failure);
  return {};
}

}  // namespace tollgard::app
