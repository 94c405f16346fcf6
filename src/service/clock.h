#pragma once

#include <chrono>
#include <functional>

namespace tollgard::service {

// Where the in-memory owners (admin sessions, agent tokens, sign-in throttles)
// read the time: a function, so that tests can move it by hand.
// Wall time, for expiries that browsers and agents see as Unix times.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
// Monotonic time, for throttle windows that setting the system clock must not end early.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

}  // namespace tollgard::service
