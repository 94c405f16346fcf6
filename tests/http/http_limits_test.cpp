// What a hostile or stalled peer can do to the HTTP server: oversized header
// fields and trailers, bodies that trickle, idle connections, more
// connections than the server may hold, and running out of descriptors.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/http_server_fixture.h"
#include "support/http_test_client.h"

namespace tollgard::http {
namespace {

using namespace std::chrono_literals;
using tollgard::testing::Fetch;
using tollgard::testing::TestConnection;

const std::string kHuge(65534, 'a');

struct OversizedCase {
  const char* name;
  std::string request;
  int status;
};

TEST_F(HttpServerTest, OversizedFieldsAreRefusedAndTheServerGoesOn) {
  Start(Echo());
  const OversizedCase cases[] = {
      {"value", "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + kHuge + "\r\n\r\n", 431},
      {"name", "GET / HTTP/1.1\r\nHost: t\r\n" + kHuge + ": v\r\n\r\n", 431},
      {"cookie", "GET / HTTP/1.1\r\nHost: t\r\nCookie: a=" + kHuge + "\r\n\r\n", 431},
      {"trailer",
       "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: " + kHuge +
           "\r\n\r\n",
       400},
      {"header over 1 MiB",
       "GET / HTTP/1.1\r\nHost: t" +
           [] {
             std::string many;
             for (int i = 0; i < 40; ++i)
               many += "\r\nX-" + std::to_string(i) + ": " + std::string(30000, 'b');
             return many;
           }() +
           "\r\n\r\n",
       431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestConnection conn(port());
    try {
      conn.Send(c.request);
    } catch (const std::exception&) {
      // The server may refuse before the whole request is sent.
    }
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_TRUE(conn.ClosedByServer());
    EXPECT_EQ(Fetch(port(), "GET", "/after").status, 200);
  }
  // A trailer that fits is accepted and ignored.
  TestConnection conn(port());
  conn.Send(
      "POST /t HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n");
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST /t q= remote=loopback body=3");
}

constexpr ConnectionLimits kShortLimits{
    .header_timeout = 150ms, .body_timeout = 600ms, .idle_timeout = 300ms, .write_timeout = 1s};

TEST_F(HttpServerTest, ABodyThatPausesTooLongIsCut) {
  Start(Echo(), kShortLimits);
  TestConnection conn(port());
  conn.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_TRUE(conn.ClosedByServer());  // no more bytes within the gap limit
}

TEST_F(HttpServerTest, ABodyThatTricklesPastTheTotalLimitIsCut) {
  Start(Echo(), kShortLimits);
  TestConnection conn(port());
  conn.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n");
  // One byte every 50 ms never pauses for the gap limit, but the body's total
  // limit runs out long before the 1000 bytes.
  auto began = std::chrono::steady_clock::now();
  bool cut = false;
  while (std::chrono::steady_clock::now() - began < 5s) {
    try {
      conn.Send("x");
    } catch (const std::exception&) {
      cut = true;
      break;
    }
    if (conn.AnswersWithin(50ms)) {
      cut = conn.ClosedByServer();
      break;
    }
  }
  EXPECT_TRUE(cut);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
}

TEST_F(HttpServerTest, AnIdleKeptAliveConnectionIsClosedAfterTheIdleLimit) {
  Start(Echo(), kShortLimits);
  TestConnection conn(port());
  conn.SendRequest("GET", "/one");
  ASSERT_TRUE(conn.ReadReply());
  auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(conn.ClosedByServer());
  EXPECT_GE(std::chrono::steady_clock::now() - began, 250ms);
}

TEST_F(HttpServerTest, AtTheConnectionCapTheNextPeerWaitsUntilOneEnds) {
  Start(Echo(), ConnectionLimits{.max_connections = 2});
  auto first = std::make_unique<TestConnection>(port());
  TestConnection second(port());
  for (TestConnection* held : {first.get(), &second}) {
    held->SendRequest("GET", "/held");
    ASSERT_TRUE(held->ReadReply());
  }
  TestConnection third(port());  // the kernel completes it; the server does not take it yet
  third.SendRequest("GET", "/third");
  EXPECT_FALSE(third.AnswersWithin(300ms));
  first.reset();
  auto reply = third.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "GET /third q= remote=loopback body=0");
}

// Takes every free descriptor of this process, then gives them back.
class DescriptorHog {
 public:
  explicit DescriptorHog(rlim_t limit) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_NOFILE, &lowered);
    TakeTheRest();
  }
  ~DescriptorHog() {
    Release();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // Takes every descriptor that is free now.
  void TakeTheRest() {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) held_.push_back(fd);
  }
  // Frees one descriptor for the test's own use.
  void FreeOne() {
    ::close(held_.back());
    held_.pop_back();
  }
  void Release() {
    for (int fd : held_) ::close(fd);
    held_.clear();
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

TEST_F(HttpServerTest, RunningOutOfDescriptorsPausesAcceptingUntilSomeAreFree) {
  Start(Echo());
  // The kernel reserves a descriptor for every accept call, also one that
  // finds no peer waiting, so the acceptor's first try must be over before
  // the hog counts what is free. A kept-alive round trip before and after
  // filling lets it end; what it held for a moment is taken afterwards.
  TestConnection settled(port());
  settled.SendRequest("GET", "/before");
  ASSERT_TRUE(settled.ReadReply());
  int highest = ::open("/dev/null", O_RDONLY);
  ::close(highest);
  DescriptorHog hog(static_cast<rlim_t>(highest) + 64);
  settled.SendRequest("GET", "/after");
  ASSERT_TRUE(settled.ReadReply());
  hog.TakeTheRest();
  hog.FreeOne();
  TestConnection conn(port());  // the server cannot accept it: no descriptor left
  conn.SendRequest("GET", "/starved");
  EXPECT_FALSE(conn.AnswersWithin(300ms));
  hog.Release();
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "GET /starved q= remote=loopback body=0");
}

}  // namespace
}  // namespace tollgard::http
