/*
 * Serves the console's management of alert webhooks on top of the service's Hooks. Create and
 * Update decode their body with readInput and answer with the stored webhook through writeWebhook,
 * which List uses too, so the fields held back there are held back in each answer. Handlers that
 * address one webhook parse its ID before anything else. Test is the one call handed to the worker
 * pool, because it waits for an outside receiver.
 */
#include "api/webhooks_api.h"

#include <string>

#include "api/ok_answer.h"
#include "api/respond.h"
#include "http/decode.h"
#include "http/request_info.h"
#include "service/alert_events.h"
#include "service/webhook_format.h"
#include "util/json_reader.h"
#include "util/text.h"

namespace tollgard::api {
namespace {

constexpr std::string_view kBadWebhookID = "无效的通知 ID";

// A webhook as the console sees it: never its URL's path and query nor its secret.
void writeWebhook(util::JsonWriter& w, const store::Webhook& h) {
  w.BeginObject();
  w.Member("id", h.ID);
  w.Member("name", h.Name);
  w.Member("format", h.Format);
  w.Member("url_hint", service::WebhookURLHint(h.URL));
  w.Member("secret_set", !h.Secret.empty());
  w.Key("events");
  w.BeginArray();
  // Events are stored as one comma-separated string. Empty pieces are dropped, so "a,,b" gives two
  // names and an empty string gives an empty array.
  for (std::string_view event : util::SplitString(h.Events, ',')) {
    if (!event.empty()) w.String(event);
  }
  w.EndArray();
  w.Member("enabled", h.Enabled);
  w.Member("last_attempt_at", h.LastAttemptAt);
  w.Member("last_success_at", h.LastSuccessAt);
  w.Member("last_error", h.LastError);
  w.Member("failures", h.Failures);
  w.Member("created_at", h.CreatedAt);
  w.Member("updated_at", h.UpdatedAt);
  w.EndObject();
}

// The answer to Create and Update: the webhook as the service returned it, not an echo of the
// request, so a secret just sent does not come back.
Response webhookAnswer(const store::Webhook& h) {
  util::JsonWriter w;
  writeWebhook(w, h);
  return writeJSON(200, w);
}

// Only decodes. Its error carries no prefix, which the callers add; what the service refuses about
// the values comes later, from Hooks.
util::Result<service::WebhookInput> readInput(const Request& req) {
  service::WebhookInput in;
  util::JsonRecord body;
  body.Text("name", in.Name)
      .Text("format", in.Format)
      .Text("url", in.URL)
      .Text("secret", in.Secret)
      .Bool("clear_secret", in.ClearSecret)
      .TextList("events", in.Events)
      .Bool("enabled", in.Enabled);
  TRY(decodeJSON(req, body));
  return in;
}

}  // namespace

asio::awaitable<Response> WebhooksApi::List(Request&, const AdminCaller&) {
  auto hooks = svc_.Hooks.List();
  // The list is read before any JSON is written, so a failure can still become a plain error
  // answer.
  if (!hooks) co_return writeError(hooks.error(), 500);
  util::JsonWriter w;
  w.BeginObject();
  w.Key("events");
  w.BeginArray();
  // Event names and formats come from the service's own lists, so the console can offer the
  // choices without a copy of its own.
  for (const service::AlertKindInfo& info : service::AlertKinds()) {
    w.BeginObject();
    w.Member("name", info.Name);
    w.Member("title", info.Title);
    w.EndObject();
  }
  w.EndArray();
  w.Key("formats");
  w.BeginArray();
  for (std::string_view format : service::WebhookFormats()) w.String(format);
  w.EndArray();
  w.Key("items");
  w.BeginArray();
  for (const store::Webhook& h : *hooks) writeWebhook(w, h);
  w.EndArray();
  w.EndObject();
  co_return writeJSON(200, w);
}

asio::awaitable<Response> WebhooksApi::Create(Request& req, const AdminCaller&) {
  auto in = readInput(req);
  // A body that does not decode is a 400 here; for an error from Hooks, writeError picks the
  // status.
  if (!in) co_return writeErr(400, "请求格式错误: " + in.error().message());
  auto created = svc_.Hooks.Create(*in);
  if (!created) co_return writeError(created.error());
  co_return webhookAnswer(*created);
}

asio::awaitable<Response> WebhooksApi::Update(Request& req, const AdminCaller&) {
  auto id = parseID(req);
  // The ID is checked before the body, so a request with both wrong is told about the ID.
  if (!id) co_return writeErr(400, kBadWebhookID);
  auto in = readInput(req);
  if (!in) co_return writeErr(400, "请求格式错误: " + in.error().message());
  auto updated = svc_.Hooks.Update(*id, *in);
  if (!updated) co_return writeError(updated.error());
  co_return webhookAnswer(*updated);
}

asio::awaitable<Response> WebhooksApi::Delete(Request& req, const AdminCaller&) {
  auto id = parseID(req);
  if (!id) co_return writeErr(400, kBadWebhookID);
  if (auto deleted = svc_.Hooks.Delete(*id); !deleted) co_return writeError(deleted.error());
  co_return writeOK();
}

asio::awaitable<Response> WebhooksApi::Test(Request& req, const AdminCaller&) {
  auto id = parseID(req);
  if (!id) co_return writeErr(400, kBadWebhookID);
  // The receiver may take the whole time-out: never on the admin lane.
  auto sent = co_await workers_.Compute([&] { return svc_.Hooks.Test(*id); });
  if (!sent) {
    // An unknown webhook keeps its own error answer. Every other failure counts as a failed
    // delivery and becomes 502, which sets it apart from a fault in the request.
    if (sent.error().kind() == util::ErrorKind::kNotFound) co_return writeError(sent.error());
    co_return writeErr(502, "测试消息未送达: " + sent.error().message());
  }
  co_return writeOK();
}

}  // namespace tollgard::api
