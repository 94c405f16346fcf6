#pragma once

// The admin API for the webhooks alerts go to: list (with the events one may
// choose), create, update, delete and a test message.

#include "api/auth_api.h"
#include "api/http_names.h"
#include "http/worker_pool.h"
#include "service/service.h"

namespace tollgard::api {

// Refers to the Service and the worker pool, which outlive it.
class WebhooksApi {
 public:
  WebhooksApi(service::Service& svc, http::WorkerPool& workers) : svc_(svc), workers_(workers) {}

  // {"items":[webhook…],"events":[{"name","title"}…],"formats":[…]}. A
  // webhook's URL shows as its scheme and host, its secret as whether one is set.
  asio::awaitable<Response> List(Request& req, const AdminCaller& caller);
  asio::awaitable<Response> Create(Request& req, const AdminCaller& caller);
  asio::awaitable<Response> Update(Request& req, const AdminCaller& caller);
  asio::awaitable<Response> Delete(Request& req, const AdminCaller& caller);
  // Sends the test message on the worker pool: 200 {"ok":true}, or 502 with
  // why it was not delivered.
  asio::awaitable<Response> Test(Request& req, const AdminCaller& caller);

 private:
  service::Service& svc_;
  http::WorkerPool& workers_;
};

}  // namespace tollgard::api
