#pragma once

// Stand-ins the fixtures put into the Server: a clock moved by hand, and a
// record of every password check.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/server.h"
#include "service/auth.h"
#include "support/http_test_client.h"
#include "support/manual_clock.h"
#include "support/run_handler.h"

namespace tollgard::api::testing {

using tollgard::testing::Fetch;
using tollgard::testing::HttpReply;
using tollgard::testing::MakeRequest;
using tollgard::testing::RunHandler;
using tollgard::testing::TestConnection;

// Puts `clock` behind the Server's sessions, agent tokens and throttle. Its
// wall reading also runs on with the system's, moved forward by every
// Advance: a cookie's Max-Age and an answer's expires_at then read as a real
// clock makes them.
inline void InstallClock(Server& api, const tollgard::testing::ManualClock& clock) {
  api.steadyClock = [&clock] { return clock.Steady(); };
  api.wallClock = [&clock] { return std::chrono::system_clock::now() + clock.Elapsed(); };
}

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

}  // namespace tollgard::api::testing
