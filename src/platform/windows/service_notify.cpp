#include "platform/service_notify.h"

namespace tollgard::platform {

// systemd's notify protocol has no counterpart under the Windows service
// manager, which learns the service's state from the service adapter: the
// notifier is always inactive.

const ServiceNotifier& ServiceNotifier::FromEnvironment() {
  static const ServiceNotifier notifier("");
  return notifier;
}

ServiceNotifier::ServiceNotifier(std::string) {}

bool ServiceNotifier::Send(std::string_view) const {
  return false;
}

std::optional<std::chrono::microseconds> WatchdogPingInterval() {
  return std::nullopt;
}

bool IsServiceManagerVariable(std::string_view entry) {
  for (std::string_view name : {"NOTIFY_SOCKET=", "WATCHDOG_USEC=", "WATCHDOG_PID="}) {
    if (entry.starts_with(name)) return true;
  }
  return false;
}

}  // namespace tollgard::platform
