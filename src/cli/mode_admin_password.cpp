#include <sys/stat.h>

#include <cstdio>

#include "cli/modes.h"
#include "cli/password_file.h"
#include "store/store.h"
#include "util/crypto.h"
#include "util/log.h"

namespace tollgard::cli {
namespace {

// The same rule as a change of password in the console.
constexpr std::size_t kMinPasswordBytes = 8;

util::Result<void> setPassword(const config::Config& cfg, const std::string& user, std::string password,
                               const std::string& password_file) {
  const std::string db_path = cfg.DataDir + "/tollgard.db";
  struct stat st {};
  // Opening would create an empty database: there would be no admin in it anyway.
  if (cfg.DataDir.empty() || ::stat(db_path.c_str(), &st) != 0) {
    return util::fail("数据库不存在（先运行 init）: " + db_path);
  }
  const bool generated = password.empty();
  if (generated) password = "tollgard_" + util::RandomHex(6);
  if (password.size() < kMinPasswordBytes) return util::fail("新密码至少 8 位");

  // The server reads the admin's row at every sign-in, so the new hash holds
  // at once, whether or not a server runs beside this process.
  auto db = TRY(store::Store::Open(db_path));
  auto admin = db->GetAdminByUsername(user);
  if (!admin) {
    if (admin.error().Is(util::ErrorCode::kNotFound)) return util::fail("管理员不存在: " + user);
    return util::fail(admin.error());
  }
  if (generated && !password_file.empty()) TRY(PreparePasswordFile(password_file));
  const std::string hash = TRY(util::HashPassword(password));
  TRY(db->UpdateAdminPassword(admin->ID, hash));
  TRY(db->Close());

  if (generated && !password_file.empty()) {
    TRY(WritePasswordFile(password_file, password));
    std::printf("管理员 %s 的新密码已写入 %s\n", user.c_str(), password_file.c_str());
  } else if (generated) {
    std::printf("管理员 %s 的新密码: %s\n", user.c_str(), password.c_str());
  } else {
    std::printf("管理员 %s 的密码已更新\n", user.c_str());
  }
  std::printf("已登录的会话保留到过期或服务重启。\n");
  std::fflush(stdout);
  util::log::Info("管理员密码已重置", {{"user", user}});
  return {};
}

}  // namespace

int setAdminPassword(const config::Config& cfg, const std::string& user, const std::string& password,
                     const std::string& password_file) {
  if (auto done = setPassword(cfg, user, password, password_file); !done) {
    util::log::Error("设置管理员密码失败", {{"err", done.error().message()}});
    return 1;
  }
  return 0;
}

}  // namespace tollgard::cli
