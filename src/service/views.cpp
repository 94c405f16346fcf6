// What the console reads of clients and rules.
#include <map>
#include <optional>

#include "service/service.h"

namespace tollgard::service {
namespace {

// The limit frps reported for the rule's proxy at the last pass; null when none.
const ReportedLimit* reportedLimit(const FrpsRuntime& runtime, const store::Proxy& p) {
  // The pointer leads into `runtime`, so it holds only while that object lives; the callers keep
  // theirs until the view is built.
  auto found = runtime.BandwidthLimits.find(p.FrpName);
  return found == runtime.BandwidthLimits.end() ? nullptr : &found->second;
}

}  // namespace

Result<std::vector<store::Client>> Service::ListClients() {
  return Store.ListClients();
}

Result<store::Page<store::Client>> Service::ClientsPage(const ListQuery& query) {
  return Store.ListClientsPage(query.Request());
}

Result<store::Client> Service::GetClient(std::int64_t id) {
  return Store.GetClientByID(id);
}

Result<store::Client> Service::GetClientByCode(const std::string& code) {
  return Store.GetClientByClientID(code);
}

// Contacts no agent itself: it raises the row's config_version in the store and passes on the
// store's result.
Result<std::int64_t> Service::ReconnectClient(std::int64_t id) {
  return Store.BumpConfigVersion(id);
}

Result<std::vector<ProxyDTO>> Service::ListProxyViews(std::int64_t clientID) {
  std::vector<store::Proxy> proxies = TRY(Store.ListProxies(clientID));
  std::map<std::int64_t, store::Client> clients;
  // A failed read of the clients does not fail the list: the map stays empty and the rules are
  // shown without an owner. A failed read of the rules does end the call, through TRY above.
  if (auto all = Store.ListClients()) {
    for (auto& c : *all) clients.emplace(c.ID, std::move(c));
  }
  // Taken once before the loop, so that all rows are built from the same frps state.
  const service::FrpsRuntime runtime = FrpsRuntime();
  std::vector<ProxyDTO> views;
  views.reserve(proxies.size());
  for (const auto& p : proxies) {
    auto owner = clients.find(p.ClientID);
    views.push_back(ToProxyDTO(p, owner == clients.end() ? nullptr : &owner->second,
                               reportedLimit(runtime, p), RuleStateOf(p)));
  }
  return views;
}

Result<store::Page<ProxyDTO>> Service::ProxyViewsPage(std::int64_t clientID, const ListQuery& query) {
  store::Page<store::Proxy> page = TRY(Store.ListProxiesPage(clientID, query.Request()));
  std::map<std::int64_t, std::optional<store::Client>> owners;
  const service::FrpsRuntime runtime = FrpsRuntime();
  // The total is the store's count for the query, not the number of rows on this page.
  store::Page<ProxyDTO> views{.rows = {}, .total = page.total};
  views.rows.reserve(page.rows.size());
  for (const auto& p : page.rows) {
    auto owner = owners.find(p.ClientID);
    // An owner is looked up once per page: ten rules of one client cost one read. A failed read is
    // kept as nullopt, so the next rule of that client does not try again.
    if (owner == owners.end()) {
      auto read = Store.GetClientByID(p.ClientID);
      owner = owners.emplace(p.ClientID, read ? std::optional(std::move(*read)) : std::nullopt).first;
    }
    views.rows.push_back(
        ToProxyDTO(p, owner->second ? &*owner->second : nullptr, reportedLimit(runtime, p), RuleStateOf(p)));
  }
  return views;
}

// When the owner cannot be read the view is still built, with a null owner.
ProxyDTO Service::ProxyView(const store::Proxy& p) {
  auto owner = Store.GetClientByID(p.ClientID);
  const service::FrpsRuntime runtime = FrpsRuntime();
  return ToProxyDTO(p, owner ? &*owner : nullptr, reportedLimit(runtime, p), RuleStateOf(p));
}

}  // namespace tollgard::service
