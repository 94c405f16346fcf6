#pragma once

#include <chrono>

namespace tollgard::api {

// The wait of the agent long-poll. The defaults are the production values;
// tests shorten them.
struct ApiTimings {
  // How long an agent's configuration request waits for a newer version.
  std::chrono::milliseconds configDeadline{std::chrono::seconds(15)};
  // Deadlines end on a whole multiple of this step of the steady clock, no
  // sooner than configDeadline after the request: the deadlines of thousands
  // of agents fall together, and their answers go out a step's worth per
  // wake-up instead of each on its own.
  std::chrono::milliseconds configDeadlineStep{std::chrono::seconds(1)};
};

}  // namespace tollgard::api
