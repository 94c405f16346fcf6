#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "config/config.h"
#include "http/http_server.h"
#include "service/service.h"
#include "store/store.h"
#include "util/error.h"

namespace tollgard::api {
class Server;
}

namespace tollgard::app {

// Limits of serving; tests shorten them.
struct ServeLimits {
  // Time limits of every connection; a zero max_connections is replaced by
  // what the descriptor limit allows.
  http::ConnectionLimits connection;
  std::chrono::steady_clock::duration shutdown_budget = std::chrono::seconds(8);
  // One per core: more threads than cores only add switches between them.
  int io_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
};

// Listening sockets the service manager passed (systemd's socket activation,
// see platform/passed_sockets.h), by listener; -1: none, the listener binds
// its configured address itself.
struct PassedListeners {
  std::intptr_t admin = -1;
  std::intptr_t plugin = -1;
};

// The assembly of the configuration, the database, the domain and the HTTP
// server. Owns the Store; Close releases it. Run serves the admin listener and
// the plugin listener beside the background synchronisation.
class App {
 public:
  // Creates data_dir (0755), opens data_dir + "/tollgard.db", stores missing
  // frps settings and builds the HTTP server.
  // Errors: "创建数据目录失败: ...", the Store's open errors, EnsureSettings's.
  static util::Result<std::unique_ptr<App>> New(config::Config& cfg);
  ~App();

  // Compares frps's file in place with the plug-in listener's address (a
  // warning when they differ), then serves until `stop` is requested (then
  // success, after a graceful shutdown against one deadline) or a listener
  // fails (then both servers are closed at once and the failure is returned:
  // "管理服务启动失败: ..." or "Plugin 服务启动失败: ..."). Called at most once.
  // A listener with a passed socket serves on it, wherever it listens: a
  // socket at another address than the configuration's is used all the same,
  // with a warning naming both (binding the configured one instead would fail
  // or leave the socket's callers waiting forever).
  util::Result<void> Run(std::stop_token stop, const ServeLimits& limits = {},
                         const PassedListeners& passed = {});

  // Ends the background synchronisation and closes the database.
  void Close();

  // While no admin exists, the one-time token of the console's setup page
  // (given once; see service::FirstAdminSetup); none otherwise.
  std::optional<std::string> OpenFirstAdminSetup();

  store::Store& Store() { return *st; }
  service::Service& Service() { return *svc; }
  // The HTTP API server (its session maps and timings), for tests.
  api::Server& Api() { return *api; }
  // Blocks until both listeners of Run have bound (or failed to) and gives
  // their ports (0 for one that failed); tests listen on port 0.
  struct Ports {
    int admin = 0;
    int plugin = 0;
  };
  Ports WaitListening();

  config::Config& Cfg;

 private:
  explicit App(config::Config& cfg);

  std::unique_ptr<store::Store> st;
  std::unique_ptr<service::Service> svc;
  std::unique_ptr<api::Server> api;
  std::mutex ports_mu_;
  std::condition_variable ports_cv_;
  int listeners_settled_ = 0;
  Ports ports_;
};

}  // namespace tollgard::app
