#pragma once

#include <stop_token>
#include <thread>

namespace tollgard::platform {

// Catches SIGINT and SIGTERM while alive and turns the first of them into a
// stop request on `source`. Later signals are swallowed until destruction, so
// a second Ctrl+C during shutdown does not kill the process. Create it before
// starting other threads: it blocks the two signals in the creating thread,
// which new threads inherit.
//
// On Windows the console's control events take their place: Ctrl+C and
// Ctrl+Break are the interrupt; closing the console window, and log-off or
// system shutdown for a program outside the service manager, the termination
// request. After a close, log-off or shutdown the system ends the process once
// the handler returns, so the handler waits (up to 20 s, less than the system
// allows) until every StopSignals has gone, that is until the shutdown is done.
// Under the service manager log-off and shutdown are left to the service
// adapter: a user logging off must not stop a service.
class StopSignals {
 public:
  explicit StopSignals(std::stop_source source);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
#ifdef _WIN32
  std::stop_source source_;
#else
  std::jthread waiter_;
#endif
};

}  // namespace tollgard::platform
