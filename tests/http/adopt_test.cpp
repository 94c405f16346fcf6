// A server on a socket someone else made listen (systemd's socket
// activation): it serves there, and a socket held elsewhere outlives it, so
// the next server answers what arrived in between.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "http/http_server_fixture.h"
#include "http/listen_address.h"

namespace tollgard::http {
namespace {

// A TCP socket on 127.0.0.1 and a free port; listening unless told not to.
int LoopbackSocket(bool listening, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  if (listening) EXPECT_EQ(::listen(fd, SOMAXCONN), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  port = ntohs(addr.sin_port);
  return fd;
}

TEST(AdoptedSocket, ServesThereAndTheHeldSocketKeepsCallsForTheNextServer) {
  IoThreads io(2);
  int port = 0;
  const int held = LoopbackSocket(true, port);  // what systemd keeps
  auto first = std::make_unique<HttpServer>(io, Echo(), ConnectionLimits{});
  auto at = first->Adopt(::dup(held));
  ASSERT_TRUE(at) << at.error().message();
  EXPECT_EQ(*at, "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(first->Port(), port);
  first->Start();
  EXPECT_EQ(Fetch(static_cast<std::uint16_t>(port), "GET", "/one").status, 200);
  ASSERT_TRUE(first->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  first.reset();

  // No server now: the connection waits in the backlog, not refused.
  TestConnection waiting(static_cast<std::uint16_t>(port));
  waiting.SendRequest("GET", "/two");
  HttpServer second(io, Echo(), ConnectionLimits{});
  ASSERT_TRUE(second.Adopt(::dup(held)));
  second.Start();
  auto reply = waiting.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  second.Close();
  io.Stop();
  ::close(held);
}

TEST(AdoptedSocket, RefusesWhatIsNoListeningSocket) {
  IoThreads io(1);
  int port = 0;
  const int bound = LoopbackSocket(false, port);
  HttpServer server(io, Echo(), ConnectionLimits{});
  auto refused = server.Adopt(bound);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "adopt socket " + std::to_string(bound) + ": not a listening socket");
  // Still the caller's: open.
  EXPECT_EQ(::close(bound), 0);
  auto closed = server.Adopt(bound);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "adopt socket " + std::to_string(bound) + ": bad file descriptor");
  io.Stop();
}

TEST(AdoptedSocket, SameListenAddressComparesWithTheConfiguration) {
  struct Case {
    std::string listening, addr;
    int port;
    bool same;
  };
  const Case cases[] = {
      {"127.0.0.1:7100", "127.0.0.1", 7100, true},
      {"127.0.0.1:7100", "127.0.0.1", 7200, false},
      {"0.0.0.0:7001", "0.0.0.0", 7001, true},
      {"0.0.0.0:7001", "127.0.0.1", 7001, false},
      {"0.0.0.0:7001", "", 7001, true},  // every interface
      {"[::]:7001", "", 7001, true},
      {"[::]:7001", "0.0.0.0", 7001, false},
      {"[::1]:7100", "::1", 7100, true},
      {"[::1]:7100", "[::1]", 7100, true},
      {"127.0.0.1:7100", "localhost", 7100, true},  // a host name: the port decides
      {"127.0.0.1:7100", "localhost", 7101, false},
      {"127.0.0.1:x", "127.0.0.1", 7100, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameListenAddress(c.listening, c.addr, c.port), c.same)
        << c.listening << " vs " << c.addr << ":" << c.port;
  }
}

}  // namespace
}  // namespace tollgard::http
