// The frps server-plugin endpoint: frps asks before it lets an frpc log in or
// register a proxy, and reports closed proxies and heartbeats.
#include "api/plugin_api.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "api/await_written.h"
#include "api/respond.h"
#include "http/decode.h"
#include "metrics/registry.h"
#include "util/json_reader.h"

namespace tollgard::api {
namespace {

using util::JsonMembers;
using util::JsonRecord;

using service::FrpcUser;

// An operation's content: its own text, or the "content" member of a request
// body parsed once.
struct PluginContent {
  std::string_view text;
  const util::ParsedJson* envelope = nullptr;

  // Reads the content leniently into `record`.
  util::Result<void> Read(JsonRecord& record) const {
    if (envelope != nullptr) return envelope->ReadMember("content", record, JsonMembers::kLenient);
    return util::ReadJsonRecord(text, record, JsonMembers::kLenient);
  }
};

// The user block frps sends with every operation but Login (where its members
// stand at the top level).
void describe(JsonRecord& r, FrpcUser& u) {
  r.Text("user", u.User).TextMap("metas", u.Metas).Text("run_id", u.RunID);
}

// Contents are read leniently: members frps adds are skipped, but a member of
// the wrong type fails the whole record.
util::Result<service::FrpcLogin> decodeLogin(const PluginContent& content) {
  service::FrpcLogin c;
  JsonRecord r;
  describe(r, c.User);
  r.Text("version", c.Version)
      .Text("hostname", c.Hostname)
      .Text("os", c.OS)
      .Text("arch", c.Arch)
      .Text("client_address", c.ClientAddress);
  TRY(content.Read(r));
  return c;
}

util::Result<service::FrpcNewProxy> decodeNewProxy(const PluginContent& content) {
  service::FrpcNewProxy c;
  JsonRecord user;
  describe(user, c.User);
  JsonRecord r;
  r.Record("user", user)
      .Text("proxy_name", c.ProxyName)
      .Text("proxy_type", c.ProxyType)
      .Int("remote_port", c.RemotePort)
      .TextList("custom_domains", c.CustomDomains)
      .Text("subdomain", c.Subdomain)
      .TextList("locations", c.Locations)
      .Bool("use_encryption", c.UseEncryption)
      .Bool("use_compression", c.UseCompression);
  TRY(content.Read(r));
  return c;
}

// CloseProxy's content: the name of the closed proxy.
util::Result<std::string> decodeClosedProxy(const PluginContent& content) {
  FrpcUser user;
  std::string proxy_name;
  JsonRecord user_record;
  describe(user_record, user);
  JsonRecord r;
  r.Record("user", user_record).Text("proxy_name", proxy_name);
  TRY(content.Read(r));
  return proxy_name;
}

// Ping's content: the frp user that is alive.
util::Result<std::string> decodePingUser(const PluginContent& content) {
  FrpcUser user;
  JsonRecord user_record;
  describe(user_record, user);
  JsonRecord r;
  r.Record("user", user_record);
  TRY(content.Read(r));
  return std::move(user.User);
}

pluginResponse answerFor(const service::FrpcDecision& d) {
  if (d.Allowed) return pluginResponse{};
  return pluginResponse{.Reject = true, .RejectReason = d.Reason, .Unchange = true};
}

// Counts one answer by operation (the four frps sends, any other as
// "other") and result. The label texts are made once.
void countDecision(std::string_view op, bool rejected) {
  static constexpr std::array<std::string_view, 5> kOps = {"Login", "NewProxy", "CloseProxy", "Ping",
                                                           "other"};
  static const auto kLabels = [] {
    std::array<std::array<std::string, 2>, kOps.size()> labels;
    for (std::size_t i = 0; i < kOps.size(); ++i) {
      for (bool reject : {false, true}) {
        labels[i][reject] =
            metrics::Label("op", kOps[i]) + "," + metrics::Label("result", reject ? "reject" : "allow");
      }
    }
    return labels;
  }();
  const std::size_t i = std::find(kOps.begin(), kOps.end() - 1, op) - kOps.begin();
  metrics::Process().plugin_decisions.At(kLabels[i][rejected]).Add();
}

std::string pluginResponseBody(const pluginResponse& answer) {
  util::JsonWriter w;
  w.BeginObject();
  w.Member("reject", answer.Reject);
  w.Member("reject_reason", answer.RejectReason);
  w.Member("unchange", answer.Unchange);
  w.Key("content");
  w.Null();
  w.EndObject();
  return w.Finish();
}

// The allow answer, by far the most frequent, is written once.
Response writePluginResponse(const pluginResponse& answer) {
  static const std::string kAllowBody = pluginResponseBody(pluginResponse{});
  const bool allow = !answer.Reject && answer.RejectReason.empty() && answer.Unchange;
  return writeJSONText(200, allow ? kAllowBody : pluginResponseBody(answer));
}

// Answers an operation frps may add later: allow, changing nothing.
asio::awaitable<pluginResponse> allowUnknown() {
  co_return pluginResponse{};
}

}  // namespace

asio::awaitable<Response> PluginApi::Handle(Request& req) {
  std::string op;
  std::optional<asio::awaitable<pluginResponse>> operation = start(req, op);
  if (!operation) {
    countDecision("", true);
    co_return writePluginResponse(answerFor(service::FrpcDecision::Refuse("invalid plugin request")));
  }
  pluginResponse answer = co_await std::move(*operation);
  countDecision(op, answer.Reject);
  co_return writePluginResponse(answer);
}

// A plain function, so the parsed body stays on the stack: the operation's
// coroutine takes its content decoded.
std::optional<asio::awaitable<pluginResponse>> PluginApi::start(const Request& req, std::string& op) {
  std::string version;
  JsonRecord envelope;
  envelope.Text("version", version).Text("op", op);
  const util::ParsedJson body(req.body, req.body_truncated ? http::kBodyTooLarge : "");
  if (!body.Read(envelope, JsonMembers::kLenient)) return std::nullopt;
  if (op.empty()) op = req.Query("op");

  const PluginContent content{.text = {}, .envelope = &body};
  if (op == "Login") return login(decodeLogin(content));
  if (op == "NewProxy") return newProxy(decodeNewProxy(content));
  if (op == "CloseProxy") return closeProxy(decodeClosedProxy(content));
  if (op == "Ping") return ping(decodePingUser(content));
  return allowUnknown();
}

asio::awaitable<pluginResponse> PluginApi::Login(std::string_view content) {
  return login(decodeLogin(PluginContent{.text = content}));
}

asio::awaitable<pluginResponse> PluginApi::NewProxy(std::string_view content) {
  return newProxy(decodeNewProxy(PluginContent{.text = content}));
}

asio::awaitable<pluginResponse> PluginApi::CloseProxy(std::string_view content) {
  return closeProxy(decodeClosedProxy(PluginContent{.text = content}));
}

asio::awaitable<pluginResponse> PluginApi::Ping(std::string_view content) {
  return ping(decodePingUser(PluginContent{.text = content}));
}

asio::awaitable<pluginResponse> PluginApi::login(util::Result<service::FrpcLogin> login) {
  if (!login) co_return answerFor(service::FrpcDecision::Refuse("invalid login content"));
  service::FrpcDecision d = co_await workers_.Compute([&] { return access_.AuthorizeLogin(*login); });
  (void)co_await AwaitWritten(d.Recorded);
  co_return answerFor(d);
}

asio::awaitable<pluginResponse> PluginApi::newProxy(util::Result<service::FrpcNewProxy> proxy) {
  if (!proxy) co_return answerFor(service::FrpcDecision::Refuse("invalid proxy content"));
  service::FrpcDecision d = access_.AuthorizeNewProxy(*proxy);
  (void)co_await AwaitWritten(d.Recorded);
  co_return answerFor(d);
}

asio::awaitable<pluginResponse> PluginApi::closeProxy(util::Result<std::string> proxy_name) {
  if (proxy_name) (void)co_await AwaitWritten(access_.ProxyClosed(*proxy_name));
  co_return pluginResponse{};
}

asio::awaitable<pluginResponse> PluginApi::ping(util::Result<std::string> user) {
  if (user) (void)co_await AwaitWritten(access_.Heartbeat(*user));
  co_return pluginResponse{};
}

}  // namespace tollgard::api
