#pragma once

// The frps server-plugin endpoint: frps asks before it lets an frpc log in or
// register a proxy, and reports closed proxies and heartbeats.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api/http_names.h"
#include "http/worker_pool.h"
#include "service/frpc_access.h"

namespace tollgard::api {

struct PluginContent;

// What the plugin route answers frps: always HTTP 200 in this form.
struct pluginResponse {
  bool Reject = false;       // reject
  std::string RejectReason;  // reject_reason
  bool Unchange = true;      // unchange; the content member is null then
  // With Unchange false: the whole content frps sent, with only the members
  // the plug-in sets changed (frps takes it in place of its own). Never
  // empty then: frps crashes on a null content and misreads a partial one.
  std::string Content;
};

// Decodes frps's requests, asks the service, encodes its answers. Refers to
// the access decisions and the worker pool, which outlive it.
class PluginApi {
 public:
  PluginApi(service::FrpcAccess& access, http::WorkerPool& workers) : access_(access), workers_(workers) {}

  // POST /plugin: the operation named by the envelope's "op" (or the query's).
  asio::awaitable<Response> Handle(Request& req);

  // The operations on their content; a content that does not decode is
  // refused. Each answers as soon as it is decided, from memory; what it
  // writes (event log, states, last seen) is queued and never awaited. Login
  // runs its bcrypt check, when the secret is not remembered, on the worker pool.
  asio::awaitable<pluginResponse> Login(std::string_view content);
  pluginResponse NewProxy(std::string_view content);
  pluginResponse NewUserConn(std::string_view content);
  // CloseProxy and Ping: the allow answer in every case.
  pluginResponse CloseProxy(std::string_view content);
  pluginResponse Ping(std::string_view content);

 private:
  // The answer made at once, or the operation to await for it.
  using Started = std::variant<pluginResponse, asio::awaitable<pluginResponse>>;
  // Decodes the body and gives the answer or the operation it names; a
  // refusal when the envelope does not decode.
  Started start(const Request& req, std::string& op);
  asio::awaitable<pluginResponse> login(util::Result<service::FrpcLogin> login);
  // Decides while `content` is alive, for a rewrite.
  pluginResponse newProxy(const PluginContent& content);
  pluginResponse userConn(util::Result<service::FrpcUserConn> conn);
  pluginResponse closeProxy(util::Result<std::string> proxy_name);
  pluginResponse ping(util::Result<std::string> user);

  service::FrpcAccess& access_;
  http::WorkerPool& workers_;
};

}  // namespace tollgard::api
