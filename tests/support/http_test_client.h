#pragma once

// A small blocking HTTP/1.1 client on plain sockets, so tests can send exact
// bytes, hold connections open and see when the server closes them.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tollgard::testing {

// The socket calls the client makes, on POSIX and on Winsock. A Windows
// socket handle fits in an int: Windows keeps handles within 32 bits.
namespace test_socket {
#ifdef _WIN32
inline int Open() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started ? static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0)) : -1;
}
inline void SetReadTimeout(int fd, int seconds) {
  DWORD ms = static_cast<DWORD>(seconds) * 1000;
  ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
               sizeof ms);
}
inline void Close(int fd) {
  ::closesocket(static_cast<SOCKET>(fd));
}
inline int Send(int fd, std::string_view bytes) {
  return ::send(static_cast<SOCKET>(fd), bytes.data(), static_cast<int>(bytes.size()), 0);
}
inline int Recv(int fd, char* buf, int size) {
  return ::recv(static_cast<SOCKET>(fd), buf, size, 0);
}
inline bool Interrupted() {
  return ::WSAGetLastError() == WSAEINTR;
}
inline int PollIn(int fd, int ms) {
  WSAPOLLFD pfd{static_cast<SOCKET>(fd), POLLIN, 0};
  return ::WSAPoll(&pfd, 1, ms);
}
#else
inline int Open() {
  return ::socket(AF_INET, SOCK_STREAM, 0);
}
inline void SetReadTimeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}
inline void Close(int fd) {
  ::close(fd);
}
inline ssize_t Send(int fd, std::string_view bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}
inline ssize_t Recv(int fd, char* buf, std::size_t size) {
  return ::recv(fd, buf, size, 0);
}
inline bool Interrupted() {
  return errno == EINTR;
}
inline int PollIn(int fd, int ms) {
  pollfd pfd{fd, POLLIN, 0};
  return ::poll(&pfd, 1, ms);
}
#endif
}  // namespace test_socket

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of header `name` (ASCII case ignored), or "".
  std::string Header(std::string_view name) const {
    const auto* field = Find(name);
    return field ? field->second : std::string();
  }
  bool HasHeader(std::string_view name) const { return Find(name) != nullptr; }

 private:
  const std::pair<std::string, std::string>* Find(std::string_view name) const {
    for (const auto& field : headers) {
      if (field.first.size() == name.size() &&
          std::equal(field.first.begin(), field.first.end(), name.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return &field;
      }
    }
    return nullptr;
  }
};

// One client connection to 127.0.0.1:port. Reads give up after 120 s so that a
// faulty server fails the test instead of hanging it.
class TestConnection {
 public:
  explicit TestConnection(std::uint16_t port) {
    fd_ = test_socket::Open();
    if (fd_ < 0) throw std::runtime_error("socket");
    test_socket::SetReadTimeout(fd_, 120);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      test_socket::Close(fd_);
      fd_ = -1;
      throw std::runtime_error("connect refused");
    }
  }
  ~TestConnection() {
    if (fd_ >= 0) test_socket::Close(fd_);
  }
  TestConnection(const TestConnection&) = delete;
  TestConnection& operator=(const TestConnection&) = delete;

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      auto n = test_socket::Send(fd_, bytes);
      if (n < 0 && test_socket::Interrupted()) continue;
      if (n <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Sends one request with Content-Length for a non-empty body.
  void SendRequest(std::string_view method, std::string_view target, std::string_view body = {},
                   const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    // "Host: test" unless the caller names the host itself.
    bool hostGiven = false;
    for (const auto& [k, v] : headers) hostGiven = hostGiven || k == "Host";
    if (!hostGiven) text += "Host: test\r\n";
    for (const auto& [k, v] : headers) text += k + ": " + v + "\r\n";
    if (!body.empty() || method == "POST" || method == "PUT") {
      text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    text += "\r\n";
    text += body;
    Send(text);
  }

  // The next response; nothing when the server closed the connection first.
  // For an answer to HEAD pass `head`: its Content-Length announces no body.
  std::optional<HttpReply> ReadReply(bool head = false) {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    HttpReply reply;
    std::string head_text = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t line_end = head_text.find("\r\n");
    std::string status_line = head_text.substr(0, line_end);
    reply.status = std::atoi(status_line.substr(9, 3).c_str());
    std::size_t pos = line_end == std::string::npos ? head_text.size() : line_end + 2;
    while (pos < head_text.size()) {
      std::size_t next = head_text.find("\r\n", pos);
      if (next == std::string::npos) next = head_text.size();
      std::string line = head_text.substr(pos, next - pos);
      std::size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      reply.headers.emplace_back(line.substr(0, colon), value);
      pos = next + 2;
    }
    std::size_t length = reply.HasHeader("Content-Length") ? std::stoul(reply.Header("Content-Length")) : 0;
    if (head) length = 0;
    while (buffer_.size() < length) {
      if (!Fill()) return std::nullopt;
    }
    reply.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return reply;
  }

  // True when the server has closed the connection (end of stream or reset),
  // with no further bytes sent.
  bool ClosedByServer() { return buffer_.empty() && !Fill() && buffer_.empty(); }

  // True when the server sent something (or closed) within `wait`.
  bool AnswersWithin(std::chrono::milliseconds wait) {
    if (!buffer_.empty()) return true;
    return test_socket::PollIn(fd_, static_cast<int>(wait.count())) > 0;
  }

  void Close() {
    test_socket::Close(fd_);
    fd_ = -1;
  }

 private:
  bool Fill() {
    char buf[65536];
    decltype(test_socket::Recv(fd_, buf, sizeof buf)) n;
    do {
      n = test_socket::Recv(fd_, buf, sizeof buf);  // a child's exit may interrupt the wait
    } while (n < 0 && test_socket::Interrupted());
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
};

// One request on a fresh connection.
inline HttpReply Fetch(std::uint16_t port, std::string_view method, std::string_view target,
                       std::string_view body = {},
                       const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  TestConnection conn(port);
  conn.SendRequest(method, target, body, headers);
  auto reply = conn.ReadReply(method == "HEAD");
  if (!reply) throw std::runtime_error("connection closed without an answer");
  return *reply;
}

}  // namespace tollgard::testing
