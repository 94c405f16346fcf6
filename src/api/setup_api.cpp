#include "api/setup_api.h"

#include "api/auth_api.h"
#include "api/respond.h"
#include "http/decode.h"
#include "http/request_info.h"
#include "util/text.h"

namespace tollgard::api {
namespace {

// A request made on this host to this host, which could read the setup link
// in the log anyway: a loopback peer that no reverse proxy relayed (behind a
// proxy on this host every caller is a loopback peer), addressed by a
// loopback name (a site whose DNS name points at 127.0.0.1 is addressed by
// its own name), and sent by the console's own page when the browser names
// the page's origin (a form of another site posting here names that site).
bool madeOnThisHost(const Request& req) {
  if (!http::fromThisHost(req) || !http::addressedToThisHost(req)) return false;
  if (!req.headers.Has("Origin")) return true;
  const std::string_view origin = req.headers.Get("Origin");
  const std::string_view host = req.headers.Get("Host");
  return origin == "http://" + std::string(host) || origin == "https://" + std::string(host);
}

}  // namespace

asio::awaitable<Response> SetupApi::State(Request&) {
  util::JsonWriter w;
  w.BeginObject();
  w.Member("needed", setup_.Needed());
  w.EndObject();
  co_return writeJSON(200, w);
}

asio::awaitable<Response> SetupApi::Create(Request& req) {
  std::string token;
  std::string username;
  std::string password;
  util::JsonRecord body;
  body.Text("token", token).Text("username", username).Text("password", password);
  if (!decodeJSON(req, body)) co_return writeErr(400, "请求格式错误");

  const std::string throttled = util::LoggedText(http::throttleKey(req));
  const bool onThisHost = madeOnThisHost(req);
  auto session = co_await workers_.Compute(
      [&] { return setup_.Create(throttled, onThisHost, token, username, password); });
  if (!session) co_return writeError(session.error());
  co_return signedIn(req, *session, now_());
}

}  // namespace tollgard::api
