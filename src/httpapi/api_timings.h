#pragma once

#include <chrono>

namespace tollgard::httpapi {

// The windows and pauses of admin authentication and the agent long-poll. The
// defaults are the production values; tests shorten them.
struct ApiTimings {
  // A login-throttle window: it starts at a key's first failure.
  std::chrono::milliseconds loginWindow{std::chrono::minutes(5)};
  // How long an agent's configuration request waits for a newer version.
  std::chrono::milliseconds configDeadline{std::chrono::seconds(15)};
  // How often a waiting configuration request reads its client again.
  std::chrono::milliseconds configRecheck{std::chrono::seconds(2)};
};

}  // namespace tollgard::httpapi
