// The admin API for proxy rules: list, create, update, delete and toggle.
#include <map>
#include <string>

#include "api/admin_bodies.h"
#include "api/ok_answer.h"
#include "api/respond.h"
#include "api/server.h"
#include "http/decode.h"
#include "http/query_int.h"
#include "http/request_info.h"
#include "service/dto.h"
#include "util/json_reader.h"

namespace tollgard::api {
namespace {

// Shared by update, delete and toggle, which take the rule's ID from the request and check it
// before reading a body or calling the service.
constexpr std::string_view kBadProxyID = "无效的代理 ID";

Response writeBadBody(const util::Error& e) {
  return writeErr(400, "请求格式错误: " + e.message());
}

// The rule with its client's names; they stay empty when the client cannot be read.
Response proxyAnswer(store::Store& st, const store::Proxy& p) {
  // By now the rule has been created or updated, so a failed lookup of its client must not turn
  // the answer into an error; a null owner is passed on instead.
  auto owner = st.GetClientByID(p.ClientID);
  util::JsonWriter w;
  service::WriteJson(w, service::ToProxyDTO(p, owner ? &*owner : nullptr));
  return writeJSON(200, w);
}

}  // namespace

asio::awaitable<Response> Server::handleListProxies(Request& req, const store::Admin&, const adminSession&) {
  auto proxies = st.ListProxies(queryInt64(req, "client_id").value_or(0));
  if (!proxies) co_return writeError(proxies.error(), 500);
  // Names come from one read of all clients; without it they stay empty.
  std::map<std::int64_t, store::Client> clients;
  if (auto all = st.ListClients()) {
    // The pair builds its key before its value, so the ID is copied before the client is moved
    // from.
    for (auto& c : *all) clients.emplace(c.ID, std::move(c));
  }
  util::JsonWriter w;
  w.BeginArray();
  for (const auto& p : *proxies) {
    auto owner = clients.find(p.ClientID);
    // The pointer leads into the map, which no longer changes once this loop runs.
    service::WriteJson(w, service::ToProxyDTO(p, owner == clients.end() ? nullptr : &owner->second));
  }
  w.EndArray();
  co_return writeJSON(200, w);
}

asio::awaitable<Response> Server::handleCreateProxy(Request& req, const store::Admin&, const adminSession&) {
  std::int64_t clientID = 0;
  service::ProxyInput in;
  util::JsonRecord body;
  body.Int("client_id", clientID);
  // Adds the rule's members to the record that already holds client_id, so one decoding pass fills
  // both variables.
  describe(body, in);
  if (auto decoded = decodeJSON(req, body); !decoded) co_return writeBadBody(decoded.error());
  // An absent client_id leaves the initial 0, which is caught here along with negative values.
  if (clientID <= 0) co_return writeErr(400, "请选择客户端");
  auto created = svc.CreateProxy(clientID, in);
  if (!created) co_return writeError(created.error(), 400);
  co_return proxyAnswer(st, *created);
}

asio::awaitable<Response> Server::handleUpdateProxy(Request& req, const store::Admin&, const adminSession&) {
  auto id = parseID(req);
  if (!id) co_return writeErr(400, kBadProxyID);
  service::ProxyInput in;
  util::JsonRecord body;
  // client_id is not described here as it is for creation, so an update does not take a new client
  // from the body.
  describe(body, in);
  if (auto decoded = decodeJSON(req, body); !decoded) co_return writeBadBody(decoded.error());
  auto updated = svc.UpdateProxy(*id, in);
  if (!updated) co_return writeError(updated.error(), 400);
  co_return proxyAnswer(st, *updated);
}

asio::awaitable<Response> Server::handleDeleteProxy(Request& req, const store::Admin&, const adminSession&) {
  auto id = parseID(req);
  if (!id) co_return writeErr(400, kBadProxyID);
  // Passes 500 where the other changes pass 400: a deletion carries no input besides the ID, which
  // has already been parsed.
  if (auto deleted = svc.DeleteProxy(*id); !deleted) co_return writeError(deleted.error(), 500);
  co_return writeOK();
}

asio::awaitable<Response> Server::handleToggleProxy(Request& req, const store::Admin&, const adminSession&) {
  auto id = parseID(req);
  if (!id) co_return writeErr(400, kBadProxyID);
  bool enabled = false;
  util::JsonRecord body;
  body.Bool("enabled", enabled);
  // Gives a fixed text without the decoder's reason, unlike writeBadBody.
  if (!decodeJSON(req, body)) co_return writeErr(400, "请求格式错误");
  if (auto toggled = svc.ToggleProxy(*id, enabled); !toggled) co_return writeError(toggled.error(), 400);
  // Like deletion, this confirms without sending the rule back, so a caller that wants its new
  // state has to read it again.
  co_return writeOK();
}

}  // namespace tollgard::api
