#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "util/error.h"

namespace tollgard::store {

// The outcome of a write queued for the next batch (Store::Queue): settled
// once the batch's commit is done, so a caller that waits for it never
// acknowledges what a crash could still lose. Thread-safe.
class Written {
 public:
  // Blocks the calling thread until settled.
  util::Result<void> Wait() {
    std::unique_lock lock(mu_);
    settled_cv_.wait(lock, [&] { return outcome_.has_value(); });
    return *outcome_;
  }
  // Runs `then` with the outcome once settled: at once on this thread when it
  // already is, otherwise on the thread that settles it. `then` must be quick.
  void Then(std::function<void(const util::Result<void>&)> then) {
    std::unique_lock lock(mu_);
    if (!outcome_) {
      waiting_.push_back(std::move(then));
      return;
    }
    util::Result<void> outcome = *outcome_;
    lock.unlock();
    then(outcome);
  }
  // The writer's side: the write's own outcome, or its batch's failure.
  void Settle(util::Result<void> outcome) {
    std::vector<std::function<void(const util::Result<void>&)>> waiting;
    {
      std::lock_guard lock(mu_);
      outcome_ = std::move(outcome);
      waiting.swap(waiting_);
    }
    settled_cv_.notify_all();
    for (auto& then : waiting) then(*outcome_);
  }

 private:
  std::mutex mu_;
  std::condition_variable settled_cv_;
  std::optional<util::Result<void>> outcome_;
  std::vector<std::function<void(const util::Result<void>&)>> waiting_;
};

}  // namespace tollgard::store
