/*
 * Guards the creation of the first admin with a token held in memory. Open draws it, Needed tells
 * whether it can still be used, and Create checks it, then the name and password, before it stores
 * the admin and starts a session. The mutex covers the token and the wrong-token counts but is not
 * held during store or bcrypt work, so what was read under it is checked again later.
 */
#include "service/first_admin_setup.h"

#include <algorithm>

#include "service/auth.h"
#include "service/login_throttle.h"
#include "util/crypto.h"
#include "util/text.h"

namespace tollgard::service {
namespace {

constexpr std::string_view kTaken = "已有管理员，请直接登录";
constexpr std::size_t kMostNameRunes = 64;
constexpr std::size_t kLeastPasswordBytes = 8;
constexpr std::size_t kMostPasswordBytes = 72;  // bcrypt reads no further

util::Result<void> checkName(std::string_view name) {
  if (name.empty()) return util::invalid("用户名不能为空");
  if (util::RuneCount(name) > kMostNameRunes) return util::invalid("用户名最多 64 个字符");
  // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and pass for
  // control characters.
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return util::invalid("用户名不能包含控制字符");
  }
  return {};
}

util::Result<void> checkPassword(std::string_view password) {
  if (password.size() < kLeastPasswordBytes) return util::invalid("密码至少 8 位");
  // Bytes, not characters: 24 Chinese characters of three bytes each just fit.
  if (password.size() > kMostPasswordBytes) return util::invalid("密码最多 72 字节");
  return {};
}

}  // namespace

std::optional<std::string> FirstAdminSetup::Open() {
  auto admins = st_.CountAdmins();
  std::lock_guard lock(mu_);
  // A failed count leaves drawn_ unset, so a later call can still draw the token.
  if (drawn_ || !admins || *admins > 0) return std::nullopt;
  drawn_ = true;
  token_ = util::RandomHex(16);
  return token_;
}

bool FirstAdminSetup::Needed() {
  {
    std::lock_guard lock(mu_);
    if (!token_) return false;
  }
  auto admins = st_.CountAdmins();
  // The token survives a failed count, so a passing store error does not end the setup.
  if (!admins) return false;
  if (*admins == 0) return true;
  std::lock_guard lock(mu_);
  token_.reset();
  return false;
}

util::Result<adminSession> FirstAdminSetup::Create(const std::string& throttleKey, bool onThisHost,
                                                   std::string_view token, std::string_view username,
                                                   std::string_view password) {
  if (!Needed()) return util::refuse(util::ErrorKind::kConflict, std::string(kTaken));
  {
    // Checked and counted in one step: attempts at the same moment never pass the limit.
    std::lock_guard lock(mu_);
    // Needed has released the lock since its look, and another creation may have used up the
    // token.
    if (!token_) return util::refuse(util::ErrorKind::kConflict, std::string(kTaken));
    const std::string from = ThrottledAddress(throttleKey);
    const auto now = now_();
    if (!wrongTokens_.Allowed(from, now)) {
      return util::refuse(util::ErrorKind::kThrottled, "设置令牌错误次数过多，请 5 分钟后再试");
    }
    // Digests of equal length: the time taken tells nothing of the token.
    if (!onThisHost && !util::ConstantTimeEqual(util::Sha256(token), util::Sha256(*token_))) {
      wrongTokens_.Count(from, now);
      return util::refuse(util::ErrorKind::kForbidden, "设置令牌无效");
    }
  }
  // A refusal from here on leaves the token live, so a bad name or password can be corrected and
  // sent again.
  const std::string name(util::TrimSpace(username));
  TRY(checkName(name));
  TRY(checkPassword(password));
  // Hashed ahead of the transaction, which would otherwise stay open for the slow bcrypt work.
  auto hash = HashPassword(password);
  if (!hash) return util::fail("生成密码失败");

  // One transaction: of two creations at the same moment, the second finds the first's admin.
  auto admin = TRY(st_.Transaction([&]() -> util::Result<store::Admin> {
    if (TRY(st_.CountAdmins()) > 0) return util::refuse(util::ErrorKind::kConflict, std::string(kTaken));
    return st_.CreateAdmin(name, *hash, "admin");
  }));
  {
    std::lock_guard lock(mu_);
    token_.reset();
  }
  return sessions_.Start(admin.ID, admin.Username);
}

}  // namespace tollgard::service
