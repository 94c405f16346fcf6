#pragma once

#include <string>
#include <thread>

#include "http/io_threads.h"

namespace tollgard::app {

// What the service manager hears of a serving process (systemd's notify
// protocol, when it started us with a socket for it): READY=1 once both
// listeners accept, STATUS= lines, STOPPING=1 at shutdown, and WATCHDOG=1 at
// half the watchdog period for as long as the I/O threads run what is posted
// to them, so a stuck loop gets the process restarted. Without a notify
// socket it does nothing.
class ServiceStatus {
 public:
  // Starts the watchdog pings when the manager asked for them. `io` must
  // outlive this object.
  // The pings end when the object goes away.
  explicit ServiceStatus(http::IoThreads& io);
  ServiceStatus(const ServiceStatus&) = delete;
  ServiceStatus& operator=(const ServiceStatus&) = delete;

  // READY=1 with `status` as the STATUS= line.
  void Ready(const std::string& status);
  // STOPPING=1 with a STATUS= line saying so.
  void Stopping();

 private:
  std::jthread watchdog_;
};

}  // namespace tollgard::app
