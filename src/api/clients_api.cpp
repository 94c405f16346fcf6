// The admin API for managed clients: list, create, update, delete, a new
// secret, a push to fetch the configuration again, and frpc's file.
#include <string>

#include "api/admin_bodies.h"
#include "api/clients_api.h"
#include "api/ok_answer.h"
#include "api/paging.h"
#include "api/respond.h"
#include "http/decode.h"
#include "http/request_info.h"
#include "service/dto.h"
#include "util/json_reader.h"

namespace tollgard::api {
namespace {

// Serves the admin's operations on clients by decoding each request, calling the service and
// writing the result as JSON, or as plain text for frpc's file. Creating a client and resetting a
// secret run on the worker pool; the other calls are made directly. Deleting a client or resetting
// its secret also ends the agent tokens issued for it, after the service call has succeeded.
// Create and Update read the client back, so their answers show the stored row.
constexpr std::string_view kBadClientID = "无效的客户端 ID";

}  // namespace

// Joins the stored row with the client's latest report. Rule states are fetched per client and
// only on request; the paged list asks for them.
service::ClientDTO ClientsApi::view(const store::Client& c, bool rules) const {
  if (!rules) return service::ToClientDTO(c, svc_.Reports.Latest(c.ID));
  return service::ToClientDTO(c, svc_.Reports.Latest(c.ID), svc_.ClientRuleStates(c.ID));
}

Response ClientsApi::clientAnswer(const store::Client& c) const {
  util::JsonWriter w;
  service::WriteJson(w, view(c));
  return writeJSON(200, w);
}

asio::awaitable<Response> ClientsApi::List(Request& req, const AdminCaller&) {
  // The answer's shape depends on the query: with paging it is an object with items and total,
  // without it a bare array of all clients. Callers of the two forms cannot be swapped.
  if (auto query = PagedQuery(req)) {
    auto page = svc_.ClientsPage(*query);
    if (!page) co_return writeError(page.error(), 500);
    util::JsonWriter w;
    w.BeginObject();
    w.Key("items");
    w.BeginArray();
    for (const auto& c : page->rows) service::WriteJson(w, view(c, true));
    w.EndArray();
    w.Member("total", page->total);
    w.EndObject();
    co_return writeJSON(200, w);
  }
  auto clients = svc_.ListClients();
  if (!clients) co_return writeError(clients.error(), 500);
  util::JsonWriter w;
  w.BeginArray();
  for (const auto& c : *clients) service::WriteJson(w, view(c));
  w.EndArray();
  co_return writeJSON(200, w);
}

asio::awaitable<Response> ClientsApi::Create(Request& req, const AdminCaller&) {
  std::string name;
  std::string remark;
  util::JsonRecord body;
  body.Text("name", name).Text("remark", remark);
  if (!decodeJSON(req, body)) co_return writeErr(400, "请求格式错误");
  // The lambda refers to name and remark in this frame, which the co_await keeps in place until
  // the worker is done.
  auto created = co_await workers_.Compute([&] { return svc_.CreateClient(name, remark); });
  if (!created) co_return writeError(created.error(), 400);
  // The client is stored; a failed read back is reported as what it is.
  auto c = svc_.GetClientByCode(created->ClientID);
  if (!c) co_return writeError(c.error(), 500);

  util::JsonWriter w;
  w.BeginObject();
  w.Key("client");
  service::WriteJson(w, view(*c));
  // Taken from the creation's result and placed beside the client, since the row read back is
  // written without it.
  w.Member("secret", created->Secret);
  w.EndObject();
  co_return writeJSON(200, w);
}

asio::awaitable<Response> ClientsApi::Update(Request& req, const AdminCaller&) {
  auto id = parseID(req);
  if (!id) co_return writeErr(400, kBadClientID);
  service::ClientInput in;
  util::JsonRecord body;
  describe(body, in);
  // Unlike Create, this passes the decoder's message on, so the admin can see what in the body was
  // not accepted.
  if (auto decoded = decodeJSON(req, body); !decoded) {
    co_return writeErr(400, "请求格式错误: " + decoded.error().message());
  }
  if (auto updated = svc_.UpdateClient(*id, in); !updated) co_return writeError(updated.error(), 400);
  auto c = svc_.GetClient(*id);
  if (!c) co_return writeError(c.error(), 500);
  co_return clientAnswer(*c);
}

asio::awaitable<Response> ClientsApi::Delete(Request& req, const AdminCaller&) {
  auto id = parseID(req);
  if (!id) co_return writeErr(400, kBadClientID);
  // Deleted before the tokens are ended: if this fails, the client still exists and its agents
  // stay signed in.
  if (auto deleted = svc_.DeleteClient(*id); !deleted) co_return writeError(deleted.error(), 500);
  // The client's agents are out with it.
  tokens_.EndClient(*id);
  co_return writeOK();
}

asio::awaitable<Response> ClientsApi::ResetSecret(Request& req, const AdminCaller&) {
  auto id = parseID(req);
  if (!id) co_return writeErr(400, kBadClientID);
  // On failure the handler leaves before touching the tokens, so agents keep working with the old
  // secret.
  auto secret = co_await workers_.Compute([&] { return svc_.ResetClientSecret(*id); });
  if (!secret) co_return writeError(secret.error(), 500);
  // A token obtained with the old secret must not outlive it; an agent
  // waiting on one is answered at once.
  tokens_.EndClient(*id);
  // Must follow EndClient. The wake makes a waiting configuration request take another pass, which
  // finds its token ended and answers 401. Woken first, it could still find the token valid and
  // its version current, and go back to waiting.
  svc_.Versions.Raised(*id);
  util::JsonWriter w;
  w.BeginObject();
  w.Member("secret", *secret);
  w.EndObject();
  co_return writeJSON(200, w);
}

asio::awaitable<Response> ClientsApi::FrpcConfig(Request& req, const AdminCaller&) {
  auto id = parseID(req);
  if (!id) co_return writeErr(400, kBadClientID);
  auto text = svc_.FrpcConfig(*id);
  // An error is answered before any header is set, so only the file itself goes out as plain text.
  if (!text) co_return writeError(text.error());
  Response res;
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  // It holds frps's token.
  res.headers.Set("Cache-Control", "no-store");
  // Moved to avoid copying the file; text holds nothing usable afterwards.
  res.body = std::move(*text);
  co_return res;
}

asio::awaitable<Response> ClientsApi::Reconnect(Request& req, const AdminCaller&) {
  auto id = parseID(req);
  if (!id) co_return writeErr(400, kBadClientID);
  auto version = svc_.ReconnectClient(*id);
  if (!version) co_return writeError(version.error(), 500);
  util::JsonWriter w;
  w.BeginObject();
  // Tells the admin which version agents are now measured against: if it is 8, an agent asking
  // with version=7 is behind and gets its document at once.
  w.Member("config_version", *version);
  w.Member("ok", true);
  w.EndObject();
  co_return writeJSON(200, w);
}

}  // namespace tollgard::api
