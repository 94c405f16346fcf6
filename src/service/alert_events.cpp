/*
 * Maps alert kinds to their names and display titles through one constant table, which serves
 * listing, lookup by kind and lookup by name.
 */
#include "service/alert_events.h"

#include <algorithm>
#include <iterator>

namespace tollgard::service {
namespace {

constexpr AlertKindInfo kKinds[] = {
    {AlertKind::kClientOffline, "client_offline", "客户端离线"},
    {AlertKind::kClientOnline, "client_online", "客户端恢复在线"},
    {AlertKind::kRuleFailed, "rule_failed", "代理规则运行失败"},
    {AlertKind::kFrpsUnreachable, "frps_unreachable", "frps 不可达"},
    {AlertKind::kFrpsReachable, "frps_reachable", "frps 恢复可达"},
    {AlertKind::kFrpsVersionChanged, "frps_version_changed", "frps 版本变化"},
    {AlertKind::kFrpsConfigStale, "frps_config_stale", "frps 配置文件已过期"},
    {AlertKind::kLoginThrottled, "login_throttled", "登录被限制"},
    {AlertKind::kDiskWriteFailed, "disk_write_failed", "记录写入失败"},
};

// Kept out of kKinds, so AlertKinds does not list it and AlertKindNamed("test") finds nothing.
constexpr AlertKindInfo kTestInfo{AlertKind::kTest, "test", "测试消息"};

}  // namespace

std::span<const AlertKindInfo> AlertKinds() {
  return kKinds;
}

// A kind without a row in kKinds gets the test entry, which is how kTest itself is resolved; a new
// kind left out of the table would be shown as a test message. The returned reference is to static
// data.
const AlertKindInfo& InfoOf(AlertKind kind) {
  auto found = std::find_if(std::begin(kKinds), std::end(kKinds),
                            [kind](const AlertKindInfo& info) { return info.Kind == kind; });
  return found == std::end(kKinds) ? kTestInfo : *found;
}

std::optional<AlertKind> AlertKindNamed(std::string_view name) {
  for (const AlertKindInfo& info : kKinds) {
    if (info.Name == name) return info.Kind;
  }
  return std::nullopt;
}

}  // namespace tollgard::service
