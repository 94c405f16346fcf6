// The admin API for proxy rules: list, create, update, delete and toggle.
#include <string>

#include "api/admin_bodies.h"
#include "api/ok_answer.h"
#include "api/paging.h"
#include "api/proxies_api.h"
#include "api/respond.h"
#include "http/decode.h"
#include "http/query_int.h"
#include "http/request_info.h"
#include "service/dto.h"
#include "util/json_reader.h"

namespace tollgard::api {
namespace {

constexpr std::string_view kBadProxyID = "无效的代理 ID";

// Create and Update pass the decoder's own message on after the fixed prefix, so the caller can
// see which part of the body failed; Toggle answers with the prefix alone.
Response writeBadBody(const util::Error& e) {
  return writeErr(400, "请求格式错误: " + e.message());
}

// Create and Update both answer through this with status 200, so a new rule and a changed one come
// back in the same form as an element of List.
Response proxyAnswer(const service::ProxyDTO& view) {
  util::JsonWriter w;
  service::WriteJson(w, view);
  return writeJSON(200, w);
}

}  // namespace

asio::awaitable<Response> ProxiesApi::List(Request& req, const AdminCaller&) {
  // When the query gives no number, 0 goes to the service as the client id.
  const std::int64_t clientID = http::queryInt64(req, "client_id").value_or(0);
  // The query decides the shape of the answer: a paged request gets {"items": [...], "total": n},
  // any other a bare array. A caller that starts paging must read the other shape.
  if (auto query = PagedQuery(req)) {
    auto page = svc_.ProxyViewsPage(clientID, *query);
    // Passing 500 as the refused status makes invalid, not found and conflict errors answer 500
    // here, while a throttled or unavailable error keeps its 429 or 503.
    if (!page) co_return writeError(page.error(), 500);
    util::JsonWriter w;
    w.BeginObject();
    w.Key("items");
    w.BeginArray();
    for (const auto& view : page->rows) service::WriteJson(w, view);
    w.EndArray();
    w.Member("total", page->total);
    w.EndObject();
    co_return writeJSON(200, w);
  }
  auto views = svc_.ListProxyViews(clientID);
  if (!views) co_return writeError(views.error(), 500);
  util::JsonWriter w;
  w.BeginArray();
  for (const auto& view : *views) service::WriteJson(w, view);
  w.EndArray();
  co_return writeJSON(200, w);
}

asio::awaitable<Response> ProxiesApi::Create(Request& req, const AdminCaller&) {
  std::int64_t clientID = 0;
  service::ProxyInput in;
  util::JsonRecord body;
  // The record fills the locals bound to it, so clientID and `in` must be declared before it and
  // outlive decodeJSON. Both are read only after decoding has succeeded.
  body.Int("client_id", clientID);
  describe(body, in);
  if (auto decoded = decodeJSON(req, body); !decoded) co_return writeBadBody(decoded.error());
  // clientID starts at 0, so a value the body never set is refused here just like an explicit 0 or
  // -3, before the service is called.
  if (clientID <= 0) co_return writeErr(400, "请选择客户端");
  auto created = svc_.CreateProxy(clientID, in);
  if (!created) co_return writeError(created.error(), 400);
  co_return proxyAnswer(svc_.ProxyView(*created));
}

asio::awaitable<Response> ProxiesApi::Update(Request& req, const AdminCaller&) {
  auto id = parseID(req);
  if (!id) co_return writeErr(400, kBadProxyID);
  service::ProxyInput in;
  util::JsonRecord body;
  // Only the members of ProxyInput are bound, with no client_id as in Create: the rule is found by
  // the id in the path alone.
  describe(body, in);
  if (auto decoded = decodeJSON(req, body); !decoded) co_return writeBadBody(decoded.error());
  auto updated = svc_.UpdateProxy(*id, in);
  if (!updated) co_return writeError(updated.error(), 400);
  co_return proxyAnswer(svc_.ProxyView(*updated));
}

asio::awaitable<Response> ProxiesApi::Delete(Request& req, const AdminCaller&) {
  auto id = parseID(req);
  if (!id) co_return writeErr(400, kBadProxyID);
  if (auto deleted = svc_.DeleteProxy(*id); !deleted) co_return writeError(deleted.error(), 500);
  co_return writeOK();
}

asio::awaitable<Response> ProxiesApi::Toggle(Request& req, const AdminCaller&) {
  auto id = parseID(req);
  if (!id) co_return writeErr(400, kBadProxyID);
  bool enabled = false;
  util::JsonRecord body;
  body.Bool("enabled", enabled);
  if (!decodeJSON(req, body)) co_return writeErr(400, "请求格式错误");
  if (auto toggled = svc_.ToggleProxy(*id, enabled); !toggled) co_return writeError(toggled.error(), 400);
  co_return writeOK();
}

}  // namespace tollgard::api
