#include <fmt/format.h>

#include "platform/file_lock.h"
#include "platform/process.h"
#include "service/frps_port_clash.h"
#include "service/frps_restart.h"
#include "service/installed_config.h"
#include "service/service.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

namespace tollgard::service {

FrpsSaveOutcome Service::SaveFrpsSettings(const FrpsSettings& input) {
  // One save at a time, from reading the stored settings to storing the new
  // ones, so that the installed file and the stored settings always come from
  // the same save.
  std::lock_guard oneSave(saveMu);
  auto settings = MergedFrpsSettings(input);
  if (!settings) return {"", util::fail(settings.error())};
  auto text = RenderFrpsTOML(*settings);  // validates first
  if (!text) return {"", util::fail(text.error())};
  if (auto free = FrpsPortsFree(*settings); !free) return {"", free};
  if (auto applied = ApplyFrpsTOML(*text); !applied) return {*text, applied};
  // Only the store writes form the transaction: frps's verification and
  // restart above run without holding the database.
  auto stored = Store.Transaction([&]() -> Result<void> {
    TRY(Store.SetSettings(*settings));
    // Token and ports may have changed: every agent must fetch a new document.
    (void)Store.BumpAllConfigVersions();
    return {};
  });
  return {*text, stored};
}

Result<void> Service::FrpsPortsFree(const FrpsSettings& settings) {
  return refuseRulesOnFrpsPorts(Store, settings);
}

Result<void> Service::ApplyFrpsTOML(const std::string& text) {
  const std::string& path = Cfg.FrpsConfigPath;
  if (path.empty()) return util::fail("未配置 frps_config_path");
  TRY(util::MakeDirs(util::DirName(path)));

  // The ".tmp" and ".bak" names are fixed: applications must not overlap,
  // neither in this process nor with another one (init beside a running server).
  std::lock_guard inProcess(applyMu);
  platform::FileLock acrossProcesses = TRY(platform::FileLock::Acquire(path + ".lock"));

  // A failed backup (a full disk) leaves the previous one as it was; the
  // application goes on without it.
  if (auto current = util::ReadFile(path)) (void)util::ReplaceFile(path + ".bak", *current, 0600);
  const std::string tmp = path + ".tmp";
  TRY(util::WriteTempFile(tmp, text, 0600));
  if (auto verified = verifyFrpsConfig(tmp); !verified) {
    (void)util::RemoveFile(tmp);
    return verified;
  }
  if (auto renamed = util::RenameFile(tmp, path); !renamed) {
    (void)util::RemoveFile(tmp);
    return renamed;
  }
  installedFrpsConfig(text);

  const std::string mode = util::ToLowerAscii(Cfg.FrpsRestart);
  if (mode.empty() || mode == "auto") return restartFrpsService(Cfg.FrpsService, Timings);
  if (mode == "none") return {};
  if (mode == "command") {
    if (Cfg.FrpsCmd.empty()) return util::fail("frps_restart_mode=command 但未配置 frps_restart_command");
    return restartWithCommand(Cfg.FrpsCmd, Timings.commandLimits);
  }
  return util::fail(fmt::format("未知 frps_restart_mode: {}", Cfg.FrpsRestart));
}

Result<void> Service::verifyFrpsConfig(const std::string& file) {
  auto program = FindFrps(Cfg.FrpsBin);
  if (!program) {
    util::log::Warn("未找到 frps，跳过配置校验", {{"bin", Cfg.FrpsBin.empty() ? "frps" : Cfg.FrpsBin}});
    return {};
  }
  platform::RunOutput ran = platform::RunCombined(*program, {"verify", "-c", file}, Timings.commandLimits);
  if (!ran.status) {
    return util::fail(fmt::format("frps 配置校验失败: {}, 输出: {}", ran.status.error().message(),
                                  util::TrimSpace(ran.output)));
  }
  return {};
}

}  // namespace tollgard::service
