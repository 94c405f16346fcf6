// The frps server-plugin endpoint: frps asks before it lets an frpc log in or
// register a proxy, and reports closed proxies and heartbeats.
#include "api/plugin_api.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "api/respond.h"
#include "http/decode.h"
#include "metrics/registry.h"
#include "util/json_reader.h"

namespace tollgard::api {

// An operation's content: its own text, or the "content" member of a request
// body parsed once.
struct PluginContent {
  std::string_view text;
  const util::ParsedJson* envelope = nullptr;

  // Reads the content leniently into `record`.
  util::Result<void> Read(util::JsonRecord& record) const {
    if (envelope != nullptr) return envelope->ReadMember("content", record, util::JsonMembers::kLenient);
    return util::ReadJsonRecord(text, record, util::JsonMembers::kLenient);
  }

  // The content written out again with `strings` set.
  util::Result<std::string> Rewritten(
      std::span<const std::pair<std::string_view, std::string_view>> strings) const {
    if (envelope != nullptr) return envelope->Rewritten("content", strings);
    return util::ParsedJson(text).Rewritten("", strings);
  }
};

namespace {

using util::JsonMembers;
using util::JsonRecord;

using service::FrpcUser;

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

// NewUserConn's content: only what the decision reads; the user block and
// the rest are skipped unread.
util::Result<service::FrpcUserConn> decodeUserConn(const PluginContent& content) {
  service::FrpcUserConn c;
  JsonRecord r;
  r.Text("proxy_name", c.ProxyName).Text("remote_addr", c.RemoteAddr);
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
  return pluginResponse{.Reject = true, .RejectReason = d.Reason, .Unchange = true, .Content = {}};
}

// Counts one answer by operation (the six frps sends, any other as
// "other") and result. The label texts are made once.
void countDecision(std::string_view op, bool rejected) {
  static constexpr std::array<std::string_view, 7> kOps = {"Login",       "NewProxy",    "CloseProxy", "Ping",
                                                           "NewUserConn", "NewWorkConn", "other"};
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
  if (!answer.Unchange) {
    // frps takes the content in place of its own; a rewrite refuses nothing.
    w.Member("reject", false);
    w.Member("unchange", false);
    w.Key("content");
    w.Raw(answer.Content);
    w.EndObject();
    return w.Finish();
  }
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

}  // namespace

asio::awaitable<Response> PluginApi::Handle(Request& req) {
  std::string op;
  Started started = start(req, op);
  pluginResponse answer;
  if (auto* made = std::get_if<pluginResponse>(&started)) {
    answer = std::move(*made);
  } else {
    answer = co_await std::get<asio::awaitable<pluginResponse>>(std::move(started));
  }
  countDecision(op, answer.Reject);
  co_return writePluginResponse(answer);
}

// A plain function, so the parsed body stays on the stack: the operation's
// coroutine takes its content decoded. An answer decided from memory alone
// comes back made, without a coroutine of its own.
PluginApi::Started PluginApi::start(const Request& req, std::string& op) {
  std::string version;
  JsonRecord envelope;
  envelope.Text("version", version).Text("op", op);
  const util::ParsedJson body(req.body, req.body_truncated ? http::kBodyTooLarge : "");
  if (!body.Read(envelope, JsonMembers::kLenient)) {
    op.clear();  // counted as an operation of no name
    return answerFor(service::FrpcDecision::Refuse("invalid plugin request"));
  }
  if (op.empty()) op = req.Query("op");

  const PluginContent content{.text = {}, .envelope = &body};
  if (op == "NewUserConn") return userConn(decodeUserConn(content));
  if (op == "Login") return login(decodeLogin(content));
  if (op == "NewProxy") return newProxy(content);
  if (op == "CloseProxy") return closeProxy(decodeClosedProxy(content));
  if (op == "Ping") return ping(decodePingUser(content));
  // NewWorkConn and the operations frps may add later: allow, changing nothing.
  return pluginResponse{};
}

asio::awaitable<pluginResponse> PluginApi::Login(std::string_view content) {
  return login(decodeLogin(PluginContent{.text = content}));
}

pluginResponse PluginApi::NewProxy(std::string_view content) {
  return newProxy(PluginContent{.text = content});
}

pluginResponse PluginApi::NewUserConn(std::string_view content) {
  return userConn(decodeUserConn(PluginContent{.text = content}));
}

pluginResponse PluginApi::CloseProxy(std::string_view content) {
  return closeProxy(decodeClosedProxy(PluginContent{.text = content}));
}

pluginResponse PluginApi::Ping(std::string_view content) {
  return ping(decodePingUser(PluginContent{.text = content}));
}

// What a decision wrote (d.Recorded, the rows of the event log and the
// states) is left to the writer behind the answer: frps waits for us without
// a time-out, and a writer held up by a sync pass, an admin's commit or a
// slow disk must not hold up frpc. A write that is lost is counted by the store.
asio::awaitable<pluginResponse> PluginApi::login(util::Result<service::FrpcLogin> login) {
  if (!login) co_return answerFor(service::FrpcDecision::Refuse("invalid login content"));
  service::FrpcDecision d = co_await workers_.Compute([&] { return access_.AuthorizeLogin(*login); });
  co_return answerFor(d);
}

pluginResponse PluginApi::newProxy(const PluginContent& content) {
  auto proxy = decodeNewProxy(content);
  if (!proxy) return answerFor(service::FrpcDecision::Refuse("invalid proxy content"));
  service::FrpcDecision d = access_.AuthorizeNewProxy(*proxy);
  pluginResponse answer = answerFor(d);
  if (d.Allowed && !d.BandwidthLimit.empty()) {
    const std::pair<std::string_view, std::string_view> limit[] = {{"bandwidth_limit", d.BandwidthLimit},
                                                                   {"bandwidth_limit_mode", "server"}};
    // The content decoded as a record, so it is an object and writes out again.
    if (auto rewritten = content.Rewritten(limit)) {
      answer.Unchange = false;
      answer.Content = std::move(*rewritten);
    }
  }
  return answer;
}

pluginResponse PluginApi::userConn(util::Result<service::FrpcUserConn> conn) {
  // frps sent something it could not have meant: the connection is not let through.
  if (!conn) return answerFor(service::FrpcDecision::Refuse("invalid user connection content"));
  return answerFor(access_.AuthorizeUserConn(*conn));
}

pluginResponse PluginApi::closeProxy(util::Result<std::string> proxy_name) {
  if (proxy_name) (void)access_.ProxyClosed(*proxy_name);
  return pluginResponse{};
}

pluginResponse PluginApi::ping(util::Result<std::string> user) {
  if (user) (void)access_.Heartbeat(*user);
  return pluginResponse{};
}

}  // namespace tollgard::api
