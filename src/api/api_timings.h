#pragma once

#include <chrono>

namespace tollgard::api {

// The wait of the agent long-poll. The defaults are the production values;
// tests shorten them.
struct ApiTimings {
  // How long an agent's configuration request waits for a newer version.
  std::chrono::milliseconds configDeadline{std::chrono::seconds(15)};
};

}  // namespace tollgard::api
