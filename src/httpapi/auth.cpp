// Admin authentication: the session cookie, the CSRF check, the login
// throttle, and the login, logout, me and password routes.
#include <chrono>
#include <string>
#include <string_view>

#include "httpapi/decode.h"
#include "httpapi/ok_answer.h"
#include "httpapi/request_info.h"
#include "httpapi/respond.h"
#include "httpapi/server.h"
#include "service/auth.h"
#include "util/crypto.h"
#include "util/text.h"

namespace tollgard::httpapi {
namespace {

using Clock = std::chrono::system_clock;

constexpr std::string_view kSessionCookie = "tollgard_session";
constexpr int kMaxLoginFailures = 5;

// The host of the connection's "ip:port" or "[v6]:port"; the whole address
// when it has no port part. Request headers play no part: the throttle must
// not be escapable by what the caller claims.
std::string connectionHost(std::string_view remote) {
  // The last colon separates the port, because a v6 host has colons of its own: "[::1]:7001" is
  // cut to "[::1]", and the brackets then come off to give "::1".
  std::size_t colon = remote.rfind(':');
  if (colon == std::string_view::npos) return std::string(remote);
  std::string_view host = remote.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

// The value of the first cookie named `name` over all Cookie headers, or "".
std::string cookieValue(const Request& req, std::string_view name) {
  for (const auto& [field, value] : req.headers.fields()) {
    if (util::ToLowerAscii(field) != "cookie") continue;
    for (std::string_view pair : util::SplitString(value, ';')) {
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
      std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
      std::string_view v = pair.substr(eq + 1);
      // A quoted cookie value counts as the text inside its quotes; a lone quote character is
      // kept.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return "";
}

std::int64_t unixSeconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string sessionCookie(const adminSession& s) {
  // Max-Age is what remains of the session's life, in whole seconds, so the browser's cookie and
  // the server's entry run out at about the same time.
  auto maxAge = std::chrono::duration_cast<std::chrono::seconds>(s.Expires - Clock::now()).count();
  return std::string(kSessionCookie) + "=" + s.Token + "; Path=/; Max-Age=" + std::to_string(maxAge) +
         "; HttpOnly; SameSite=Lax";
}

// Tells the browser to drop the session cookie at once.
std::string clearedSessionCookie() {
  return std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly";
}

// Methods that skip the CSRF token check. The comparison is case-sensitive, so a method spelled
// any other way needs the token.
bool csrfExempt(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

}  // namespace

// Wraps a route so that it runs only with a live session, a matching CSRF token for methods that
// need one, and an enabled account, checked in that order. The session is a copy held in this
// coroutine, so next can use its reference across suspensions even if the entry is erased
// meanwhile.
Handler Server::admin(adminHandler next) {
  return [this, next = std::move(next)](Request& req) -> asio::awaitable<Response> {
    std::optional<adminSession> session = getAdminSession(req);
    if (!session) co_return writeErr(401, "未登录或登录已过期");
    if (!csrfExempt(req.method)) {
      std::string_view sent = req.headers.Get("X-CSRF-Token");
      // An empty token is refused before the comparison.
      if (sent.empty() || !util::ConstantTimeEqual(sent, session->CSRF)) {
        co_return writeErr(403, "CSRF 校验失败，请刷新页面");
      }
    }
    // The account is read again for each request, so disabling an admin takes effect at once,
    // without waiting for the session to expire.
    auto a = st.GetAdminByID(session->AdminID);
    if (!a || !a->Enabled) co_return writeErr(401, "账号不可用");
    co_return co_await next(req, *a, *session);
  };
}

// Returns a copy, because the map entry may be erased as soon as the lock is released. An expired
// session is removed when its token is next presented.
std::optional<adminSession> Server::getAdminSession(const Request& req) {
  std::string token = cookieValue(req, kSessionCookie);
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mu);
  auto it = adminSessions.find(token);
  if (it == adminSessions.end()) return std::nullopt;
  if (Clock::now() > it->second.Expires) {
    adminSessions.erase(it);
    return std::nullopt;
  }
  return it->second;
}

adminSession Server::newAdminSession(const store::Admin& a) {
  // A SessionHours of zero or less means 24 hours.
  auto lifetime = std::chrono::hours(cfg.SessionHours > 0 ? cfg.SessionHours : 24);
  adminSession s{
      .Token = util::RandomHex(24),
      .CSRF = util::RandomHex(16),
      .AdminID = a.ID,
      .Username = a.Username,
      .Expires = Clock::now() + lifetime,
  };
  std::lock_guard lock(mu);
  adminSessions[s.Token] = s;
  return s;
}

void Server::endOtherAdminSessions(std::int64_t adminID, std::string_view keep) {
  std::lock_guard lock(mu);
  // The map key is the token, so entry.first is compared with the session to keep; sessions of
  // other admins are untouched.
  std::erase_if(adminSessions,
                [&](const auto& entry) { return entry.second.AdminID == adminID && entry.first != keep; });
}

// Only looks, without counting: an attempt is recorded by claimLoginAttempt. An entry whose window
// has passed is dropped here.
bool Server::loginAllowed(const std::string& key) {
  std::lock_guard lock(mu);
  auto it = loginFails.find(key);
  if (it == loginFails.end()) return true;
  if (Clock::now() > it->second.Reset) {
    loginFails.erase(it);
    return true;
  }
  return it->second.Count < kMaxLoginFailures;
}

// Tests and counts under one lock, so parallel logins cannot all pass before the first of them is
// counted. With a limit of 5, the first attempt sets the count to 1, the next four raise it to 5,
// and the sixth in the same window is refused. A refusal changes neither the count nor the window.
bool Server::claimLoginAttempt(const std::string& key) {
  std::lock_guard lock(mu);
  auto now = Clock::now();
  auto it = loginFails.find(key);
  if (it == loginFails.end() || now > it->second.Reset) {
    loginFails[key] = loginFail{.Count = 1, .Reset = now + Timings.loginWindow};
    return true;
  }
  if (it->second.Count >= kMaxLoginFailures) return false;
  ++it->second.Count;
  return true;
}

void Server::clearLoginFail(const std::string& key) {
  std::lock_guard lock(mu);
  loginFails.erase(key);
}

asio::awaitable<Response> Server::handleLogin(Request& req) {
  static constexpr std::string_view kThrottled = "登录失败次数过多，请 5 分钟后再试";
  static constexpr std::string_view kRefused = "用户名或密码错误";
  const std::string key = connectionHost(req.remote_addr);
  // A cheap early refusal before the body is parsed. Nothing is counted yet, so a malformed body
  // does not use up an attempt.
  if (!loginAllowed(key)) co_return writeErr(429, kThrottled);

  std::string username;
  std::string password;
  util::JsonRecord body;
  body.Text("username", username).Text("password", password);
  if (!decodeJSON(req, body)) co_return writeErr(400, "请求格式错误");

  // From here on the attempt counts as a failure until the password is confirmed.
  if (!claimLoginAttempt(key)) co_return writeErr(429, kThrottled);
  auto a = st.GetAdminByUsername(std::string(util::TrimSpace(username)));
  if (!a || !a->Enabled) co_return writeErr(401, kRefused);
  // Kept for the comparison after the session is created, when the stored hash may have changed.
  const std::string verifiedHash = a->PasswordHash;
  // The check runs on a worker so that this thread can serve others; the captured locals live on
  // because the coroutine is suspended until the job ends.
  bool confirmed = co_await workers.Compute([&] { return service::CheckPassword(verifiedHash, password); });
  if (!confirmed) co_return writeErr(401, kRefused);
  // Success forgets the host's earlier failures too, not just the attempt claimed above.
  clearLoginFail(key);
  (void)st.TouchAdminLogin(a->ID, clientIP(req));
  adminSession s = newAdminSession(*a);

  // A password change that landed while the old password was being checked
  // ends the admin's sessions; this one must not slip past it.
  auto current = st.GetAdminByID(a->ID);
  // The session must be in the map before this read. A change stored before the read shows as a
  // different hash here; one stored later finds the session in the map and endOtherAdminSessions
  // removes it. Reading first would leave a gap between the two.
  if (!current || current->PasswordHash != verifiedHash) {
    {
      std::lock_guard lock(mu);
      adminSessions.erase(s.Token);
    }
    co_return writeErr(401, kRefused);
  }

  util::JsonWriter w;
  w.BeginObject();
  w.Member("csrf_token", s.CSRF);
  w.Member("expires_at", unixSeconds(s.Expires));
  w.Member("username", s.Username);
  w.EndObject();
  Response res = writeJSON(200, w);
  res.headers.Add("Set-Cookie", sessionCookie(s));
  co_return res;
}

// Erasing the server's entry is what ends the session: a kept copy of the cookie no longer finds
// one. The Set-Cookie header only tidies the browser.
asio::awaitable<Response> Server::handleLogout(Request&, const store::Admin&, const adminSession& s) {
  {
    std::lock_guard lock(mu);
    adminSessions.erase(s.Token);
  }
  Response res = writeOK();
  res.headers.Add("Set-Cookie", clearedSessionCookie());
  co_return res;
}

// Gives the page its CSRF token again, for instance after a reload, without starting a new session
// or extending this one.
asio::awaitable<Response> Server::handleMe(Request&, const store::Admin& a, const adminSession& s) {
  util::JsonWriter w;
  w.BeginObject();
  w.Member("csrf_token", s.CSRF);
  w.Member("expires_at", unixSeconds(s.Expires));
  w.Member("role", a.Role);
  w.Member("username", a.Username);
  w.EndObject();
  co_return writeJSON(200, w);
}

// The old password is confirmed before the new one is examined, and nothing is stored until the
// new hash exists.
asio::awaitable<Response> Server::handleChangePassword(Request& req, const store::Admin& a,
                                                       const adminSession& s) {
  std::string oldPassword;
  std::string newPassword;
  util::JsonRecord body;
  body.Text("old_password", oldPassword).Text("new_password", newPassword);
  if (!decodeJSON(req, body)) co_return writeErr(400, "请求格式错误");

  bool confirmed =
      co_await workers.Compute([&] { return service::CheckPassword(a.PasswordHash, oldPassword); });
  if (!confirmed) co_return writeErr(400, "原密码错误");
  if (newPassword.size() < 8) co_return writeErr(400, "新密码至少 8 位");
  auto hash = co_await workers.Compute([&] { return service::HashPassword(newPassword); });
  if (!hash) co_return writeErr(500, "生成密码失败");
  // The new hash is stored before the other sessions end; handleLogin relies on this order to
  // catch a login that overlaps the change.
  if (!st.UpdateAdminPassword(a.ID, *hash)) co_return writeErr(500, "保存失败");
  // Whoever signed in with the old password is out; the caller stays.
  endOtherAdminSessions(a.ID, s.Token);
  co_return writeOK();
}

}  // namespace tollgard::httpapi
