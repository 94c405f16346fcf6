// Proxy rules: validation against the client's permissions and
// limits, and the create, update, toggle and delete operations, each of which
// raises the client's config_version so that its agent fetches a new document.
#include <fmt/format.h>
#include <utf8proc.h>

#include "service/frps_port_clash.h"
#include "service/proxy_types.h"
#include "service/rule_addresses.h"
#include "service/rules.h"
#include "service/service.h"
#include "service/source_list.h"
#include "util/host_address.h"
#include "util/text.h"

namespace tollgard::service {

namespace {

// Unicode simple lower-casing, rune by rune; invalid bytes become U+FFFD (as
// Go's strings.ToLower does).
std::string lowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    util::DecodedRune d = util::DecodeRune(s, i);
    util::AppendRune(out, d.valid
                              ? static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune)))
                              : util::kInvalidRune);
    i += d.size;
  }
  return out;
}

// A host name, or "*." and a host name: a wildcard matches every name under it.
bool customDomainValid(std::string_view domain) {
  if (domain.starts_with("*.")) domain.remove_prefix(2);
  return util::IsHostName(domain);
}

// Refuses one more enabled rule for `c` once its limit (0: none) is reached.
util::Result<void> roomForOneMore(store::Store& st, const store::Client& c) {
  if (c.MaxProxies <= 0) return {};
  std::int64_t enabled = TRY(st.CountEnabledProxies(c.ID));
  if (enabled >= c.MaxProxies) return util::invalid(fmt::format("已启用代理数达到上限 {}", c.MaxProxies));
  return {};
}

std::unexpected<util::Error> nameTaken(const std::string& name) {
  return util::invalid(fmt::format("代理名称 {} 已存在", name));
}

// The outcome of writing rule `name` after its name was checked in the same
// transaction. The client row was read there too, so a constraint the write
// still breaks is the name's uniqueness: it gets the check's refusal.
util::Result<void> refuseNameClash(util::Result<void> written, const std::string& name) {
  if (!written && written.error().Is(util::ErrorCode::kConstraint)) return nameTaken(name);
  return written;
}

}  // namespace

util::Result<store::Proxy> buildProxy(const store::Client& c, const ProxyInput& in) {
  std::string name = TRY(checkProxyName(in.Name));

  std::string type = lowerUnicode(util::TrimSpace(in.Type));
  const ProxyType* known = FindProxyType(type);
  if (known == nullptr || !known->Managed) return util::invalid(fmt::format("暂不支持代理类型 {}", type));
  if (!(c.*(known->Allowed))) return util::invalid(fmt::format("该客户端未开启 {} 代理权限", known->Label));

  std::string local_ip(util::TrimSpace(in.LocalIP));
  if (local_ip.empty()) local_ip = "127.0.0.1";
  if (!util::IsIPAddress(local_ip) && !util::IsHostName(local_ip)) {
    return util::invalid("本地地址格式错误: " + local_ip);
  }
  if (in.LocalPort < 1 || in.LocalPort > 65535) return util::invalid("本地端口必须在 1-65535 之间");

  store::Proxy p;
  p.ClientID = c.ID;
  p.Name = name;
  p.FrpName = c.ClientID + "." + name;
  p.Type = type;
  p.LocalIP = local_ip;
  p.LocalPort = in.LocalPort;
  // The domain fields are kept for every type, tcp and udp too.
  p.CustomDomains = normalizeList(in.CustomDomains);
  p.Subdomain = std::string(util::TrimSpace(in.Subdomain));
  p.Locations = normalizeList(in.Locations);
  for (const std::string& domain : SplitList(p.CustomDomains)) {
    if (!customDomainValid(domain)) return util::invalid("自定义域名格式错误: " + domain);
  }
  if (!p.Subdomain.empty() && !util::IsDnsLabels(p.Subdomain)) {
    return util::invalid("子域名格式错误: " + p.Subdomain);
  }
  p.UseEncryption = in.UseEncryption;
  p.UseCompression = in.UseCompression;
  p.BandwidthLimit = TRY(normalizeBandwidthLimit(in.BandwidthLimit));
  p.AllowedSources = TRY(normalizeAllowedSources(in.AllowedSources));
  if (!p.AllowedSources.empty() && !known->UsersChecked) {
    return util::invalid(
        fmt::format("{} 代理不支持来源限制：frps 只在 TCP、HTTPS、TCPMUX、STCP、SUDP 代理有连接时询问插件",
                    known->Label));
  }
  p.Enabled = in.Enabled;
  p.ExtraConfig = "{}";
  p.RemotePort = 0;

  if (type == "tcp" || type == "udp") {
    if (!c.AllowRemotePort) return util::invalid("该客户端未开启远端端口权限");
    if (in.RemotePort < 1 || in.RemotePort > 65535) return util::invalid("远端端口必须在 1-65535 之间");
    if (!portAllowed(c.AllowedPorts, in.RemotePort)) {
      return util::invalid(fmt::format("远端端口 {} 不在允许范围内（{}）", in.RemotePort, c.AllowedPorts));
    }
    p.RemotePort = in.RemotePort;
    return p;
  }
  // http and https: the remote port of the input is ignored.
  if (p.CustomDomains.empty() && p.Subdomain.empty())
    return util::invalid("HTTP/HTTPS 代理必须填写自定义域名或子域名");
  if (!p.CustomDomains.empty() && !c.AllowCustomDomain) return util::invalid("该客户端未开启自定义域名权限");
  if (!p.Subdomain.empty() && !c.AllowSubdomain) return util::invalid("该客户端未开启子域名权限");
  return p;
}

