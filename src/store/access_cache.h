#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "store/records.h"

namespace tollgard::store {

// What frps's decisions read on every login and new proxy (a client's row and
// its count of enabled rules), kept in memory until the next committed change
// of a client or a rule empties it. A read that began before such a change
// cannot put what it found back afterwards: each entry carries the generation
// its read began in, and only the current generation's entries are taken in.
// Thread-safe.
class AccessCache {
 public:
  using Generation = std::uint64_t;

  // The generation a read about to begin belongs to.
  Generation Current() const;

  std::shared_ptr<const Client> FindClient(const std::string& client_id) const;
  void KeepClient(Generation read, std::shared_ptr<const Client> client);

  bool FindEnabledCount(std::int64_t client_id, std::int64_t& count) const;
  void KeepEnabledCount(Generation read, std::int64_t client_id, std::int64_t count);

  // A change of clients or rules is committed: everything kept is forgotten.
  void Clear();

 private:
  // Bounds what is kept (about 10 MB of rows); past it the cache starts over.
  static constexpr std::size_t kMostKept = 20000;

  mutable std::mutex mu_;
  Generation generation_ = 0;
  std::unordered_map<std::string, std::shared_ptr<const Client>> clients_;
  std::unordered_map<std::int64_t, std::int64_t> enabledCounts_;
};

}  // namespace tollgard::store
