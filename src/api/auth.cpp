// Admin authentication: the session cookie, the CSRF check, and the login,
// logout, me and password routes.
#include <chrono>
#include <string>
#include <string_view>

#include "api/ok_answer.h"
#include "api/respond.h"
#include "api/server.h"
#include "http/decode.h"
#include "http/request_info.h"
#include "service/auth.h"
#include "util/crypto.h"
#include "util/text.h"

namespace tollgard::api {
namespace {

using Clock = std::chrono::system_clock;

// Signs admins in with a password and guards admin routes with the resulting session. A login
// passes the throttle, the password check and a second read of the admin row before the browser
// gets a cookie holding the session token and a body holding the CSRF token. Later requests bring
// both back to the wrapper made by admin, which resolves them to a session and an account before
// the route's handler runs. The session store is shared by all of this: login adds to it, logout
// and a password change remove from it.
constexpr std::string_view kSessionCookie = "tollgard_session";

// The value of the first cookie named `name` over all Cookie headers, or "".
std::string cookieValue(const Request& req, std::string_view name) {
  for (const auto& [field, value] : req.headers.fields()) {
    // Header names carry no case in HTTP, so "Cookie" and "COOKIE" both match; the cookie's own
    // name is compared exactly.
    if (util::ToLowerAscii(field) != "cookie") continue;
    for (std::string_view pair : util::SplitString(value, ';')) {
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
      std::size_t eq = pair.find('=');
      // A piece without '=' is skipped, not treated as an empty value. From "a=1;
      // tollgard_session=xyz" the second piece, stripped of its space, gives "xyz".
      if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
      std::string_view v = pair.substr(eq + 1);
      // The size test keeps a lone quote from counting as both the opening and the closing one.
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

std::string sessionCookie(const Request& req, const adminSession& s, Clock::time_point now) {
  // The cast drops the fraction, so the cookie does not outlast the session: with 3600.9 seconds
  // left, Max-Age is 3600.
  auto maxAge = std::chrono::duration_cast<std::chrono::seconds>(s.Expires - now).count();
  return std::string(kSessionCookie) + "=" + s.Token + cookieAttributes(req, maxAge);
}

// Tells the browser to drop the session cookie at once.
std::string clearedSessionCookie(const Request& req) {
  // Browsers replace a cookie by name and path, so this one reuses the attributes of the cookie it
  // removes; Max-Age=0 then expires it.
  return std::string(kSessionCookie) + "=" + cookieAttributes(req, 0);
}

bool csrfExempt(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

}  // namespace

// Wraps a route's handler so that it runs only for a live session, a matching CSRF token and an
// enabled account, checked in that order. The returned coroutine reaches this and next through the
// lambda object, so both the Server and the Handler have to stay alive until the answer is
// finished.
Handler Server::admin(adminHandler next) {
  return [this, next = std::move(next)](Request& req) -> asio::awaitable<Response> {
    std::optional<adminSession> session = getAdminSession(req);
    if (!session) co_return writeErr(401, "未登录或登录已过期");
    if (!csrfExempt(req.method)) {
      std::string_view sent = req.headers.Get("X-CSRF-Token");
      // A missing header is refused before the comparison, so it cannot match an empty stored
      // token. The comparison takes constant time so that timing does not tell how much of a guess
      // was right.
      if (sent.empty() || !util::ConstantTimeEqual(sent, session->CSRF)) {
        co_return writeErr(403, "CSRF 校验失败，请刷新页面");
      }
    }
    // The row is read on each request: an admin disabled after signing in is refused at the next
    // one, even though the session is still found.
    auto a = st.GetAdminByID(session->AdminID);
    if (!a || !a->Enabled) co_return writeErr(401, "账号不可用");
    co_return co_await next(req, *a, *session);
  };
}

std::optional<adminSession> Server::getAdminSession(const Request& req) {
  std::string token = cookieValue(req, kSessionCookie);
  if (token.empty()) return std::nullopt;
  return sessions_.Find(token);
}

asio::awaitable<Response> Server::handleLogin(Request& req) {
  static constexpr std::string_view kThrottled = "登录失败次数过多，请 5 分钟后再试";
  static constexpr std::string_view kAccountThrottled = "该账号登录失败次数过多，请 15 分钟后再试";
  static constexpr std::string_view kRefused = "用户名或密码错误";
  const std::string address = util::LoggedText(clientIP(req));
  const std::string throttled = util::LoggedText(throttleKey(req));
  // Asked before the body is decoded, so a throttled address costs no parsing. This only looks;
  // the attempt itself is claimed below, once the name is known.
  if (!throttle_.AdminAllowed(throttled)) co_return writeErr(429, kThrottled);

  std::string username;
  std::string password;
  util::JsonRecord body;
  body.Text("username", username).Text("password", password);
  if (!decodeJSON(req, body)) co_return writeErr(400, "请求格式错误");

  // From here on the attempt counts as a failure until the password is confirmed.
  const std::string name(util::TrimSpace(username));
  // Claimed before the first co_await, so attempts that overlap while their passwords are being
  // checked have already been counted.
  switch (throttle_.ClaimAdminAttempt(throttled, name)) {
    case service::LoginThrottle::Gate::kAddressLimited:
      co_return writeErr(429, kThrottled);
    case service::LoginThrottle::Gate::kAccountLimited:
      co_return writeErr(429, kAccountThrottled);
    case service::LoginThrottle::Gate::kOpen:
      break;
  }
  auto a = st.GetAdminByUsername(name);
  std::optional<std::string> verifiedHash;
  // For an unknown or disabled admin the hash stays empty and verifyPassword is still asked, so
  // these cases share the wrong password's answer. The code after that check dereferences both a
  // and verifiedHash, which relies on an empty hash never verifying.
  if (a && a->Enabled) verifiedHash = a->PasswordHash;
  if (!co_await verifyPassword(verifiedHash, password)) co_return writeErr(401, kRefused);
  (void)st.TouchAdminLogin(a->ID, address);
  // Started before the row is read again, and the order matters. A password saved before that read
  // shows up as a different hash; one saved after it finds this session already in the store,
  // where EndOthers can end it. Reading first would leave a gap between the two.
  adminSession s = sessions_.Start(a->ID, a->Username);

  // A password change that landed while the old password was being checked
  // ends the admin's sessions; this one must not slip past it.
  auto current = st.GetAdminByID(a->ID);
  if (!current || current->PasswordHash != *verifiedHash) {
    sessions_.End(s.Token);
    co_return writeErr(401, kRefused);
  }
  // Cleared only here, so a login refused by the second read still counts as a failed attempt.
  throttle_.ClearAdmin(throttled, name);

  util::JsonWriter w;
  w.BeginObject();
  w.Member("csrf_token", s.CSRF);
  w.Member("expires_at", unixSeconds(s.Expires));
  w.Member("username", s.Username);
  w.EndObject();
  Response res = writeJSON(200, w);
  res.headers.Add("Set-Cookie", sessionCookie(req, s, wallClock()));
  co_return res;
}

asio::awaitable<Response> Server::handleLogout(Request& req, const store::Admin&, const adminSession& s) {
  sessions_.End(s.Token);
  Response res = writeOK();
  res.headers.Add("Set-Cookie", clearedSessionCookie(req));
  co_return res;
}

asio::awaitable<Response> Server::handleMe(Request&, const store::Admin& a, const adminSession& s) {
  // Hands the CSRF token out again, which lets a page that lost it carry on with the same session.
  // No cookie is set and the expiry is reported as it stands.
  util::JsonWriter w;
  w.BeginObject();
  w.Member("csrf_token", s.CSRF);
  w.Member("expires_at", unixSeconds(s.Expires));
  w.Member("role", a.Role);
  w.Member("username", a.Username);
  w.EndObject();
  co_return writeJSON(200, w);
}

asio::awaitable<Response> Server::handleChangePassword(Request& req, const store::Admin& a,
                                                       const adminSession& s) {
  std::string oldPassword;
  std::string newPassword;
  util::JsonRecord body;
  body.Text("old_password", oldPassword).Text("new_password", newPassword);
  if (!decodeJSON(req, body)) co_return writeErr(400, "请求格式错误");

  if (!co_await verifyPassword(a.PasswordHash, oldPassword)) co_return writeErr(400, "原密码错误");
  // Tested after the old password, so only someone who knows that one gets this answer, and before
  // hashing, so a short password takes no worker time.
  if (newPassword.size() < 8) co_return writeErr(400, "新密码至少 8 位");
  auto hash = co_await workers.Compute([&] { return service::HashPassword(newPassword); });
  if (!hash) co_return writeErr(500, "生成密码失败");
  // Saved before the other sessions are ended: a failed save leaves them all in place, and a login
  // in progress either sees the new hash or has its session ended below.
  if (!st.UpdateAdminPassword(a.ID, *hash)) co_return writeErr(500, "保存失败");
  // Whoever signed in with the old password is out; the caller stays.
  sessions_.EndOthers(a.ID, s.Token);
  co_return writeOK();
}

}  // namespace tollgard::api
