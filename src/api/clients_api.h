#pragma once

// The admin API for managed clients: list, create, update, delete, a new
// secret, a push to fetch the configuration again, and frpc's file.

#include "api/auth_api.h"
#include "api/http_names.h"
#include "http/worker_pool.h"
#include "service/agent_tokens.h"
#include "service/service.h"

namespace tollgard::api {

// Refers to the Service, the agent tokens and the worker pool, which outlive it.
class ClientsApi {
 public:
  ClientsApi(service::Service& svc, service::AgentTokens& tokens, http::WorkerPool& workers)
      : svc_(svc), tokens_(tokens), workers_(workers) {}

  asio::awaitable<Response> List(Request& req, const AdminCaller& caller);
  // Hashes the new secret on the worker pool.
  asio::awaitable<Response> Create(Request& req, const AdminCaller& caller);
  asio::awaitable<Response> Update(Request& req, const AdminCaller& caller);
  // Also ends the client's agent tokens.
  asio::awaitable<Response> Delete(Request& req, const AdminCaller& caller);
  // Also ends the agent tokens issued for the client before the reset.
  asio::awaitable<Response> ResetSecret(Request& req, const AdminCaller& caller);
  asio::awaitable<Response> Reconnect(Request& req, const AdminCaller& caller);
  // The client's frpc.toml as text/plain, the secret as a placeholder; 404
  // for an unknown client.
  asio::awaitable<Response> FrpcConfig(Request& req, const AdminCaller& caller);

 private:
  // The client as the console sees it, with its agent's last report.
  // With `rules`, its rules' derived states too (one read of its rules):
  // for the pages of the clients list, whose popover shows them.
  service::ClientDTO view(const store::Client& c, bool rules = false) const;
  Response clientAnswer(const store::Client& c) const;

  service::Service& svc_;
  service::AgentTokens& tokens_;
  http::WorkerPool& workers_;
};

}  // namespace tollgard::api
