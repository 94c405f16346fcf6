#pragma once

#include <chrono>

namespace tollgard::api {

// The pauses of the agent long-poll. The defaults are the production values;
// tests shorten them.
struct ApiTimings {
  // How long an agent's configuration request waits for a newer version.
  std::chrono::milliseconds configDeadline{std::chrono::seconds(15)};
  // How often a waiting configuration request reads its client again.
  std::chrono::milliseconds configRecheck{std::chrono::seconds(2)};
};

}  // namespace tollgard::api
