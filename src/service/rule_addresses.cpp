/*
 * Looks in the store for another rule that already takes the remote port or a domain the given
 * rule wants, and answers with a refusal naming it. Port rules need one query; domain rules need
 * one per domain, and for http the locations of each match are then compared here. The first clash
 * found ends the check, so one refusal names one clash.
 */
#include "service/rule_addresses.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "service/rules.h"

namespace tollgard::service {
namespace {

// The paths an http rule routes on its domains; none given routes them all, as "".
std::vector<std::string> routedLocations(const store::Proxy& p) {
  std::vector<std::string> locations = SplitList(p.Locations);
  if (locations.empty()) locations.emplace_back();
  return locations;
}

// The first location of `mine` that `theirs` routes too.
std::optional<std::string> sharedLocation(const store::Proxy& mine, const store::Proxy& theirs) {
  std::vector<std::string> others = routedLocations(theirs);
  // A rule without locations clashes only with one that routes "" too: against /api and /web it
  // shares nothing.
  for (std::string& location : routedLocations(mine)) {
    if (std::find(others.begin(), others.end(), location) != others.end()) return location;
  }
  return std::nullopt;
}

// The path is named only when there is one; for https the caller passes "", as no location took
// part in the match.
std::unexpected<util::Error> domainTaken(const std::string& domain, const std::string& location,
                                         const std::string& owner) {
  if (location.empty()) return util::invalid(fmt::format("自定义域名 {} 已被代理 {} 使用", domain, owner));
  return util::invalid(fmt::format("自定义域名 {} 路径 {} 已被代理 {} 使用", domain, location, owner));
}

}  // namespace

util::Result<void> refuseTakenAddresses(store::Store& st, const store::Proxy& p) {
  if (p.Type == "tcp" || p.Type == "udp") {
    std::optional<store::Proxy> owner = TRY(st.ProxyOnRemotePort(p.Type, p.RemotePort, p.ID));
    if (owner) return util::invalid(fmt::format("远端端口 {} 已被代理 {} 使用", p.RemotePort, owner->Name));
    return {};
  }
  // Types other than these four are accepted without a query.
  if (p.Type != "http" && p.Type != "https") return {};
  for (const std::string& domain : SplitList(p.CustomDomains)) {
    std::vector<store::Proxy> others = TRY(st.ProxiesWithCustomDomain(p.Type, domain, p.ID));
    for (const store::Proxy& other : others) {
      // frps routes https by the domain alone.
      if (p.Type == "https") return domainTaken(domain, "", other.Name);
      if (std::optional<std::string> location = sharedLocation(p, other)) {
        return domainTaken(domain, *location, other.Name);
      }
    }
  }
  return {};
}

}  // namespace tollgard::service
