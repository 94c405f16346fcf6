#include "service/frpc_access.h"

#include <fmt/format.h>

#include "service/proxy_types.h"
#include "service/rules.h"
#include "util/text.h"

namespace tollgard::service {

FrpcDecision FrpcAccess::AuthorizeLogin(const FrpcLogin& login) {
  const std::string addr = util::LoggedText(login.ClientAddress);
  const auto& metas = login.User.Metas;
  auto metaOf = [&metas](const std::string& key) {
    auto found = metas.find(key);
    return found == metas.end() ? std::string_view() : std::string_view(found->second);
  };
  std::string id(util::TrimSpace(metaOf("client_id")));
  std::string_view key = metaOf("client_key");
  if (id.empty() || key.empty()) {
    (void)st_.AddLog(0, "", "auth_fail", "warn", "客户端未上报 client_id/client_key", addr);
    return FrpcDecision::Refuse("缺少客户端标识");
  }
  if (!login.User.User.empty() && login.User.User != id) {
    (void)st_.AddLog(0, "", "auth_fail", "warn", "frp user 与 client_id 不一致", addr);
    return FrpcDecision::Refuse("客户端标识不一致");
  }
  auto client = st_.GetClientByClientID(id);
  const bool known = client && client->Enabled;
  const bool keyOK = secrets_.Verify(known ? &*client : nullptr, key);
  if (!known) {
    (void)st_.AddLog(0, "", "auth_fail", "warn", "客户端不存在或已禁用: " + util::LoggedText(id), addr);
    return FrpcDecision::Refuse("客户端不存在或已禁用");
  }
  if (!keyOK) {
    (void)st_.AddLog(client->ID, "", "auth_fail", "warn", "客户端密钥错误: " + util::LoggedText(id), addr);
    return FrpcDecision::Refuse("客户端密钥错误");
  }
  const std::string version = util::LoggedText(login.Version);
  (void)st_.SetClientOnline(id, true, addr, version, "online");
  (void)st_.AddLog(client->ID, "", "client_login", "info", "客户端登录成功，版本 " + version, addr);
  return FrpcDecision::Allow();
}

FrpcDecision FrpcAccess::AuthorizeNewProxy(const FrpcNewProxy& proxy) {
  std::string user(util::TrimSpace(proxy.User.User));
  if (user.empty()) return FrpcDecision::Refuse("缺少客户端标识");
  auto client = st_.GetClientByClientID(user);
  if (!client || !client->Enabled) return FrpcDecision::Refuse("客户端不存在或已禁用");

  std::string type = util::ToLowerAscii(proxy.ProxyType);
  const std::string loggedName = util::LoggedText(proxy.ProxyName);
  if (!TypeAllowed(*client, type)) {
    (void)st_.AddLog(client->ID, loggedName, "proxy_start", "warn",
                     "代理类型未授权: " + util::LoggedText(type), "");
    return FrpcDecision::Refuse("代理类型未授权");
  }
  if (!proxy.ProxyName.starts_with(client->ClientID + "."))
    return FrpcDecision::Refuse("代理名称必须使用客户端前缀");
  if (type == "tcp" || type == "udp") {
    if (!client->AllowRemotePort) return FrpcDecision::Refuse("未授权远程序号");
    if (proxy.RemotePort < 1 || proxy.RemotePort > 65535 ||
        !portAllowed(client->AllowedPorts, proxy.RemotePort)) {
      return FrpcDecision::Refuse("远端端口不在允许范围");
    }
  }
  if (!proxy.CustomDomains.empty() && !client->AllowCustomDomain)
    return FrpcDecision::Refuse("未授权自定义域名");
  if (!proxy.Subdomain.empty() && !client->AllowSubdomain) return FrpcDecision::Refuse("未授权子域名");
  if (client->MaxProxies > 0) {
    auto enabled = st_.CountEnabledProxies(client->ID);
    if (enabled && *enabled > client->MaxProxies) return FrpcDecision::Refuse("代理数量超过上限");
  }
  // The type passed the permission check: it is one of six short words.
  (void)st_.AddLog(client->ID, loggedName, "proxy_start", "info",
                   fmt::format("代理注册: {} ({})", loggedName, type), "");
  (void)st_.SetProxyStatus(proxy.ProxyName, "running", "");
  return FrpcDecision::Allow();
}

void FrpcAccess::ProxyClosed(std::string_view proxyName) {
  (void)st_.AddLog(0, util::LoggedText(proxyName), "proxy_stop", "info", "代理已关闭", "");
  (void)st_.SetProxyStatus(std::string(proxyName), "stopped", "");
}

void FrpcAccess::Heartbeat(std::string_view user) {
  if (!user.empty()) (void)st_.MarkClientAlive(std::string(user));
}

}  // namespace tollgard::service
