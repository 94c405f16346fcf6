#pragma once

// The first admin, named in the browser. While no admin exists, mode run
// draws a one-time setup token and prints a link that carries it; whoever
// opens the link creates the first admin and is signed in as it.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "service/admin_sessions.h"
#include "service/clock.h"
#include "service/failure_windows.h"
#include "store/store.h"
#include "util/error.h"

namespace tollgard::service {

// Thread-safe. The token lives in memory only and dies with its first use,
// with the process, or once an admin exists by any other way (init).
class FirstAdminSetup {
 public:
  FirstAdminSetup(store::Store& st, AdminSessions& sessions, SteadyClock now = std::chrono::steady_clock::now)
      : st_(st), sessions_(sessions), now_(std::move(now)) {}

  // When no admin exists: draws the token (16 random bytes as 32 hex digits)
  // and gives it, the first time only. None when an admin exists, when the
  // admins cannot be counted, or on any later call.
  std::optional<std::string> Open();

  // Whether the console should offer the setup page: a token is live and no
  // admin exists. Says nothing else; an admin found kills the token.
  bool Needed();

  // Creates the first admin `username` (trimmed) with `password` and starts
  // its session. `token` must be the live token unless `onThisHost` (a
  // request the caller made on this very host, which could read the link
  // anyway). Refusals:
  //   conflict "已有管理员，请直接登录" once any admin exists or no token is
  //   live (two creations at once make one admin: the other gets this);
  //   throttled "设置令牌错误次数过多，请 5 分钟后再试" after five wrong
  //   tokens from `throttleKey` within five minutes;
  //   forbidden "设置令牌无效" for a wrong or missing token (counted);
  //   invalid "用户名不能为空", "用户名最多 64 个字符",
  //   "用户名不能包含控制字符", "密码至少 8 位", "密码最多 72 字节".
  // Blocks for a bcrypt hash and a synced write.
  util::Result<adminSession> Create(const std::string& throttleKey, bool onThisHost, std::string_view token,
                                    std::string_view username, std::string_view password);

 private:
  store::Store& st_;
  AdminSessions& sessions_;
  SteadyClock now_;
  std::mutex mu_;
  bool drawn_ = false;
  std::optional<std::string> token_;
  FailureWindows wrongTokens_{5, std::chrono::minutes(5), 1 << 16};
};

}  // namespace tollgard::service
