#pragma once

// frps's HTTP client as it calls its server plugin: Go's http.Client with its
// default transport keeps the connection alive between calls and sends again
// only a request it never wrote: a connection it finds closed before writing
// is replaced; once a POST is written, the connection closing before a whole
// answer fails the call (frps then fails the Login, or drops the frpc session
// at a failed Ping). A refused connection fails the call too. Linux only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fixtures/plugin_calls.h"

namespace tollgard::testing {

class FrpsPluginClient {
 public:
  struct Outcome {
    bool answered = false;
    int status = 0;
    std::string body;
    std::string connection;  // the answer's Connection field
    std::string failure;     // why a call got no answer
    bool reused = false;     // sent on a kept-alive connection
  };

  explicit FrpsPluginClient(std::uint16_t port) : plugin_{.port = port} {}
  ~FrpsPluginClient() { Drop(); }
  FrpsPluginClient(const FrpsPluginClient&) = delete;
  FrpsPluginClient& operator=(const FrpsPluginClient&) = delete;

  Outcome Call(std::string_view op, std::string_view body) {
    Outcome outcome;
    const std::string request = PluginRequestText(plugin_, op, body);
    // Go's read loop sees a peer's close of an idle connection and drops it
    // from the pool; the check right before writing stands for it.
    if (fd_ >= 0 && ClosedWhileIdle()) Drop();
    outcome.reused = fd_ >= 0;
    if (fd_ < 0 && !Connect(outcome)) return outcome;
    std::size_t written = 0;
    while (written < request.size()) {
      ssize_t n = ::send(fd_, request.data() + written, request.size() - written, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        outcome.failure = std::string("write: ") + std::strerror(errno);
        Drop();
        // Nothing written: Go sends it again on a new connection.
        if (written == 0 && outcome.reused) return Call(op, body);
        return outcome;
      }
      written += static_cast<std::size_t>(n);
    }
    if (!ReadAnswer(outcome)) {
      Drop();
      return outcome;
    }
    outcome.answered = true;
    if (strcasecmp(outcome.connection.c_str(), "close") == 0) Drop();
    return outcome;
  }

 private:
  bool Connect(Outcome& outcome) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{60, 0};  // a hung server fails the call rather than the test run
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(plugin_.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      outcome.failure = std::string("connect: ") + std::strerror(errno);
      Drop();
      return false;
    }
    return true;
  }

  // The server closed (or reset) the idle connection, or sent something
  // unasked: either way it cannot carry the next call.
  bool ClosedWhileIdle() {
    pollfd pfd{fd_, POLLIN | POLLRDHUP, 0};
    return ::poll(&pfd, 1, 0) != 0;
  }

  bool ReadAnswer(Outcome& outcome) {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(outcome)) return false;
    }
    std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    outcome.status = head.size() >= 12 ? std::atoi(head.substr(9, 3).c_str()) : 0;
    std::size_t length = 0;
    for (std::size_t pos = head.find("\r\n"); pos != std::string::npos;) {
      std::size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      pos = next;
      std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon), value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (strcasecmp(name.c_str(), "Content-Length") == 0) length = std::strtoul(value.c_str(), nullptr, 10);
      if (strcasecmp(name.c_str(), "Connection") == 0) outcome.connection = value;
    }
    while (buffer_.size() < length) {
      if (!Fill(outcome)) return false;
    }
    outcome.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return true;
  }

  bool Fill(Outcome& outcome) {
    char buf[16384];
    ssize_t n;
    do {
      n = ::recv(fd_, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      buffer_.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    outcome.failure = n == 0 ? "connection closed after the request was written, before its answer"
                             : std::string("read after the request was written: ") + std::strerror(errno);
    return false;
  }

  void Drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }

  PluginEndpoint plugin_;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace tollgard::testing
