#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

namespace tollgard::service {

// Who waits for a client's config_version to rise: a waiting agent request
// registers a wake, and a committed raise calls the wakes of that client (or
// of every client) at once instead of leaving them to a timer. Thread-safe;
// wakes run on the raising thread, outside the lock, and must be quick.
class VersionWatch {
 public:
  using Wake = std::function<void()>;

  // Calls `wake` at the next raise of client row `id` (or of every client).
  // The ticket unregisters it; a wake runs at most once.
  std::uint64_t Watch(std::int64_t id, Wake wake);
  void Unwatch(std::uint64_t ticket);
  // The config_version of client row `id` rose; 0: of every client.
  void Raised(std::int64_t id);

  // Counts every raise: a waiter that reads this before it reads a version,
  // and again after it registers, knows whether a raise fell in between.
  std::uint64_t Generation() const;

  // Wakes registered now.
  std::size_t Waiting() const;

 private:
  mutable std::mutex mu_;
  std::uint64_t next_ = 1;
  std::uint64_t generation_ = 0;
  std::unordered_map<std::int64_t, std::map<std::uint64_t, Wake>> byClient_;
  std::unordered_map<std::uint64_t, std::int64_t> clientOf_;
};

}  // namespace tollgard::service
