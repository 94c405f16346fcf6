#pragma once

// Stand-ins the fixtures put into the Server: the throttles' clock, moved by
// hand, and a record of every password check.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpapi/server.h"
#include "service/auth.h"

namespace tollgard::httpapi::testing {

// A steady clock that moves only when a test says so.
class ManualClock {
 public:
  FailureWindows::Clock::time_point Now() const {
    return start_ + std::chrono::milliseconds(elapsed_.load());
  }
  void Advance(std::chrono::milliseconds d) { elapsed_ += d.count(); }

  void Install(Server& api) {
    api.throttleClock = [this] { return Now(); };
  }

 private:
  const FailureWindows::Clock::time_point start_ = FailureWindows::Clock::now();
  std::atomic<std::int64_t> elapsed_{0};
};

// Checks passwords with bcrypt as the Server would, noting the hash of each check.
class PasswordCheckLog {
 public:
  void Install(Server& api) {
    api.checkPassword = [this](std::string_view hash, std::string_view password) {
      {
        std::lock_guard lock(mu_);
        hashes_.emplace_back(hash);
      }
      return service::CheckPassword(hash, password);
    };
  }

  // The hashes checked since the last call, in order.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(hashes_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> hashes_;
};

}  // namespace tollgard::httpapi::testing
