#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tollgard::testing {

// std::latch on a mutex and a condition variable. libstdc++ 12's std::latch
// waits on an atomic, and where there is no futex (mingw-w64, for the Windows
// build) that wait can miss its wake-up and hang the test.
class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down() {
    std::lock_guard lock(mu_);
    if (--count_ <= 0) reached_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    reached_.wait(lock, [&] { return count_ <= 0; });
  }
  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex mu_;
  std::condition_variable reached_;
  std::ptrdiff_t count_;
};

}  // namespace tollgard::testing
