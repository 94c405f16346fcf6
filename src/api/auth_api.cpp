// Admin authentication: the session cookie, the CSRF check, and the login,
// logout, me and password routes.
#include <chrono>
#include <string>
#include <string_view>

#include "api/auth_api.h"
#include "api/ok_answer.h"
#include "api/respond.h"
#include "http/decode.h"
#include "http/request_info.h"
#include "util/text.h"

namespace tollgard::api {
namespace {

using Clock = std::chrono::system_clock;

// Translates between HTTP and the access object that decides about admins: cookies, headers and
// JSON are read here, its decisions are carried out as answers. Admin and AdminBody put the same
// authorization in front of a route, one before the handler and one before the body is read. Login
// and ChangePassword decode their bodies on the request's coroutine and run the decision on a
// worker. Logout and Me act on the caller that Admin has already resolved.
constexpr std::string_view kSessionCookie = "tollgard_session";

// The value of the first cookie named `name` over all Cookie headers, or "".
std::string cookieValue(const Request& req, std::string_view name) {
  for (const auto& [field, value] : req.headers.fields()) {
    // Lowercased because HTTP header names ignore case; a request may also carry several Cookie
    // headers, which are searched in order.
    if (util::ToLowerAscii(field) != "cookie") continue;
    for (std::string_view pair : util::SplitString(value, ';')) {
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
      std::size_t eq = pair.find('=');
      // Cookie names are matched whole and in exact case, so "tollgard_session2=x" is passed over,
      // as is a piece with no '='.
      if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
      std::string_view v = pair.substr(eq + 1);
      // Removes one pair of surrounding quotes: "\"abc\"" gives abc, while a single quote
      // character on its own is kept as the value.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return "";
}

std::int64_t unixSeconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The session cookie's attributes. Secure when the browser spoke HTTPS to a
// reverse proxy on this host; over plain HTTP a Secure cookie would never
// come back.
std::string cookieAttributes(const Request& req, std::int64_t maxAge) {
  std::string text = "; Path=/; Max-Age=" + std::to_string(maxAge) + "; HttpOnly; SameSite=Lax";
  if (forwardedOverHttps(req)) text += "; Secure";
  return text;
}

std::string sessionCookie(const Request& req, const service::adminSession& s, Clock::time_point now) {
  // Whole seconds left at `now`, rounded down for a session still running: 59.8 seconds give
  // Max-Age=59.
  auto maxAge = std::chrono::duration_cast<std::chrono::seconds>(s.Expires - now).count();
  return std::string(kSessionCookie) + "=" + s.Token + cookieAttributes(req, maxAge);
}

// Tells the browser to drop the session cookie at once.
std::string clearedSessionCookie(const Request& req) {
  // Same name and path as the cookie set at sign-in, without which the browser would keep the old
  // one beside this.
  return std::string(kSessionCookie) + "=" + cookieAttributes(req, 0);
}

bool csrfExempt(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

}  // namespace

// Splits the session's two secrets: the token travels only in the HttpOnly cookie, out of reach of
// page scripts, while the CSRF token goes in the body, because the page has to send it back as a
// header.
Response signedIn(const Request& req, const service::adminSession& session, Clock::time_point now) {
  util::JsonWriter w;
  w.BeginObject();
  w.Member("csrf_token", session.CSRF);
  w.Member("expires_at", unixSeconds(session.Expires));
  w.Member("username", session.Username);
  w.EndObject();
  Response res = writeJSON(200, w);
  res.headers.Add("Set-Cookie", sessionCookie(req, session, now));
  return res;
}

http::Handler AuthApi::Admin(AdminHandler next) {
  return [this, next = std::move(next)](Request& req) -> asio::awaitable<Response> {
    // The last argument says whether the CSRF token must be checked: true for a POST, false for a
    // GET. On success, caller stays in this coroutine's frame, so the reference given to next is
    // valid until next has finished.
    auto caller = access_.Authorize(cookieValue(req, kSessionCookie), req.headers.Get("X-CSRF-Token"),
                                    !csrfExempt(req.method));
    if (!caller) co_return writeError(caller.error());
    co_return co_await next(req, *caller);
  };
}

http::BodyPolicy AuthApi::AdminBody() {
  return [this](Request& head) {
    // Has to ask for the same things as Admin, or a body would be read for a caller Admin then
    // refuses. Admin still authorizes again afterwards, because the session may have ended while
    // the body came in.
    auto caller = access_.Authorize(cookieValue(head, kSessionCookie), head.headers.Get("X-CSRF-Token"),
                                    !csrfExempt(head.method));
    if (!caller) return http::BodyAdmission::Refuse(writeError(caller.error()));
    return http::BodyAdmission::KeepFirst(http::kMaxBodyBytes);
  };
}

asio::awaitable<Response> AuthApi::Login(Request& req) {
  const std::string throttled = util::LoggedText(throttleKey(req));
  // A first look before any parsing; the same throttle key goes to Login below along with the
  // credentials.
  if (!access_.LoginOpen(throttled)) co_return writeErr(429, "登录失败次数过多，请 5 分钟后再试");

  std::string username;
  std::string password;
  util::JsonRecord body;
  body.Text("username", username).Text("password", password);
  if (!decodeJSON(req, body)) co_return writeErr(400, "请求格式错误");

  const std::string address = util::LoggedText(clientIP(req));
  // Runs on a worker so that the decision does not hold up the thread serving other requests. The
  // captured strings belong to this suspended frame and outlive the call.
  auto s = co_await workers_.Compute([&] { return access_.Login(throttled, address, username, password); });
  if (!s) co_return writeError(s.error());
  co_return signedIn(req, *s, now_());
}

asio::awaitable<Response> AuthApi::Logout(Request& req, const AdminCaller& caller) {
  access_.Logout(caller.Session.Token);
  Response res = writeOK();
  // Ending the session already makes the token useless; this also stops the browser from sending
  // it.
  res.headers.Add("Set-Cookie", clearedSessionCookie(req));
  co_return res;
}

asio::awaitable<Response> AuthApi::Me(Request&, const AdminCaller& caller) {
  util::JsonWriter w;
  w.BeginObject();
  w.Member("csrf_token", caller.Session.CSRF);
  w.Member("expires_at", unixSeconds(caller.Session.Expires));
  w.Member("role", caller.Admin.Role);
  w.Member("username", caller.Admin.Username);
  w.EndObject();
  co_return writeJSON(200, w);
}

asio::awaitable<Response> AuthApi::ChangePassword(Request& req, const AdminCaller& caller) {
  std::string oldPassword;
  std::string newPassword;
  util::JsonRecord body;
  body.Text("old_password", oldPassword).Text("new_password", newPassword);
  if (!decodeJSON(req, body)) co_return writeErr(400, "请求格式错误");
  // The caller goes along with both passwords, so the decision knows whose password is changed and
  // from which session. Its reference stays valid because Admin's frame waits for this handler.
  auto changed =
      co_await workers_.Compute([&] { return access_.ChangePassword(caller, oldPassword, newPassword); });
  if (!changed) co_return writeError(changed.error());
  co_return writeOK();
}

}  // namespace tollgard::api
