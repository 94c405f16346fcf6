#include <array>
#include <atomic>
#include <chrono>
#include <iterator>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "frpsapi/client.h"
#include "metrics/registry.h"
#include "service/proxy_types.h"
#include "service/service.h"
#include "util/log.h"
#include "util/text.h"

namespace tollgard::service {
namespace {

// Local time, RFC 3339 with seconds; "Z" for a zero offset.
std::string syncTime() {
  std::string text = util::log::LocalRfc3339(std::chrono::system_clock::now(), 0);
  if (text.ends_with("+00:00")) text.replace(text.size() - 6, 6, "Z");
  return text;
}

// The snapshot of a pass that ended early: frps counts as unreachable.
service::FrpsRuntime failedPass(std::string error) {
  service::FrpsRuntime snapshot;
  snapshot.LastSync = syncTime();
  snapshot.LastError = std::move(error);
  return snapshot;
}

service::FrpsRuntime reachable(const frpsapi::ServerInfo& info) {
  service::FrpsRuntime snapshot;
  snapshot.Reachable = true;
  snapshot.Version = info.Version;
  snapshot.ClientCounts = info.ClientCounts;
  snapshot.CurConns = info.CurConns;
  snapshot.TotalTrafficIn = info.TotalTrafficIn;
  snapshot.TotalTrafficOut = info.TotalTrafficOut;
  return snapshot;
}

// A rule's run state from frps's proxy status. frps lists a closed proxy as
// "offline": the rule is "stopped", as the plugin's CloseProxy leaves it.
std::string runStateOf(std::string_view status) {
  std::string state = util::ToLowerAscii(status);
  if (state.empty()) return "unknown";
  if (state == "online" || state == "running") return "running";
  if (state == "offline") return "stopped";
  return state;
}

// The bandwidth limits frps reports for its online proxies, by frp name: set
// by frpc's own file, or by the plugin's NewProxy answer.
std::unordered_map<std::string, ReportedLimit> reportedLimits(
    const std::vector<frpsapi::ProxyInfo>& proxies) {
  std::unordered_map<std::string, ReportedLimit> limits;
  for (const frpsapi::ProxyInfo& p : proxies) {
    if (p.BandwidthLimit.empty() || runStateOf(p.Status) != "running") continue;
    limits.insert_or_assign(p.Name, ReportedLimit{p.BandwidthLimit, p.BandwidthLimitMode});
  }
  return limits;
}

// Online states. A client that frps does not list as online goes offline but
// keeps the time it was last seen: nobody saw it now. Write failures leave
// that row as it was.
void storeOnlineStates(store::Store& st, const std::vector<store::Store::ClientKey>& clients,
                       const std::vector<frpsapi::ClientInfo>& listed,
                       std::vector<AlertWatch::ClientSeen>& seen) {
  // Keys point into `clients`; hashed: a pass looks up 10,000 clients and more.
  std::unordered_map<std::string_view, bool> seenOnline;
  seenOnline.reserve(clients.size());
  for (const store::Store::ClientKey& c : clients) seenOnline.emplace(c.ClientID, false);
  for (const frpsapi::ClientInfo& c : listed) {
    auto seen = seenOnline.find(c.User);
    if (seen == seenOnline.end()) continue;
    if (c.Online) {
      seen->second = true;
      (void)st.SetClientOnline(c.User, true, c.ClientIP, c.Version, "online");
    } else {
      (void)st.SetClientOffline(c.User, c.ClientIP, c.Version);
    }
  }
  for (const auto& [clientID, online] : seenOnline) {
    if (!online) (void)st.SetClientOffline(std::string(clientID), "", "");
    seen.push_back({std::string(clientID), online});
  }
}

// Online states for an frps without a client list (before 0.67): a client
// with a running proxy is online. Its address and frpc version are not in
// the proxy list, so the stored ones stay. Write failures leave that row as
// it was.
void storeOnlineStatesFromProxies(store::Store& st, const std::vector<store::Store::ClientKey>& clients,
                                  const std::vector<frpsapi::ProxyInfo>& proxies,
                                  std::vector<AlertWatch::ClientSeen>& seen) {
  std::unordered_set<std::string_view> running;
  for (const frpsapi::ProxyInfo& p : proxies) {
    if (runStateOf(p.Status) == "running") running.insert(p.User);
  }
  for (const store::Store::ClientKey& c : clients) {
    const bool online = running.contains(c.ClientID);
    if (online) {
      (void)st.MarkClientAlive(c.ClientID);
    } else {
      (void)st.SetClientOffline(c.ClientID, "", "");
    }
    seen.push_back({c.ClientID, online});
  }
}

// Run states and the day's traffic of the proxies that match a stored rule;
// returns how many matched. Only rows whose values change are written: a
// rule whose state is already stored, and a traffic reading equal to the
// day's last one, cost nothing. Write failures leave that row as it was.
std::int64_t storeProxyStates(store::Store& st, const std::vector<store::Store::ClientKey>& clients,
                              const std::vector<store::Store::ProxyState>& rules,
                              const std::vector<frpsapi::ProxyInfo>& proxies) {
  // Keys point into `clients`, `rules` and `proxies`; hashed: a pass looks up
  // 50,000 rules and more.
  std::unordered_map<std::string_view, std::int64_t> clientRowIDs;
  clientRowIDs.reserve(clients.size());
  for (const store::Store::ClientKey& c : clients) clientRowIDs.emplace(c.ClientID, c.ID);
  std::unordered_map<std::string_view, const store::Store::ProxyState*> rulesByName;
  rulesByName.reserve(rules.size());
  for (const store::Store::ProxyState& rule : rules) rulesByName.emplace(rule.FrpName, &rule);
  std::unordered_set<std::string_view> reported;
  reported.reserve(proxies.size());
  const std::string today = store::LocalDate(std::chrono::system_clock::now());
  // Without the day's readings every sample is written, as a first pass would.
  std::unordered_map<std::string, store::Store::TrafficReading> readings;
  if (auto stored = st.TrafficReadingsOn(today)) readings = std::move(*stored);
  std::int64_t matched = 0;
  for (const frpsapi::ProxyInfo& p : proxies) {
    auto rule = rulesByName.find(p.Name);
    if (rule == rulesByName.end()) continue;
    reported.insert(p.Name);
    const std::string state = runStateOf(p.Status);
    if (rule->second->RunStatus != state || !rule->second->LastError.empty()) {
      (void)st.SetProxyStatus(p.Name, state, "");
    }
    auto owner = clientRowIDs.find(p.User);
    auto last = readings.find(p.Name);
    const bool unchanged = last != readings.end() && last->second.In == p.TodayTrafficIn &&
                           last->second.Out == p.TodayTrafficOut;
    if (owner != clientRowIDs.end() && owner->second > 0 && !unchanged) {
      (void)st.AddTrafficSample(owner->second, p.Name, today, p.TodayTrafficIn, p.TodayTrafficOut, 0);
    }
    ++matched;
  }
  for (const store::Store::ProxyState& rule : rules) {
    if (!reported.contains(rule.FrpName) && rule.RunStatus != "stopped") {
      (void)st.SetProxyStatus(rule.FrpName, "stopped", "");
    }
  }
  return matched;
}

// What frps lists: its clients (none before 0.67), and the proxies of every
// type, in the table's order.
struct Lists {
  util::Result<std::optional<std::vector<frpsapi::ClientInfo>>> clients;
  std::vector<frpsapi::ProxyInfo> proxies;
};

// Fetches the lists over two connections, so that decoding one (they run to
// megabytes) overlaps fetching and decoding the next. A proxy type that
// fails: its rules count as not reported. Without the client list the proxies
// are not asked for any more: the pass ends there.
Lists fetchLists(frpsapi::Client& api, frpsapi::Client& second) {
  std::array<std::vector<frpsapi::ProxyInfo>, kProxyTypes.size()> perType;
  std::atomic<std::size_t> nextType{0};
  auto fetchTypes = [&](frpsapi::Client& client) {
    for (std::size_t i = nextType++; i < perType.size(); i = nextType++) {
      if (auto some = client.GetProxies(kProxyTypes[i].Name)) perType[i] = std::move(*some);
    }
  };
  Lists lists;
  {
    std::jthread helper([&] { fetchTypes(second); });
    lists.clients = api.GetClients();
    if (lists.clients) {
      fetchTypes(api);
    } else {
      nextType = perType.size();
    }
  }
  for (auto& some : perType) {
    lists.proxies.insert(lists.proxies.end(), std::make_move_iterator(some.begin()),
                         std::make_move_iterator(some.end()));
  }
  return lists;
}

// What frps runs: the online proxies with the client each belongs to.
std::vector<std::pair<std::string, std::string>> onlineProxies(
    const std::vector<frpsapi::ProxyInfo>& proxies) {
  std::vector<std::pair<std::string, std::string>> online;
  for (const frpsapi::ProxyInfo& p : proxies) {
    if (runStateOf(p.Status) == "running") online.emplace_back(p.User, p.Name);
  }
  return online;
}

// Every listed proxy's run state, by frp name: what a rule's derived state reads.
std::unordered_map<std::string, std::string> listedStates(const std::vector<frpsapi::ProxyInfo>& proxies) {
  std::unordered_map<std::string, std::string> states;
  states.reserve(proxies.size());
  for (const frpsapi::ProxyInfo& p : proxies) {
    std::string state = runStateOf(p.Status);
    // A name listed twice (a proxy of two types) counts as running if either runs.
    auto [at, added] = states.try_emplace(p.Name, state);
    if (!added && state == "running") at->second = std::move(state);
  }
  return states;
}

}  // namespace

void Service::SyncOnce() {
  metrics::SyncPass pass;
  const RunningProxies::Clock::time_point passStart = RunningProxies::Clock::now();
  auto settings = GetFrpsSettings();
  if (!settings) {
    States.Unlisted();
    return setRuntime(failedPass(settings.error().message()));
  }
  auto connect = [&] {
    return frpsapi::New(FrpsDashboardURL(), (*settings)["frps.dashboard_user"],
                        (*settings)["frps.dashboard_password"]);
  };
  frpsapi::Client api = connect();

  auto info = api.GetServerInfo();
  if (!info) {
    States.Unlisted();
    // Nobody can be connected to an frps that does not answer. Run states
    // stay. Written before the pass is published, so that whoever sees the
    // pass sees its states too.
    (void)Store.SetAllClientsOffline();
    // A GET without answer says so itself; an answer frps gave says what it was.
    const util::Error& why = info.error();
    setRuntime(failedPass(why.kind() == util::ErrorKind::kUnavailable ? why.message()
                                                                      : "frps 不可达: " + why.message()));
    return;
  }
  frpsapi::Client second = connect();
  auto [listed, proxies] = fetchLists(api, second);
  // Without a client list (frps before 0.67) online states come from the proxies.
  if (!listed) {
    States.Unlisted();
    return setRuntime(failedPass("读取客户端失败: " + listed.error().message()));
  }
  Running.Reconcile(onlineProxies(proxies), passStart);
  States.Listed(listedStates(proxies), passStart);

  // Everything frps said is in hand: the pass's reads and writes run as one
  // transaction, with one commit instead of one per row and no lock held
  // while frps is asked. A failed read leaves the pass's writes undone.
  service::FrpsRuntime snapshot = reachable(*info);
  snapshot.BandwidthLimits = reportedLimits(proxies);
  std::vector<AlertWatch::ClientSeen> seen;
  auto matched = Store.Transaction([&]() -> Result<std::int64_t> {
    auto clients = Store.ListClientKeys();
    if (!clients) {
      snapshot = failedPass(clients.error().message());
      return util::fail(clients.error());
    }
    if (*listed) {
      storeOnlineStates(Store, *clients, **listed, seen);
    } else {
      storeOnlineStatesFromProxies(Store, *clients, proxies, seen);
    }
    std::vector<store::Store::ProxyState> rules = TRY(Store.ListProxyStates());
    return storeProxyStates(Store, *clients, rules, proxies);
  });
  if (matched) {
    snapshot.ProxyCounts = *matched;
  } else if (snapshot.LastError.empty()) {
    snapshot.LastError = matched.error().message();
  }
  snapshot.LastSync = syncTime();
  setRuntime(snapshot);
  // A pass whose writes were undone changed nobody's state.
  if (matched) {
    Alerting.ClientsSeen(seen, [this](const std::string& id) {
      auto c = Store.ClientForDecision(id);
      return c && *c ? (*c)->Name : std::string();
    });
  }
  settleRuleStates();
}

service::FrpsRuntime Service::FrpsRuntime() const {
  std::shared_lock lock(mu);
  return runtime;
}

void Service::setRuntime(const service::FrpsRuntime& snapshot) {
  if (snapshot.LastError.empty()) metrics::SyncPass::Succeeded();
  {
    std::unique_lock lock(mu);
    runtime = snapshot;
  }
  Alerting.FrpsSeen(snapshot);
}

}  // namespace tollgard::service
