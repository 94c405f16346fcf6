#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/child_process.h"

namespace tollgard::testing {

// Asks Exited until the child has ended (bounded, for a broken build).
inline std::optional<std::string> AwaitEnd(platform::ChildProcess& child) {
  using namespace std::chrono_literals;
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  while (!child.Exited() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(10ms);
  return child.Exited();
}

}  // namespace tollgard::testing
