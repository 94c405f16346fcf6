#pragma once

// The admin API for frps's settings: view, preview, save and download of
// frps's configuration file.

#include "api/auth_api.h"
#include "api/http_names.h"
#include "config/config.h"
#include "http/worker_pool.h"
#include "service/service.h"

namespace tollgard::api {

// Refers to the Service, the configuration and the save lane, which outlive it.
class SettingsApi {
 public:
  SettingsApi(service::Service& svc, const config::Config& cfg, http::WorkerPool& saveLane)
      : svc_(svc), cfg_(cfg), saveLane_(saveLane) {}

  asio::awaitable<Response> Get(Request& req, const AdminCaller& caller);
  asio::awaitable<Response> Preview(Request& req, const AdminCaller& caller);
  // Runs the save on the save lane, one at a time: frps's verification and
  // restart never block an I/O thread.
  asio::awaitable<Response> Save(Request& req, const AdminCaller& caller);
  asio::awaitable<Response> Download(Request& req, const AdminCaller& caller);

 private:
  service::Service& svc_;
  const config::Config& cfg_;
  http::WorkerPool& saveLane_;
};

}  // namespace tollgard::api
