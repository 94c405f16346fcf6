/*
 * Turns the enabled rules into lookup tables and answers from them whether a client may register a
 * proxy. RuleIndex::Build fills the tables once and the lookups only read them, so threads can
 * share an index without a lock. RuleBook publishes the newest index through an atomic pointer,
 * tagged with the store generation it was read at; a generation that no longer matches leads to a
 * rebuild, by the caller or by the book's own thread. buildMu_ lets one rebuild run at a time, and
 * a reader's shared pointer keeps its index alive after a newer one replaces it.
 */
#include "service/rule_book.h"

#include <fmt/format.h>

#include <algorithm>

#include "service/rules.h"
#include "util/log.h"
#include "util/text.h"

namespace tollgard::service {
namespace {

std::vector<std::string> lowered(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const std::string& item : items) out.push_back(util::ToLowerAscii(item));
  return out;
}

// Gives a proxy without locations the single location "", so that two such proxies compare as
// sharing a route.
std::vector<std::string> routedLocations(std::vector<std::string> locations) {
  if (locations.empty()) locations.emplace_back();
  return locations;
}

// Works on copies because it sorts them. Order and repeats do not count: {b, a, b} equals {a, b}.
bool sameSet(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  std::sort(b.begin(), b.end());
  b.erase(std::unique(b.begin(), b.end()), b.end());
  return a == b;
}

// Why `holders` (the rules that route one name) keep client row `clientRow`
// from a proxy of `type` routing `locations` there; `what` names the name in
// the refusal. A name that only other clients hold is theirs whole. Where an
// admin shared it between clients (each with rules on it), each keeps the
// routes of its own rules: for http the locations, for the others the type.
std::optional<std::string> refusalFor(const std::vector<const RuleFacts*>& holders, std::int64_t clientRow,
                                      std::string_view type, const std::vector<std::string>& locations,
                                      const std::string& what) {
  std::vector<const RuleFacts*> others;
  bool mine = false;
  for (const RuleFacts* rule : holders) {
    if (rule->ClientRow == clientRow) {
      mine = true;
    } else {
      others.push_back(rule);
    }
  }
  if (others.empty()) return std::nullopt;
  // Without a rule of its own on the name, the client is refused whatever type or locations it
  // asks for.
  if (!mine) return fmt::format("{} 已被其他客户端占用", what);
  for (const RuleFacts* other : others) {
    // Example: both clients have http rules on a.com and the other one routes /api. Asking for
    // /api is refused with that path, asking for /web is not, and an https proxy skips this rule
    // because the types differ.
    if (other->Type != type) continue;
    if (type != "http") return fmt::format("{} 已被其他客户端占用", what);
    for (const std::string& location : locations) {
      if (std::find(other->Locations.begin(), other->Locations.end(), location) == other->Locations.end()) {
        continue;
      }
      if (location.empty()) return fmt::format("{} 已被其他客户端占用", what);
      return fmt::format("{} 路径 {} 已被其他客户端占用", what, location);
    }
  }
  return std::nullopt;
}

}  // namespace

// byDomain_ and bySubdomain_ point into the nodes of byName_, which stay in place when the map
// grows or the index is moved. A copied index would still point into the one it was copied from.
RuleIndex RuleIndex::Build(const std::vector<store::Proxy>& enabled) {
  RuleIndex index;
  index.byName_.reserve(enabled.size());
  for (const store::Proxy& p : enabled) {
    RuleFacts facts;
    facts.ClientRow = p.ClientID;
    facts.Type = p.Type;
    facts.RemotePort = p.RemotePort;
    facts.Domains = lowered(SplitList(p.CustomDomains));
    facts.Subdomain = util::ToLowerAscii(p.Subdomain);
    facts.Locations = routedLocations(SplitList(p.Locations));
    facts.BandwidthLimit = p.BandwidthLimit;
    auto [at, added] = index.byName_.emplace(p.FrpName, std::move(facts));
    // The first rule of an frp name wins; a later one with the same name enters none of the
    // tables.
    if (!added) continue;
    if (!p.AllowedSources.empty()) {
      // Stored texts were checked when they were saved; one that no longer
      // parses admits nobody rather than everybody.
      auto sources = SourceList::Parse(p.AllowedSources);
      index.limited_.emplace(p.FrpName,
                             SourceLimit{p.ClientID, sources ? std::move(*sources) : SourceList()});
    }
    const RuleFacts* rule = &at->second;
    if (rule->Type == "tcp" || rule->Type == "udp") {
      // The type is part of the key, so tcp 6000 and udp 6000 can have different holders. For a
      // repeated pair the first holder stays.
      index.portHolders_.emplace(std::make_pair(rule->Type, rule->RemotePort), rule->ClientRow);
    }
    if (rule->Type == "http" || rule->Type == "https") {
      for (const std::string& domain : rule->Domains) index.byDomain_[domain].push_back(rule);
      if (!rule->Subdomain.empty()) index.bySubdomain_[rule->Subdomain].push_back(rule);
    }
  }
  return index;
}

const RuleFacts* RuleIndex::Find(std::string_view frpName) const {
  auto found = byName_.find(frpName);
  return found == byName_.end() ? nullptr : &found->second;
}

const SourceLimit* RuleIndex::SourcesOf(std::string_view frpName) const {
  auto found = limited_.find(frpName);
  return found == limited_.end() ? nullptr : &found->second;
}

