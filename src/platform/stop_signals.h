#pragma once

#include <stop_token>
#include <thread>

namespace tollgard::platform {

// Catches SIGINT and SIGTERM while alive and turns the first of them into a
// stop request on `source`. Later signals are swallowed until destruction, so
// a second Ctrl+C during shutdown does not kill the process. Create it before
// starting other threads: it blocks the two signals in the creating thread,
// which new threads inherit.
class StopSignals {
 public:
  explicit StopSignals(std::stop_source source);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::jthread waiter_;
};

}  // namespace tollgard::platform
