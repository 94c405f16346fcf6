// The agent API's tokens: authentication with client_id and secret (throttled
// per address), the bearer-token lookup, and the agent's status report, which
// is kept as the client's last one.
#include <chrono>
#include <optional>
#include <string>

#include "api/agent_api.h"
#include "api/await_written.h"
#include "api/ok_answer.h"
#include "api/respond.h"
#include "http/decode.h"
#include "http/request_info.h"
#include "shared/agent.h"
#include "util/json_reader.h"
#include "util/text.h"

namespace tollgard::api {
namespace {

// Turns an agent's client_id and key into a token, and later requests' bearer tokens back into
// sessions. Authenticate decodes the body and hands it to the access object on a worker; what that
// issues, or its error, becomes the answer. Report goes the other way: session, then the client's
// row, then the body, and only after these are its findings kept and passed to alerting.
// ReportBody makes the session check earlier, on the request's head alone.
constexpr std::string_view kBearer = "Bearer ";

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

std::optional<service::clientSession> AgentApi::session(const Request& req) {
  std::string_view header = req.headers.Get("Authorization");
  // The match is exact in case and needs the space: "bearer abc" yields no session, while "Bearer
  // abc " is trimmed to "abc".
  if (!header.starts_with(kBearer)) return std::nullopt;
  return access_.Session(std::string(util::TrimSpace(header.substr(kBearer.size()))));
}

asio::awaitable<Response> AgentApi::Authenticate(Request& req) {
  // The throttle counts per client_id, so it is asked once the body names one.
  shared::ClientAuthRequest in;
  util::JsonRecord body;
  describe(body, in);
  if (!decodeJSON(req, body)) co_return writeErr(400, "请求格式错误");

  const std::string throttled = util::LoggedText(throttleKey(req));
  const std::string address = util::LoggedText(clientIP(req));
  // The lambda borrows throttled, address and in; they live in this coroutine's frame, which stays
  // in place while the co_await is suspended.
  auto issued = co_await workers_.Compute([&] { return access_.Authenticate(throttled, address, in); });
  if (!issued) co_return writeError(issued.error());
  util::JsonWriter w;
  shared::WriteJson(w, *issued);
  co_return writeJSON(200, w);
}

http::BodyPolicy AgentApi::ReportBody() {
  return [this](Request& head) {
    // Report looks the session up again, since a token can end while the body is still arriving.
    if (!session(head)) return http::BodyAdmission::Refuse(writeErr(401, "客户端未认证"));
    return http::BodyAdmission::KeepFirst(http::kMaxBodyBytes);
  };
}

asio::awaitable<Response> AgentApi::Report(Request& req) {
  std::optional<service::clientSession> s = session(req);
  if (!s) co_return writeErr(401, "客户端未认证");
  auto c = access_.LiveClient(*s);
  if (!c) co_return writeError(c.error());
  shared::ClientReportRequest in;
  util::JsonRecord body;
  describe(body, in);
  if (!decodeJSON(req, body)) co_return writeErr(400, "请求格式错误");
  svc_.KeepAgentReport(s->DBID, c->ClientID, in);
  svc_.Alerting.FrpcReported(s->DBID, in.Proxies, *svc_.Rules.Current());
  (void)co_await AwaitWritten(access_.Heard(c->ClientID, util::LoggedText(clientIP(req))));
  // Reached once the write above has settled; its outcome is discarded, so a failed write still
  // answers OK.
  co_return writeOK();
}

}  // namespace tollgard::api
