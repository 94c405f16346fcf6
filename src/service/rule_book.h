#pragma once

// The enabled proxy rules as frps's decisions need them, held in memory: who
// holds which remote port and domain, what each rule limits, and which
// sources may reach it. Rebuilt from the store after each committed change of
// a client or a rule, so no decision reads SQLite.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "service/source_list.h"
#include "store/store.h"

namespace tollgard::service {

// A proxy as frpc asks frps to register it.
struct FrpcUser {
  std::string User;                          // frp's user: the client_id
  std::map<std::string, std::string> Metas;  // the frpc's metadatas
  std::string RunID;
};

struct FrpcNewProxy {
  FrpcUser User;
  std::string ProxyName;
  std::string ProxyType;
  std::int64_t RemotePort = 0;
  std::vector<std::string> CustomDomains;
  std::string Subdomain;
  std::vector<std::string> Locations;
  bool UseEncryption = false;
  bool UseCompression = false;
};

// One enabled rule as the decisions see it.
struct RuleFacts {
  std::int64_t ClientRow = 0;
  std::string Type;
  std::int64_t RemotePort = 0;
  std::vector<std::string> Domains;    // lower case
  std::string Subdomain;               // lower case
  std::vector<std::string> Locations;  // as routed: none given is ""
  std::string BandwidthLimit;          // the rule's own; empty: the client's
};

// An enabled rule that limits who may connect to it.
struct SourceLimit {
  std::int64_t ClientRow = 0;
  SourceList Sources;
};

// The enabled rules at one moment. Immutable once built.
class RuleIndex {
 public:
  static RuleIndex Build(const std::vector<store::Proxy>& enabled);

  // The enabled rule of that frp name, or null.
  const RuleFacts* Find(std::string_view frpName) const;
  // The sources the enabled rule of that frp name admits; null when there is
  // no such rule or it admits anyone. A table of its own, as small as the
  // rules that limit their sources: each user connection looks here.
  const SourceLimit* SourcesOf(std::string_view frpName) const;
  // Why client row `clientRow` may not register `proxy`: its remote port
  // (tcp, udp), one of its custom domains or its subdomain belongs to an
  // enabled rule of another client. None when nothing of it does.
  std::optional<std::string> HeldByOthers(std::int64_t clientRow, const FrpcNewProxy& proxy,
                                          std::string_view type) const;
  // Whether an enabled rule of client row `clientRow` describes `proxy`: the
  // same frp name and type, and the same remote port (tcp, udp) or the same
  // domains, subdomain and locations (http, https).
  bool Describes(std::int64_t clientRow, const FrpcNewProxy& proxy, std::string_view type) const;
  // Whether some enabled rule limits its sources: frps must then ask about
  // user connections.
  bool ChecksUsers() const { return !limited_.empty(); }
  // Calls fn(frpName, facts) for every enabled rule, in no particular order.
  template <typename Fn>
  void ForEach(Fn&& fn) const {
    for (const auto& [name, facts] : byName_) fn(name, facts);
  }

 private:
  // The rules that route `domain` (exactly, or by a wildcard above it).
  std::vector<const RuleFacts*> routing(const std::string& domain) const;

  // Looked up by the frp name frps sends, without a copy of it.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_map<std::string, RuleFacts, NameHash, std::equal_to<>> byName_;
  std::unordered_map<std::string, SourceLimit, NameHash, std::equal_to<>> limited_;
  std::map<std::pair<std::string, std::int64_t>, std::int64_t> portHolders_;  // (type, port) → client row
  std::unordered_map<std::string, std::vector<const RuleFacts*>> byDomain_;
  std::unordered_map<std::string, std::vector<const RuleFacts*>> bySubdomain_;
};

// The current RuleIndex, rebuilt after a committed change of a client or a
// rule. A rebuild as quick as kBuildOnTheSpot was last time is made by the
// first use after the change, which then sees the change; a longer one (tens
// of thousands of rules) by a thread of the book's own, so that frps's
// decisions never wait for it. Either way the calls made during the rebuild
// take the index of before the change. Thread-safe.
class RuleBook {
 public:
  explicit RuleBook(store::Store& st);
  ~RuleBook();
  RuleBook(const RuleBook&) = delete;
  RuleBook& operator=(const RuleBook&) = delete;

  // For decisions: waits only for the first build. A failed read keeps the
  // index built before (an empty one at first) and is logged.
  std::shared_ptr<const RuleIndex> Current() const;
  // The index of every change committed before the call, built here when
  // the current one is older: for what must not use an old one (frps's
  // file), never for decisions.
  std::shared_ptr<const RuleIndex> Fresh() const;

 private:
  static constexpr std::chrono::milliseconds kBuildOnTheSpot{2};

  // An index, the generation of the store it was read in, and how long the
  // read and the build took.
  struct Built {
    RuleIndex Index;
    std::optional<std::uint64_t> For;
    std::chrono::steady_clock::duration Took{};
  };

  // The index for the store's generation now, built when `kept` is older;
  // the caller holds buildMu_.
  std::shared_ptr<const Built> buildHeld() const;
  // The rebuilds of long builds, one after another, until stopped.
  void rebuildBehind(std::stop_token stop);

  store::Store& st_;
  mutable std::mutex buildMu_;  // one rebuild at a time
  mutable std::atomic<std::shared_ptr<const Built>> built_;
  mutable std::mutex wantedMu_;
  mutable std::condition_variable_any wanted_;
  mutable bool rebuildWanted_ = false;
  std::jthread rebuilder_;  // last: stopped and joined first
};

}  // namespace tollgard::service
