#pragma once

// The enabled proxy rules as frps's decisions need them, held in memory: who
// holds which remote port and domain, what each rule limits, and which
// sources may reach it. Rebuilt from the store after each committed change of
// a client, a rule or a configuration version, so no decision reads SQLite.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
  std::optional<SourceList> Sources;   // none: anyone may connect
};

// The enabled rules at one moment. Immutable once built.
class RuleIndex {
 public:
  static RuleIndex Build(const std::vector<store::Proxy>& enabled);

  // The enabled rule of that frp name, or null.
  const RuleFacts* Find(std::string_view frpName) const;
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
  bool ChecksUsers() const { return checksUsers_; }

 private:
  // The rules that route `domain` (exactly, or by a wildcard above it).
  std::vector<const RuleFacts*> routing(const std::string& domain) const;

  std::unordered_map<std::string, RuleFacts> byName_;
  std::map<std::pair<std::string, std::int64_t>, std::int64_t> portHolders_;  // (type, port) → client row
  std::unordered_map<std::string, std::vector<const RuleFacts*>> byDomain_;
  std::unordered_map<std::string, std::vector<const RuleFacts*>> bySubdomain_;
  bool checksUsers_ = false;
};

// The current RuleIndex, rebuilt on the first use after a committed change
// by that caller alone: the calls made during the rebuild take the index of
// before the change. Thread-safe.
class RuleBook {
 public:
  explicit RuleBook(store::Store& st) : st_(st) {}

  // A failed read keeps the index built before (an empty one at first) and is logged.
  std::shared_ptr<const RuleIndex> Current() const;

 private:
  store::Store& st_;
  mutable std::mutex buildMu_;  // one rebuild at a time; the others wait for it
  mutable std::mutex mu_;       // guards the two below
  mutable std::shared_ptr<const RuleIndex> index_;
  mutable std::optional<store::AccessCache::Generation> builtFor_;
};

}  // namespace tollgard::service
