// The agent's configuration long-poll: the document at once when the agent's
// version is behind, otherwise a wait for a newer version until the deadline.
#include <chrono>

#include "api/agent_api.h"
#include "api/await_written.h"
#include "api/respond.h"
#include "http/request_info.h"
#include "http/shutdown_signal.h"
#include "shared/agent.h"
#include "util/text.h"

namespace tollgard::api {
namespace {

Response unchangedAnswer(std::int64_t version) {
  util::JsonWriter w;
  w.BeginObject();
  w.Member("unchanged", true);
  w.Member("version", version);
  w.EndObject();
  return writeJSON(200, w);
}

}  // namespace

// Each pass reads the client afresh. Between passes the request waits on a
// timer, holding no thread and no lock, until a raise of the client's version
// wakes it or the deadline passes. A raise between the read and the wake's
// registration shows in the watch's generation and wakes it at once. When the agent goes away the server
// drops whatever this returns; at shutdown the agent is told nothing changed
// and asks again later.
asio::awaitable<Response> AgentApi::Config(Request& req) {
  std::optional<service::clientSession> s = session(req);
  if (!s) co_return writeErr(401, "客户端未认证");
  const std::int64_t known = parseQueryInt(req, "version");
  const auto deadline = std::chrono::steady_clock::now() + timings_.configDeadline;
  service::VersionWatch& versions = svc_.Versions;

  for (;;) {
    const std::uint64_t seen = versions.Generation();
    auto c = access_.LiveClient(*s);
    if (!c) co_return writeError(c.error());
    if (known == 0 || known < c->ConfigVersion) {
      auto document = svc_.ClientConfig(c->ClientID);
      if (!document) co_return writeErr(500, document.error().message());
      (void)co_await AwaitWritten(access_.Heard(*c, util::LoggedText(clientIP(req))));
      util::JsonWriter w;
      shared::WriteJson(w, *document);
      co_return writeJSON(200, w);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now > deadline) co_return unchangedAnswer(c->ConfigVersion);
    std::optional<std::uint64_t> ticket;
    auto arm = [&](http::Wake wake) {
      ticket = versions.Watch(s->DBID, wake);
      if (versions.Generation() != seen) wake();
    };
    const http::WaitEnd end = co_await http::WaitOrWake(req, deadline - now, arm);
    if (ticket) versions.Unwatch(*ticket);
    if (end == http::WaitEnd::kStopped) co_return unchangedAnswer(c->ConfigVersion);
  }
}

}  // namespace tollgard::api
