#pragma once

// systemd's notify protocol, spoken without libsystemd: one datagram of
// "NAME=value" lines to the AF_UNIX socket named by $NOTIFY_SOCKET. Windows
// has no such protocol: there the notifier is always inactive and the service
// adapter reports the service's state.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tollgard::platform {

// The service manager's notification socket; inactive when the process was
// not started with one. Safe from any thread.
class ServiceNotifier {
 public:
  // The socket named by $NOTIFY_SOCKET, read once at the first call: a path,
  // or an abstract name written with a leading '@'.
  static const ServiceNotifier& FromEnvironment();

  // `socket_name` as $NOTIFY_SOCKET would give it; empty: inactive.
  explicit ServiceNotifier(std::string socket_name);

  bool Active() const { return !socket_name_.empty(); }

  // Sends `state` ("READY=1", "STATUS=...", several joined by '\n') as one
  // datagram. Returns whether it was sent; inactive or failed sends are
  // dropped: the service manager is an observer, not a dependency.
  bool Send(std::string_view state) const;

 private:
  std::string socket_name_;
};

// How often to send "WATCHDOG=1": half of $WATCHDOG_USEC, when it is set and
// $WATCHDOG_PID is unset or names this process; otherwise none.
std::optional<std::chrono::microseconds> WatchdogPingInterval();

// The variables of the notify protocol, which belong to this process alone: a
// program it starts must not report in its name (systemd refuses such
// messages under NotifyAccess=main).
bool IsServiceManagerVariable(std::string_view name_equals_value);

}  // namespace tollgard::platform
