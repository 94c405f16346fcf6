#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "app/app.h"
#include "bundled/extract.h"
#include "cli/modes.h"
#include "cli/password_file.h"
#include "util/crypto.h"
#include "util/log.h"

namespace tollgard::cli {
namespace {

// Creates the first admin when there is none and prints what was created; a
// generated password goes to `password_file` instead when one is given.
util::Result<void> ensureFirstAdmin(app::App& app, const std::string& user, const std::string& password,
                                    const std::string& password_file) {
  auto count = app.Store().CountAdmins();
  if (count && *count > 0) return {};  // a failed count counts as none
  if (!password.empty()) {
    std::string hash = TRY(util::HashPassword(password));
    TRY(app.Store().CreateAdmin(user, hash, "admin"));
    std::printf("管理员已创建: %s（使用指定的密码）\n", user.c_str());
    return {};
  }
  if (!password_file.empty()) TRY(PreparePasswordFile(password_file));
  auto ensured = TRY(app.Service().EnsureAdmin(user));
  if (!ensured.Created) return {};
  if (password_file.empty()) {
    std::printf("管理员已创建: %s / %s\n", user.c_str(), ensured.Password.c_str());
  } else {
    TRY(WritePasswordFile(password_file, ensured.Password));
    std::printf("管理员已创建: %s（密码已写入 %s）\n", user.c_str(), password_file.c_str());
  }
  std::printf("请登录后台后立即修改密码。\n");
  return {};
}

// Writes and verifies frps's file without restarting frps.
util::Result<void> writeFrpsConfig(app::App& app, config::Config& cfg) {
  auto settings = TRY(app.Service().GetFrpsSettings());
  std::string text = TRY(app.Service().RenderFrpsTOML(settings));
  std::string mode = cfg.FrpsRestart;
  cfg.FrpsRestart = "none";
  auto applied = app.Service().ApplyFrpsTOML(text);
  cfg.FrpsRestart = mode;
  return applied;
}

util::Result<void> init(config::Config& cfg, const std::string& config_path, const std::string& user,
                        const std::string& password, const std::string& password_file) {
  struct stat st {};
  if (::stat(config_path.c_str(), &st) != 0 && errno == ENOENT) {
    // The loaded record is the defaults with their paths resolved; the file
    // keeps them relative, so that the installation can move with its directory.
    TRY(config::Default().Save(config_path));
  }
  auto app = TRY(app::App::New(cfg));
  TRY(ensureFirstAdmin(*app, user, password, password_file));
  TRY(writeFrpsConfig(*app, cfg));
  std::printf("frps 配置已生成: %s\n", cfg.FrpsConfigPath.c_str());
  std::printf("管理后台: http://%s:%lld\n", cfg.AdminAddr.c_str(), static_cast<long long>(cfg.AdminPort));
  std::printf("下一步: 启动 tollgard-web，然后启动 frps。\n");
  std::fflush(stdout);
  return {};
}

}  // namespace

int runInit(config::Config& cfg, const std::string& config_path, const std::string& admin_user,
            const std::string& admin_password, const std::string& password_file) {
  bundled::WriteOutCarriedFrps(cfg);
  if (auto done = init(cfg, config_path, admin_user, admin_password, password_file); !done) {
    std::fflush(stdout);
    util::log::Error("初始化失败", {{"err", done.error().message()}});
    return 1;
  }
  return 0;
}

}  // namespace tollgard::cli
