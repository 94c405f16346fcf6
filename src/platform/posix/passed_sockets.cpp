/*
 * Collects the sockets systemd passed, copies their names out of the C array, then checks each
 * one. The caller gets either all of them or an error with all of them closed.
 */
#include "platform/passed_sockets.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <systemd/sd-daemon.h>

namespace tollgard::platform {

util::Result<std::vector<PassedSocket>> TakePassedSockets() {
  char** names = nullptr;
  // 1: the variables go, whatever the answer.
  int count = ::sd_listen_fds_with_names(1, &names);
  // A negative count is a negated errno value.
  if (count < 0) return util::fail(fmt::format("读取 systemd 传入的套接字失败: {}", std::strerror(-count)));
  std::vector<PassedSocket> passed;
  for (int i = 0; i < count; ++i) {
    int fd = SD_LISTEN_FDS_START + i;
    // Descriptors are consecutive from 3, so index 1 is descriptor 4.
    passed.push_back({names && names[i] ? names[i] : "", fd});
  }
  if (names) {
    for (int i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
  }
  for (const PassedSocket& socket : passed) {
    int fd = static_cast<int>(socket.handle);
    // AF_UNSPEC accepts IPv4 and IPv6, and port 0 accepts any port.
    if (::sd_is_socket_inet(fd, AF_UNSPEC, SOCK_STREAM, 1, 0) <= 0) {
      for (const PassedSocket& other : passed) ::close(static_cast<int>(other.handle));
      return util::fail(
          fmt::format("systemd 传入的套接字 {}（描述符 {}）不是监听中的 TCP 套接字", socket.name, fd));
    }
  }
  return passed;
}

}  // namespace tollgard::platform
