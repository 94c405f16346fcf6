/*
 * Runs CheckValues over a table of configurations, each of them the defaults with one change
 * applied, and compares the texts it returns. Texts picks the findings of one severity and keeps
 * their order, so errors and warnings are compared apart. A case that expects neither must yield
 * the single all-clear finding instead.
 */
#include "config/check.h"

#include <gtest/gtest.h>

#include <functional>

namespace tollgard::config {
namespace {

using Severity = Finding::Severity;

std::vector<std::string> Texts(const std::vector<Finding>& findings, Severity severity) {
  std::vector<std::string> texts;
  for (const Finding& f : findings) {
    if (f.severity == severity) texts.push_back(f.text);
  }
  return texts;
}

TEST(CheckValues, ATableOfSettingsAndWhatIsSaidOfThem) {
  struct Case {
    std::function<void(Config&)> change;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {[](Config&) {}, {}, {}},
      {[](Config& c) { c.UnknownKeys = {"adminn_port"}; }, {}, {"未知配置项: adminn_port"}},
      {[](Config& c) { c.AdminPort = -1; }, {"admin_port 超出范围 0–65535: -1"}, {}},
      {[](Config& c) { c.PluginPort = 0; }, {}, {"plugin_port 为 0: 每次启动随机选择端口"}},
      {[](Config& c) { c.PluginPort = 7001; }, {"admin_port 与 plugin_port 相同: 7001"}, {}},
      {[](Config& c) {
         c.AdminAddr = "127.0.0.1";
         c.PluginAddr = "127.0.0.2";
         c.PluginPort = 7001;
       },
       {},
       {}},
      {[](Config& c) { c.AdminAddr = "bad addr"; }, {"admin_addr 不是 IP 地址或主机名: bad addr"}, {}},
      {[](Config& c) { c.AdminAddr = "localhost"; }, {}, {}},
      {[](Config& c) { c.PublicAddr = ""; }, {"public_addr 不是 IP 地址或主机名: "}, {}},
      {[](Config& c) { c.FrpsService = ""; }, {"frps_restart_mode 为 auto 但 frps_service_name 为空"}, {}},
      {[](Config& c) {
         // The service name matters only to mode auto; with none, an empty name passes.
         c.FrpsService = "";
         c.FrpsRestart = "none";
       },
       {},
       {}},
      {[](Config& c) { c.FrpsDashboard = "127.0.0.1:7500"; },
       {"frps_dashboard_url 须以 http:// 或 https:// 开头: 127.0.0.1:7500"},
       {}},
      {[](Config& c) { c.SessionHours = 0; }, {"session_ttl_hours 须为正数: 0"}, {}},
      {[](Config& c) { c.MetricsToken = "short"; }, {"metrics_token 过短（至少 16 个字符）"}, {}},
      {[](Config& c) { c.MetricsToken = "0123456789abcdef"; }, {}, {}},
      {[](Config& c) { c.DataDir = ""; }, {"data_dir 为空"}, {}},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh defaults, so no change carries over into the next one.
    Config cfg = Default();
    c.change(cfg);
    auto findings = CheckValues(cfg);
    EXPECT_EQ(Texts(findings, Severity::kError), c.errors);
    EXPECT_EQ(Texts(findings, Severity::kWarning), c.warnings);
    if (c.errors.empty() && c.warnings.empty()) {
      EXPECT_EQ(Texts(findings, Severity::kOk), std::vector<std::string>{"配置项取值有效"});
    }
  }
}

}  // namespace
}  // namespace tollgard::config
