#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "store/records.h"

namespace tollgard::store {

// What an agent's requests check on every pass: whether its client may still
// ask, and the version of the configuration it should run.
struct ClientStanding {
  std::string ClientID;
  bool Enabled = false;
  std::int64_t ConfigVersion = 0;
};

// What the access decisions read on every frpc login and new proxy (a client's
// row and its count of enabled rules) and on every pass of an agent's
// long-poll (its client's standing), kept in memory until the next committed
// change of a client, a rule or a configuration version empties it. A read
// that began before such a change cannot put what it found back afterwards:
// each entry carries the generation its read began in, and only the current
// generation's entries are taken in. Thread-safe.
class AccessCache {
 public:
  using Generation = std::uint64_t;

  // The generation a read about to begin belongs to.
  Generation Current() const;

  std::optional<std::shared_ptr<const Client>> FindClient(const std::string& client_id) const;
  void KeepClient(Generation read, const std::shared_ptr<const Client>& client);

  std::optional<std::int64_t> FindEnabledCount(std::int64_t client_id) const;
  void KeepEnabledCount(Generation read, std::int64_t client_id, std::int64_t count);

  std::optional<ClientStanding> FindStanding(std::int64_t client_id) const;
  void KeepStanding(Generation read, std::int64_t client_id, const ClientStanding& standing);

  // A change of clients, rules or versions is committed: everything kept is forgotten.
  void Clear();

 private:
  // Bounds what each map keeps (about 10 MB of client rows); past it that
  // map starts over.
  static constexpr std::size_t kMostKept = 20000;

  template <class Map>
  std::optional<typename Map::mapped_type> find(const Map& map, const typename Map::key_type& key) const;
  template <class Map>
  void keep(Generation read, Map& map, const typename Map::key_type& key,
            const typename Map::mapped_type& value);

  mutable std::mutex mu_;
  Generation generation_ = 0;
  std::unordered_map<std::string, std::shared_ptr<const Client>> clients_;
  std::unordered_map<std::int64_t, std::int64_t> enabledCounts_;
  std::unordered_map<std::int64_t, ClientStanding> standings_;
};

}  // namespace tollgard::store
