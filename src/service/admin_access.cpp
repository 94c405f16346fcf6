/*
 * Signs admins in, checks the session behind later requests and changes passwords. Login claims an
 * attempt from the throttle before it looks at the password, then starts a session whose token
 * Authorize later looks up. Authorize yields the AdminCaller that ChangePassword needs for the
 * stored hash and for the one session to keep. Authorize also rereads the admin's row each time,
 * so disabling an account takes effect while its sessions still exist.
 */
#include "service/admin_access.h"

#include "util/crypto.h"
#include "util/text.h"

namespace tollgard::service {
namespace {

constexpr std::string_view kThrottled = "登录失败次数过多，请 5 分钟后再试";
constexpr std::string_view kAccountThrottled = "该账号登录失败次数过多，请 15 分钟后再试";
constexpr std::string_view kRefused = "用户名或密码错误";

}  // namespace

bool AdminAccess::LoginOpen(const std::string& throttleKey) {
  return throttle_.AdminAllowed(throttleKey);
}

util::Result<adminSession> AdminAccess::Login(const std::string& throttleKey, const std::string& address,
                                              std::string_view username, std::string_view password) {
  const std::string name(util::TrimSpace(username));
  // The claim comes before the password check and is settled only by AdminSucceeded at the end, so
  // every refusal further down leaves it counted.
  switch (throttle_.ClaimAdminAttempt(throttleKey, name)) {
    case LoginThrottle::Gate::kAddressLimited:
      if (alerts_ != nullptr) alerts_->LoginThrottled("管理员", address, "来源地址失败次数过多");
      return util::refuse(util::ErrorKind::kThrottled, std::string(kThrottled));
    case LoginThrottle::Gate::kAccountLimited:
      if (alerts_ != nullptr) alerts_->LoginThrottled("管理员", address, "账号 " + util::LoggedText(name));
      return util::refuse(util::ErrorKind::kThrottled, std::string(kAccountThrottled));
    case LoginThrottle::Gate::kOpen:
      break;
  }
  auto a = st_.GetAdminByUsername(name);
  // Stays empty for an unknown or disabled admin. Verify runs even then, so these cases get the
  // same answer as a wrong password; it must return false for an empty hash, because the code
  // after it dereferences both a and verifiedHash.
  std::optional<std::string> verifiedHash;
  if (a && a->Enabled) verifiedHash = a->PasswordHash;
  if (!passwords_.Verify(verifiedHash, password)) {
    return util::refuse(util::ErrorKind::kUnauthorized, std::string(kRefused));
  }
  (void)st_.TouchAdminLogin(a->ID, address);
  adminSession s = sessions_.Start(a->ID, a->Username);

  // A password change that landed while the old password was being checked
  // ends the admin's sessions; this one must not slip past it.
  auto current = st_.GetAdminByID(a->ID);
  // The session has to exist before this reread: a password change stored earlier shows up as a
  // different hash, and one stored later finds the session in the table and ends it.
  if (!current || current->PasswordHash != *verifiedHash) {
    sessions_.End(s.Token);
    return util::refuse(util::ErrorKind::kUnauthorized, std::string(kRefused));
  }
  throttle_.AdminSucceeded(throttleKey, name);
  return s;
}

util::Result<AdminCaller> AdminAccess::Authorize(const std::string& token, std::string_view csrf,
                                                 bool changesState) {
  std::optional<adminSession> session;
  if (!token.empty()) session = sessions_.Find(token);
  if (!session) return util::refuse(util::ErrorKind::kUnauthorized, "未登录或登录已过期");
  // Requests that change nothing need no CSRF value. The comparison takes constant time so that
  // its duration does not tell how much of a guess matched.
  if (changesState && (csrf.empty() || !util::ConstantTimeEqual(csrf, session->CSRF))) {
    return util::refuse(util::ErrorKind::kForbidden, "CSRF 校验失败，请刷新页面");
  }
  auto a = st_.GetAdminByID(session->AdminID);
  if (!a || !a->Enabled) return util::refuse(util::ErrorKind::kUnauthorized, "账号不可用");
  return AdminCaller{.Admin = std::move(*a), .Session = std::move(*session)};
}

void AdminAccess::Logout(const std::string& token) {
  sessions_.End(token);
}

util::Result<void> AdminAccess::ChangePassword(const AdminCaller& caller, std::string_view oldPassword,
                                               std::string_view newPassword) {
  if (!passwords_.Verify(caller.Admin.PasswordHash, oldPassword)) return util::invalid("原密码错误");
  if (newPassword.size() < 8) return util::invalid("新密码至少 8 位");
  auto hash = HashPassword(newPassword);
  if (!hash) return util::fail("生成密码失败");
  // Login relies on the hash being stored before the other sessions end. In the reverse order, a
  // session started with the old password between the two steps would survive.
  if (!st_.UpdateAdminPassword(caller.Admin.ID, *hash)) return util::fail("保存失败");
  // Whoever signed in with the old password is out; the caller stays.
  sessions_.EndOthers(caller.Admin.ID, caller.Session.Token);
  return {};
}

}  // namespace tollgard::service
