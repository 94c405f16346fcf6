// The agent's configuration long-poll: the document at once when the agent's
// version is behind, otherwise a wait for a newer version until the deadline.
#include <chrono>

#include "api/agent_api.h"
#include "api/await_written.h"
#include "api/respond.h"
#include "http/request_info.h"
#include "http/shutdown_signal.h"
#include "http/time_grid.h"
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

// One pass of the long-poll: its answer, or the version to wait past. It
// reads outside the coroutine, so that nothing it reads stays in the frame of
// a request that waits; a due document is an awaitable of its own.
AgentApi::ConfigPass AgentApi::configPass(const Request& req, std::int64_t known, std::int64_t waitedFor) {
  ConfigPass pass;
  // A token ended while the agent waited is refused at once: a deleted
  // client is told so, a new secret asks for a new authentication.
  std::optional<service::clientSession> s = session(req);
  if (!s && waitedFor != 0) {
    service::clientSession waited;
    waited.DBID = waitedFor;
    if (auto c = access_.LiveClient(waited); !c) {
      pass.answer = http::Ready(writeError(c.error()));
      return pass;
    }
  }
  if (!s) {
    pass.answer = http::Ready(writeErr(401, "客户端未认证"));
    return pass;
  }
  pass.client_db_id = s->DBID;
  auto c = access_.LiveClient(*s);
  if (!c) {
    pass.answer = http::Ready(writeError(c.error()));
  } else if (known == 0 || known < c->ConfigVersion) {
    pass.answer = sendDocument(req, std::move(c->ClientID));
  } else {
    pass.version = c->ConfigVersion;
  }
  return pass;
}

asio::awaitable<Response> AgentApi::sendDocument(const Request& req, std::string client_id) {
  auto document = svc_.ClientConfig(client_id);
  if (!document) co_return writeErr(500, document.error().message());
  (void)co_await AwaitWritten(access_.Heard(client_id, util::LoggedText(clientIP(req))));
  util::JsonWriter w;
  shared::WriteJson(w, *document);
  co_return writeJSON(200, w);
}

// Not a coroutine: what the wait's registration holds lives in the wait's
// frame, not in the long-poll's.
asio::awaitable<http::WaitEnd> AgentApi::waitForRaise(const Request& req, std::int64_t client_db_id,
                                                      std::uint64_t seen,
                                                      std::chrono::steady_clock::duration duration) {
  service::VersionWatch& versions = svc_.Versions;
  return http::WaitOrWake(req, duration, [&versions, client_db_id, seen](http::Wake wake) {
    std::uint64_t ticket = versions.Watch(client_db_id, wake);
    if (versions.Generation() != seen) wake();
    return std::function<void()>([&versions, ticket] { versions.Unwatch(ticket); });
  });
}

// Each pass reads the client afresh. Between passes the request waits on a
// timer, holding no thread and no lock, until a raise of the client's version
// wakes it or the deadline passes. A raise between the read and the wake's
// registration shows in the watch's generation and wakes it at once. When the
// agent goes away the server drops whatever this returns; at shutdown the
// agent is told nothing changed and asks again later.
asio::awaitable<Response> AgentApi::Config(Request& req) {
  const std::int64_t known = parseQueryInt(req, "version");
  const auto deadline = http::RoundUpToStep(std::chrono::steady_clock::now() + timings_.configDeadline,
                                            timings_.configDeadlineStep);
  std::int64_t waitedFor = 0;  // the client row of the last pass
  for (;;) {
    const std::uint64_t seen = svc_.Versions.Generation();
    ConfigPass pass = configPass(req, known, waitedFor);
    if (pass.answer) co_return co_await std::move(*pass.answer);
    const auto now = std::chrono::steady_clock::now();
    if (now > deadline) co_return unchangedAnswer(pass.version);
    waitedFor = pass.client_db_id;
    if (co_await waitForRaise(req, pass.client_db_id, seen, deadline - now) == http::WaitEnd::kStopped) {
      co_return unchangedAnswer(pass.version);
    }
  }
}

}  // namespace tollgard::api
