/*
 * Speaks the service manager's notification protocol: state strings go out as single datagrams to
 * the socket named in the environment, and the watchdog period is read from there too. A notifier
 * without a usable socket name stays inactive, and its Send just returns false.
 */
#include "platform/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tollgard::platform {
namespace {

const char* envOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

const ServiceNotifier& ServiceNotifier::FromEnvironment() {
  // The environment is read once, on the first call; later changes to NOTIFY_SOCKET have no
  // effect.
  static const ServiceNotifier notifier(envOrEmpty("NOTIFY_SOCKET"));
  return notifier;
}

ServiceNotifier::ServiceNotifier(std::string socket_name) : socket_name_(std::move(socket_name)) {
  // Only a path or an abstract name fits the protocol (vsock addresses are not used here).
  if (socket_name_.empty()) return;
  // The name must be shorter than sun_path, which leaves room for the terminating zero of a path.
  if (socket_name_.size() >= sizeof(sockaddr_un::sun_path) ||
      (socket_name_.front() != '/' && socket_name_.front() != '@')) {
    socket_name_.clear();
  }
}

bool ServiceNotifier::Send(std::string_view state) const {
  if (!Active()) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_name_.data(), socket_name_.size());
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';  // an abstract name
  // A path counts its terminating zero, an abstract name must not, because every byte counted
  // belongs to that name. "/run/n" adds 7 bytes to the offset, "@abc" adds 4.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_name_.size() +
                                          (socket_name_.front() == '/' ? 1 : 0));
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent =
      ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
  ::close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

std::optional<std::chrono::microseconds> WatchdogPingInterval() {
  std::string_view usec = envOrEmpty("WATCHDOG_USEC");
  std::string_view pid = envOrEmpty("WATCHDOG_PID");
  long long value = 0;
  auto [end, ec] = std::from_chars(usec.data(), usec.data() + usec.size(), value);
  // The whole text must be one positive number; "30s" is refused because parsing stops before the
  // end.
  if (usec.empty() || ec != std::errc() || end != usec.data() + usec.size() || value <= 0)
    return std::nullopt;
  // A WATCHDOG_PID naming another process means the watchdog is not meant for this one.
  if (!pid.empty() && pid != std::to_string(::getpid())) return std::nullopt;
  // Half the period leaves room for a late ping: 30000000 gives one every 15 seconds.
  return std::chrono::microseconds(value / 2);
}

bool IsServiceManagerVariable(std::string_view entry) {
  // The "=" makes the whole variable name match, not just its beginning.
  for (std::string_view name : {"NOTIFY_SOCKET=", "WATCHDOG_USEC=", "WATCHDOG_PID="}) {
    if (entry.starts_with(name)) return true;
  }
  return false;
}

}  // namespace tollgard::platform
