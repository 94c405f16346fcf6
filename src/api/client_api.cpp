// The agent API's tokens: authentication with client_id and secret (throttled
// per address), the bearer-token lookup, and the agent's status report.
#include <chrono>
#include <optional>
#include <string>

#include "api/ok_answer.h"
#include "api/respond.h"
#include "api/server.h"
#include "http/decode.h"
#include "http/request_info.h"
#include "shared/agent.h"
#include "util/json_reader.h"
#include "util/text.h"

namespace tollgard::api {
namespace {

// Checks an agent's client_id and key against the stored hash, issues a token for them, and
// accepts that token on later reports. The throttle is consulted before parsing and claimed before
// the key is checked, then cleared only when the whole login has held. Reports resolve the token
// to a client row and require it to be enabled before their body is decoded. Both routes record
// the agent's address on the client.
constexpr std::string_view kBearer = "Bearer ";
constexpr std::string_view kThrottled = "认证失败次数过多，请 5 分钟后再试";

void describe(util::JsonRecord& r, shared::ClientAuthRequest& in) {
  r.Text("client_id", in.ClientID)
      .Text("client_key", in.ClientKey)
      .Text("agent_version", in.AgentVersion)
      .Text("hostname", in.Hostname)
      .Text("os", in.OS);
}

void describe(util::JsonRecord& r, shared::ClientReportRequest& in) {
  r.Bool("frpc_running", in.FrpcRunning)
      .List("proxies", in.Proxies, [](util::JsonRecord& e, shared::ProxyStatus& p) {
        e.Text("name", p.Name).Text("status", p.Status).Text("error", p.Error);
      });
}

}  // namespace

std::optional<clientSession> Server::getClientSession(const Request& req) {
  std::string_view header = req.headers.Get("Authorization");
  // Only this exact prefix is accepted; spaces around the token itself are trimmed before the
  // lookup.
  if (!header.starts_with(kBearer)) return std::nullopt;
  return tokens_.Find(std::string(util::TrimSpace(header.substr(kBearer.size()))));
}

asio::awaitable<Response> Server::handleClientAuth(Request& req) {
  const std::string address = util::LoggedText(clientIP(req));
  const std::string throttled = util::LoggedText(throttleKey(req));
  if (!throttle_.AgentAllowed(throttled)) co_return writeErr(429, kThrottled);
  shared::ClientAuthRequest in;
  util::JsonRecord body;
  describe(body, in);
  if (!decodeJSON(req, body)) co_return writeErr(400, "请求格式错误");

  // From here on the attempt counts as a failure until the secret is confirmed.
  if (!throttle_.ClaimAgentAttempt(throttled)) co_return writeErr(429, kThrottled);
  // Shared by the failed key check and the failed second read, so both leave the same log entry
  // and give the same answer. The client_id is passed through LoggedText because it is whatever
  // the request sent.
  auto refuse = [&] {
    (void)st.AddLog(0, "", "auth_fail", "warn",
                    "客户端密钥错误或客户端已禁用: " + util::LoggedText(in.ClientID), address);
    return writeErr(401, "客户端认证失败");
  };
  auto c = st.GetClientByClientID(std::string(util::TrimSpace(in.ClientID)));
  std::optional<std::string> verifiedHash;
  // An unknown or disabled client leaves the hash empty, and verifyPassword must fail for that: c
  // and verifiedHash are dereferenced right after it.
  if (c && c->Enabled) verifiedHash = c->SecretHash;
  if (!co_await verifyPassword(verifiedHash, in.ClientKey)) co_return refuse();

  (void)st.SetClientAgentInfo(c->ClientID, util::LoggedText(in.AgentVersion), address);
  // Issued before the second read on purpose. A reset stored earlier is seen by that read, and one
  // stored later finds this token when it ends the client's tokens.
  clientSession s = tokens_.Issue(c->ID, c->ClientID);
  // A secret reset that landed while the old secret was being checked ends
  // the client's tokens; this one must not slip past it.
  auto current = st.GetClientByID(c->ID);
  if (!current || current->SecretHash != *verifiedHash) {
    tokens_.End(s.Token);
    co_return refuse();
  }
  throttle_.ClearAgent(throttled);

  util::JsonWriter w;
  // The configuration version comes from the second read, so a change made while the key was being
  // checked is already included.
  shared::WriteJson(
      w,
      shared::ClientAuthResponse{
          .Token = s.Token,
          .ExpiresAt = std::chrono::duration_cast<std::chrono::seconds>(s.Expires.time_since_epoch()).count(),
          .ConfigVersion = current->ConfigVersion,
      });
  co_return writeJSON(200, w);
}

asio::awaitable<Response> Server::handleClientReport(Request& req) {
  std::optional<clientSession> s = getClientSession(req);
  if (!s) co_return writeErr(401, "客户端未认证");
  // Looked up by row ID on each report, so a client deleted or disabled since the token was issued
  // gets 404 or 403 instead of being served on its token.
  auto c = st.GetClientByID(s->DBID);
  if (!c) co_return writeErr(404, "客户端不存在");
  if (!c->Enabled) co_return writeErr(403, "客户端已被禁用");
  shared::ClientReportRequest in;
  util::JsonRecord body;
  describe(body, in);
  if (!decodeJSON(req, body)) co_return writeErr(400, "请求格式错误");
  (void)st.TouchClient(c->ClientID, util::LoggedText(clientIP(req)));
  co_return writeOK();
}

}  // namespace tollgard::api