// Each operation below reads, checks and writes in one transaction, so that
// concurrent ones cannot pass the limit or take one name, remote port or
// domain together.

Result<store::Proxy> Service::CreateProxy(std::int64_t client_id, const ProxyInput& in) {
  return Store.Transaction([&]() -> Result<store::Proxy> {
    store::Client c = TRY(Store.GetClientByID(client_id));
    store::Proxy p = TRY(buildProxy(c, in));
    if (p.Enabled) TRY(roomForOneMore(Store, c));
    if (TRY(Store.ProxyNameExists(p.FrpName, 0))) return nameTaken(p.Name);
    TRY(refuseTakenAddresses(Store, p));
    TRY(refuseFrpsPort(TRY(GetFrpsSettings()), p));
    TRY(refuseNameClash(Store.CreateProxy(p), p.Name));
    // Best effort: the rule stays written even when raising the version fails.
    (void)Store.BumpConfigVersion(c.ID);
    return p;
  });
}

Result<store::Proxy> Service::UpdateProxy(std::int64_t id, const ProxyInput& in) {
  return Store.Transaction([&]() -> Result<store::Proxy> {
    store::Proxy old = TRY(Store.GetProxyByID(id));
    store::Client c = TRY(Store.GetClientByID(old.ClientID));
    store::Proxy p = TRY(buildProxy(c, in));
    p.ID = old.ID;
    p.ClientID = old.ClientID;
    if (!old.Enabled && p.Enabled) TRY(roomForOneMore(Store, c));
    if (TRY(Store.ProxyNameExists(p.FrpName, p.ID))) return nameTaken(p.Name);
    TRY(refuseTakenAddresses(Store, p));
    TRY(refuseFrpsPort(TRY(GetFrpsSettings()), p));
    TRY(refuseNameClash(Store.UpdateProxy(p), p.Name));
    (void)Store.BumpConfigVersion(c.ID);
    return Store.GetProxyByID(id);
  });
}

Result<void> Service::ToggleProxy(std::int64_t id, bool enabled) {
  return Store.Transaction([&]() -> Result<void> {
    store::Proxy p = TRY(Store.GetProxyByID(id));
    if (enabled && !p.Enabled) {
      // The limit, and frps's own ports, which a settings save may have
      // taken while the rule was disabled; permissions are not re-validated.
      store::Client c = TRY(Store.GetClientByID(p.ClientID));
      TRY(roomForOneMore(Store, c));
      TRY(refuseFrpsPort(TRY(GetFrpsSettings()), p));
    }
    p.Enabled = enabled;
    TRY(Store.UpdateProxy(p));
    TRY(Store.BumpConfigVersion(p.ClientID));
    return {};
  });
}

Result<void> Service::DeleteProxy(std::int64_t id) {
  return Store.Transaction([&]() -> Result<void> {
    store::Proxy p = TRY(Store.GetProxyByID(id));
    TRY(Store.DeleteProxy(id));
    TRY(Store.BumpConfigVersion(p.ClientID));
    return {};
  });
}

}  // namespace tollgard::service
