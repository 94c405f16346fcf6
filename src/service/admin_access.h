#pragma once

// Who may use the admin API: sign-in with its throttle, the session check in
// front of every admin route, sign-out and the password change.

#include <string>
#include <string_view>

#include "service/admin_sessions.h"
#include "service/alert_watch.h"
#include "service/login_throttle.h"
#include "service/password_check.h"
#include "store/store.h"
#include "util/error.h"

namespace tollgard::service {

// The admin behind a request, as read for it, and the session it came with.
struct AdminCaller {
  store::Admin Admin;
  adminSession Session;
};

// Thread-safe. Login and ChangePassword block for a bcrypt check.
class AdminAccess {
 public:
  AdminAccess(store::Store& st, AdminSessions& sessions, LoginThrottle& throttle,
              const PasswordCheck& passwords, AlertWatch* alerts = nullptr)
      : st_(st), sessions_(sessions), throttle_(throttle), passwords_(passwords), alerts_(alerts) {}

  // Whether the caller keyed `throttleKey` may try to sign in at all.
  bool LoginOpen(const std::string& throttleKey);
  // A new session for the enabled admin `username` (trimmed) with `password`,
  // recording the sign-in from `address`. Refusals, throttled:
  //   "登录失败次数过多，请 5 分钟后再试" when the caller's key failed five times;
  //   "该账号登录失败次数过多，请 15 分钟后再试" when the name failed twenty
  //   times and the caller's key is among those that failed for it (a key
  //   that has not failed for the name still tries);
  // both raise a login_throttled alert; and unauthorized "用户名或密码错误"
  // for any wrong name or password. An
  // attempt counts as a failure until the password is confirmed.
  util::Result<adminSession> Login(const std::string& throttleKey, const std::string& address,
                                   std::string_view username, std::string_view password);
  // The caller of an admin route with session token `token`: unauthorized
  // "未登录或登录已过期" without a live session; when `changesState`,
  // forbidden "CSRF 校验失败，请刷新页面" unless `csrf` is the session's;
  // unauthorized "账号不可用" when the session's admin is gone or disabled.
  util::Result<AdminCaller> Authorize(const std::string& token, std::string_view csrf, bool changesState);
  // Ends the session under `token`.
  void Logout(const std::string& token);
  // Sets the caller's new password after checking the old one: invalid
  // "原密码错误" or "新密码至少 8 位"; the caller's other sessions end.
  util::Result<void> ChangePassword(const AdminCaller& caller, std::string_view oldPassword,
                                    std::string_view newPassword);

 private:
  store::Store& st_;
  AdminSessions& sessions_;
  LoginThrottle& throttle_;
  const PasswordCheck& passwords_;
  AlertWatch* alerts_;  // none: no alerts
};

}  // namespace tollgard::service
