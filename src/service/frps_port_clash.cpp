/*
 * Walks the ports from frpsListenPorts in both directions of the check, so a setting of 0 never
 * clashes. Each function stops at the first clash and returns it as a field error: on the rule's
 * remote port in one case, on the frps setting in the other.
 */
#include "service/frps_port_clash.h"

#include <fmt/format.h>

#include <optional>
#include <string>

namespace tollgard::service {

util::Result<void> refuseFrpsPort(const FrpsSettings& settings, const store::Proxy& p) {
  for (const FrpsPort& taken : frpsListenPorts(settings)) {
    if (taken.port != p.RemotePort || taken.protocol != p.Type) continue;
    return util::invalidField(
        "remote_port", fmt::format("代理 {} 不能使用远端端口 {}：服务端设置中 frps 的“{}”正在使用它", p.Name,
                                   p.RemotePort, frpsSettingLabel(taken.key)));
  }
  return {};
}

util::Result<void> refuseRulesOnFrpsPorts(store::Store& st, const FrpsSettings& settings) {
  for (const FrpsPort& taken : frpsListenPorts(settings)) {
    std::optional<store::Proxy> rule =
        TRY(st.EnabledProxyOnRemotePort(std::string(taken.protocol), taken.port));
    // A failed lookup has already returned through TRY, so empty here means that no enabled rule
    // holds this port.
    if (!rule) continue;
    store::Client owner = TRY(st.GetClientByID(rule->ClientID));
    return util::invalidField(std::string(taken.key),
                              fmt::format("{} {} 已被启用的代理 {}（客户端 {}）用作远端端口",
                                          frpsSettingLabel(taken.key), taken.port, rule->Name, owner.Name));
  }
  return {};
}

}  // namespace tollgard::service
