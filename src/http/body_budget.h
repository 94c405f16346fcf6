#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace tollgard::http {

// What the request bodies held in memory at one time may take together, in the
// process: bodies being read and bodies whose handler still runs.
inline constexpr std::size_t kBodyBudgetBytes = 64 * 1024 * 1024;

// A ceiling on the bytes that request bodies hold, shared by every connection
// that draws on it, so that many bodies arriving at once cannot take the
// process's memory. A body that would pass it is refused (503 with
// Retry-After) rather than waited for: waiting would hold the connection and
// what it read so far. Thread-safe.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t capacity) : capacity_(capacity) {}

  // The process's budget of kBodyBudgetBytes; listeners draw on it unless
  // given their own.
  static const std::shared_ptr<BodyBudget>& Process();

  // Takes `bytes` when they fit under the ceiling; otherwise takes nothing
  // and answers false.
  bool Take(std::size_t bytes);
  void Give(std::size_t bytes);
  std::size_t Held() const { return held_.load(std::memory_order_relaxed); }
  std::size_t Capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  std::atomic<std::size_t> held_{0};
};

// One request body's share of a budget (none: unbounded); gives it back when
// released or destroyed. Used on one thread.
class BodyHold {
 public:
  explicit BodyHold(BodyBudget* budget = nullptr) : budget_(budget) {}
  ~BodyHold() { Release(); }
  BodyHold(const BodyHold&) = delete;
  BodyHold& operator=(const BodyHold&) = delete;

  // Holds `bytes` in all, taking what is missing; false (the share unchanged)
  // when the budget cannot give it.
  bool GrowTo(std::size_t bytes);
  void Release();

 private:
  BodyBudget* budget_;
  std::size_t held_ = 0;
};

}  // namespace tollgard::http
