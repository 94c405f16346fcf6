/*
 * Prints findings about a configuration and the frps installation it describes, and turns them
 * into an exit status. checkInstallation gathers four groups in order (the file itself, its
 * values, its paths, frps), prints each finding with its label and counts the errors. checkFrps
 * yields only kOk and kWarning, so a missing frps does not by itself fail the check.
 */
#include <cstdio>

#include "cli/modes.h"
#include "config/check.h"
#include "service/installed_config.h"
#include "util/fs.h"

namespace tollgard::cli {
namespace {

using config::Finding;

// frps as the server will find it, and whether its file in place points its
// plug-in at this configuration's plug-in listener.
std::vector<Finding> checkFrps(const config::Config& cfg) {
  std::vector<Finding> out;
  if (auto frps = service::FindFrps(cfg.FrpsBin)) {
    out.push_back({Finding::Severity::kOk, "frps: " + *frps});
  } else {
    out.push_back(
        {Finding::Severity::kWarning, "未找到 frps，保存设置时跳过配置校验: " + frps.error().message()});
  }
  auto text = util::ReadFile(cfg.FrpsConfigPath);
  if (!text) {
    out.push_back(
        {Finding::Severity::kWarning,
         "frps 配置文件尚不存在（先运行 init，或在“服务端设置”保存并应用）: " + cfg.FrpsConfigPath});
    // Without the file's text there is no address to compare, so the findings end here.
    return out;
  }
  const std::string configured = service::PluginAddress(cfg);
  const auto installed = service::InstalledPluginAddr(*text);
  // An empty optional is unequal to any string, so a file without a plug-in address falls to the
  // warning and is shown there as 未设置.
  if (installed == configured) {
    out.push_back({Finding::Severity::kOk, "frps 配置文件与当前配置一致: " + cfg.FrpsConfigPath});
  } else {
    out.push_back({Finding::Severity::kWarning,
                   "frps 配置文件已过期（Plugin 地址 " + installed.value_or("未设置") + "，当前配置为 " +
                       configured + "），请在“服务端设置”重新保存并应用: " + cfg.FrpsConfigPath});
  }
  return out;
}

const char* label(Finding::Severity severity) {
  switch (severity) {
    case Finding::Severity::kOk:
      return "正常";
    case Finding::Severity::kWarning:
      return "警告";
    case Finding::Severity::kError:
      return "错误";
  }
  // Reached only by a value outside the enumeration, which is then shown as an error.
  return "错误";
}

}  // namespace

int checkInstallation(const config::Config& cfg) {
  std::printf("配置文件: %s\n", cfg.ConfigPath.c_str());
  std::vector<Finding> file;
  if (!util::ExistsNotDir(cfg.ConfigPath)) {
    file.push_back({Finding::Severity::kWarning, "配置文件不存在，使用内置默认值"});
  }
  int errors = 0;
  // The braced list is evaluated from left to right before the loop starts, so all the checks have
  // run before the first finding is printed.
  for (const auto& group : {file, config::CheckValues(cfg), config::CheckPaths(cfg), checkFrps(cfg)}) {
    for (const Finding& finding : group) {
      std::printf("[%s] %s\n", label(finding.severity), finding.text.c_str());
      if (finding.severity == Finding::Severity::kError) ++errors;
    }
  }
  // Warnings do not count: two warnings and no error still print 检查通过 and give status 0.
  if (errors > 0) {
    std::printf("发现 %d 个错误\n", errors);
  } else {
    std::printf("检查通过\n");
  }
  std::fflush(stdout);
  return errors > 0 ? 1 : 0;
}

}  // namespace tollgard::cli