std::vector<const RuleFacts*> RuleIndex::routing(const std::string& domain) const {
  std::vector<const RuleFacts*> out;
  auto add = [&](const std::string& name) {
    if (auto found = byDomain_.find(name); found != byDomain_.end()) {
      out.insert(out.end(), found->second.begin(), found->second.end());
    }
  };
  add(domain);
  // A wildcard rule routes every name below it that no exact rule takes.
  std::string_view rest = domain;
  // Without this, *.b.com would be looked up twice. It goes on as b.com and adds *.com, while
  // a.b.com adds *.b.com and then *.com.
  if (rest.starts_with("*.")) rest.remove_prefix(2);
  for (std::size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
    rest.remove_prefix(dot + 1);
    add("*." + std::string(rest));
  }
  return out;
}

std::optional<std::string> RuleIndex::HeldByOthers(std::int64_t clientRow, const FrpcNewProxy& proxy,
                                                   std::string_view type) const {
  if (type == "tcp" || type == "udp") {
    auto holder = portHolders_.find(std::make_pair(std::string(type), proxy.RemotePort));
    if (holder != portHolders_.end() && holder->second != clientRow) {
      return fmt::format("远端端口 {} 已被其他客户端占用", proxy.RemotePort);
    }
    return std::nullopt;
  }
  // Locations keep their case; the domains and the subdomain are lowered to match the keys of the
  // index.
  const std::vector<std::string> locations = routedLocations(proxy.Locations);
  for (const std::string& domain : lowered(proxy.CustomDomains)) {
    if (auto refusal = refusalFor(routing(domain), clientRow, type, locations, "自定义域名 " + domain)) {
      return refusal;
    }
  }
  if (!proxy.Subdomain.empty()) {
    const std::string subdomain = util::ToLowerAscii(proxy.Subdomain);
    if (auto found = bySubdomain_.find(subdomain); found != bySubdomain_.end()) {
      return refusalFor(found->second, clientRow, type, locations, "子域名 " + subdomain);
    }
  }
  return std::nullopt;
}

bool RuleIndex::Describes(std::int64_t clientRow, const FrpcNewProxy& proxy, std::string_view type) const {
  const RuleFacts* rule = Find(proxy.ProxyName);
  if (rule == nullptr || rule->ClientRow != clientRow || rule->Type != type) return false;
  if (type == "tcp" || type == "udp") return rule->RemotePort == proxy.RemotePort;
  if (type == "http" || type == "https") {
    if (!sameSet(rule->Domains, lowered(proxy.CustomDomains))) return false;
    if (rule->Subdomain != util::ToLowerAscii(proxy.Subdomain)) return false;
    // For https a difference in locations does not count.
    return type == "https" || sameSet(rule->Locations, routedLocations(proxy.Locations));
  }
  return true;
}

RuleBook::RuleBook(store::Store& st)
    : st_(st), rebuilder_([this](std::stop_token stop) { rebuildBehind(stop); }) {}

// The stop request wakes the thread from its wait; a build already under way is finished before
// join returns.
RuleBook::~RuleBook() {
  rebuilder_.request_stop();
  if (rebuilder_.joinable()) rebuilder_.join();
}

std::shared_ptr<const RuleBook::Built> RuleBook::buildHeld() const {
  // The generation is taken before the read: a change committed meanwhile
  // makes the next use build again.
  const std::uint64_t generation = st_.RulesGeneration();
  std::shared_ptr<const Built> kept = built_.load(std::memory_order_acquire);
  // Another caller may have finished this build while the present one waited for buildMu_.
  if (kept && kept->For == generation) return kept;
  const auto started = std::chrono::steady_clock::now();
  auto rules = st_.ListEnabledProxies();
  // After a failed read the old index stays with its old generation, so the next use tries again.
  // The empty index has no generation and therefore matches none.
  if (!rules) {
    util::log::Warn("读取代理规则失败", {{"err", rules.error().message()}});
    if (!kept) {
      kept = std::make_shared<const Built>();
      built_.store(kept, std::memory_order_release);
    }
    return kept;
  }
  RuleIndex index = RuleIndex::Build(*rules);
  kept = std::make_shared<const Built>(
      Built{std::move(index), generation, std::chrono::steady_clock::now() - started});
  built_.store(kept, std::memory_order_release);
  return kept;
}

std::shared_ptr<const RuleIndex> RuleBook::Current() const {
  auto indexOf = [](const std::shared_ptr<const Built>& built) {
    return std::shared_ptr<const RuleIndex>(built, &built->Index);
  };
  std::shared_ptr<const Built> kept = built_.load(std::memory_order_acquire);
  if (kept && kept->For == st_.RulesGeneration()) return indexOf(kept);
  // Took is the time of the last successful build. At 5 ms, above the 2 ms limit, the thread is
  // woken and the old index returned; at 1 ms the caller goes on to build.
  if (kept && kept->Took > kBuildOnTheSpot) {
    {
      std::lock_guard lock(wantedMu_);
      rebuildWanted_ = true;
    }
    wanted_.notify_one();
    return indexOf(kept);
  }
  // One caller rebuilds; the others decide on the index before the change
  // meanwhile instead of waiting for the read (the first ever call waits).
  std::unique_lock building(buildMu_, std::try_to_lock);
  if (!building.owns_lock()) {
    if (kept) return indexOf(kept);
    building.lock();
  }
  return indexOf(buildHeld());
}

std::shared_ptr<const RuleIndex> RuleBook::Fresh() const {
  std::lock_guard building(buildMu_);
  std::shared_ptr<const Built> built = buildHeld();
  return std::shared_ptr<const RuleIndex>(built, &built->Index);
}

void RuleBook::rebuildBehind(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(wantedMu_);
      wanted_.wait(lock, stop, [&] { return rebuildWanted_; });
      if (stop.stop_requested()) return;
      // Cleared before the build, so that a request made during it brings another round. If the
      // generation has not moved by then, buildHeld returns at once.
      rebuildWanted_ = false;
    }
    std::lock_guard building(buildMu_);
    (void)buildHeld();
  }
}

}  // namespace tollgard::service
