#pragma once

// The admin API for proxy rules: list, create, update, delete and toggle.

#include "api/auth_api.h"
#include "api/http_names.h"
#include "service/service.h"

namespace tollgard::api {

// Refers to the Service, which outlives it.
class ProxiesApi {
 public:
  explicit ProxiesApi(service::Service& svc) : svc_(svc) {}

  // ?client_id=
  asio::awaitable<Response> List(Request& req, const AdminCaller& caller);
  asio::awaitable<Response> Create(Request& req, const AdminCaller& caller);
  asio::awaitable<Response> Update(Request& req, const AdminCaller& caller);
  asio::awaitable<Response> Delete(Request& req, const AdminCaller& caller);
  asio::awaitable<Response> Toggle(Request& req, const AdminCaller& caller);

 private:
  service::Service& svc_;
};

}  // namespace tollgard::api
