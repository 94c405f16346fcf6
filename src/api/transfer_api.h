#pragma once

// The admin API for export files of clients and proxy rules: the export, the
// preview of an import and the import itself.

#include "api/auth_api.h"
#include "api/http_names.h"
#include "http/worker_pool.h"
#include "service/agent_tokens.h"
#include "service/service.h"

namespace tollgard::api {

// Refers to the Service, the agent tokens and the worker pool, which outlive it.
class TransferApi {
 public:
  TransferApi(service::Service& svc, service::AgentTokens& tokens, http::WorkerPool& workers)
      : svc_(svc), tokens_(tokens), workers_(workers) {}

  // GET ?format=json|csv&what=all|clients|rules&secrets=hash: a download. JSON
  // holds both kinds by default; CSV one kind a file. Secret hashes only in
  // JSON and only with secrets=hash.
  asio::awaitable<Response> Export(Request& req, const AdminCaller& caller);
  // Body {content, secrets: "keep"|"new"}: what the import would do, row by row.
  asio::awaitable<Response> Preview(Request& req, const AdminCaller& caller);
  // The same body: the import, all rows or none. New secrets are hashed on the
  // worker pool; an agent of a client whose secret changed loses its token.
  asio::awaitable<Response> Import(Request& req, const AdminCaller& caller);

 private:
  service::Service& svc_;
  service::AgentTokens& tokens_;
  http::WorkerPool& workers_;
};

}  // namespace tollgard::api
