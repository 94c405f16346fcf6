#pragma once

// Listening sockets handed over by the service manager: systemd's socket
// activation keeps the sockets open across restarts of the service, so calls
// wait in their backlog instead of being refused. Windows has no such
// hand-over: there no sockets are ever passed.

#include <cstdint>
#include <string>
#include <vector>

#include "util/error.h"

namespace tollgard::platform {

// One socket as the service manager passed it: its name (the socket unit's
// FileDescriptorName=) and its native handle, which the taker now owns.
struct PassedSocket {
  std::string name;
  std::intptr_t handle = -1;
};

// Takes the sockets passed to this process ($LISTEN_FDS, $LISTEN_FDNAMES and
// $LISTEN_PID naming this process; the sockets from descriptor 3 on) and
// removes those variables, so that the programs it starts see none. Call once,
// before any thread starts. Empty when none were passed (started without the
// socket units, by hand, on Windows). Each is checked to be a listening TCP
// socket: "systemd 传入的套接字 plugin（描述符 4）不是监听中的 TCP 套接字".
util::Result<std::vector<PassedSocket>> TakePassedSockets();

}  // namespace tollgard::platform
