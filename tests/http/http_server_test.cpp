// The HTTP server on real loopback sockets: keep-alive, the header time-out,
// bodies, handler cancellation, shutdown and close.
#include "http/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/http_server_fixture.h"
#include "http/io_threads.h"
#include "http/shutdown_signal.h"
#include "http/worker_pool.h"
#include "support/http_test_client.h"

namespace tollgard::http {
namespace {

using namespace std::chrono_literals;
using tollgard::testing::Fetch;
using tollgard::testing::TestConnection;

TEST_F(HttpServerTest, KeepsConnectionsAliveAndAnswersHeadWithoutBody) {
  Start(Echo());
  TestConnection conn(port());
  conn.SendRequest("GET", "/a%20b?q=x%2By&q=2");
  auto first = conn.ReadReply();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "GET /a b q=x+y remote=loopback body=0");
  EXPECT_TRUE(first->HasHeader("Date"));

  conn.SendRequest("HEAD", "/h");
  auto head = conn.ReadReply(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("Content-Length"),
            std::to_string(std::string("HEAD /h q= remote=loopback body=0").size()));

  // Two pipelined requests in one write are answered in order.
  conn.Send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabcGET /g HTTP/1.1\r\nHost: t\r\n\r\n");
  auto post = conn.ReadReply();
  auto get = conn.ReadReply();
  ASSERT_TRUE(post && get);
  EXPECT_EQ(post->body, "POST /p q= remote=loopback body=3");
  EXPECT_EQ(get->body, "GET /g q= remote=loopback body=0");
}

TEST_F(HttpServerTest, ClosesAfterConnectionCloseAndRefusesMalformedRequests) {
  Start(Echo());
  {
    TestConnection conn(port());
    conn.SendRequest("GET", "/", "", {{"Connection", "close"}});
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Header("Connection"), "close");
    EXPECT_TRUE(conn.ClosedByServer());
  }
  for (const char* bad : {"NOT A REQUEST\r\n\r\n", "GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n"}) {
    TestConnection conn(port());
    conn.Send(bad);
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply) << bad;
    EXPECT_EQ(reply->status, 400) << bad;
    EXPECT_TRUE(conn.ClosedByServer()) << bad;
  }
}

TEST_F(HttpServerTest, KeepsTheFirstTwoMebibytesOfALongBodyAndStaysUsable) {
  Start(Echo());
  TestConnection conn(port());
  std::string big(kMaxBodyBytes + 1000, 'x');
  conn.SendRequest("POST", "/big", big);
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST /big q= remote=loopback body=" + std::to_string(kMaxBodyBytes) + " truncated");

  conn.Send(
      "POST /chunked HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: "
      "chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  reply = conn.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST /chunked q= remote=loopback body=5");

  conn.SendRequest("POST", "/exact", std::string(kMaxBodyBytes, 'y'));
  reply = conn.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST /exact q= remote=loopback body=" + std::to_string(kMaxBodyBytes));
}

TEST_F(HttpServerTest, AnswersExpectContinueBeforeTheBodyIsSent) {
  Start(Echo());
  TestConnection conn(port());
  conn.Send("PUT /up HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  auto interim = conn.ReadReply();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  conn.Send("data");
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "PUT /up q= remote=loopback body=4");
}

// The limits are short here; the waits below must outlast them, so they are
// real sleeps of a few limits' length.
constexpr ConnectionLimits kShortHeaderLimit{.header_timeout = 150ms, .idle_timeout = 1s};

TEST_F(HttpServerTest, HeaderTimeOutRunsFromAcceptForTheFirstRequest) {
  Start(Echo(), kShortHeaderLimit);
  {
    TestConnection silent(port());
    EXPECT_TRUE(silent.ClosedByServer());
  }
  {
    TestConnection slow(port());
    slow.Send("GET / HTTP/1.1\r\n");
    EXPECT_TRUE(slow.ClosedByServer());
  }
}

TEST_F(HttpServerTest, IdleKeptAliveConnectionsWaitForTheIdleLimitButLaterHeadersAreTimed) {
  Start(Echo(), kShortHeaderLimit);
  TestConnection conn(port());
  conn.SendRequest("GET", "/one");
  ASSERT_TRUE(conn.ReadReply());

  std::this_thread::sleep_for(kShortHeaderLimit.header_timeout * 3);  // idle longer than the header limit
  conn.Send("G");
  std::this_thread::sleep_for(kShortHeaderLimit.header_timeout / 3);  // the limit now runs from this byte
  conn.Send("ET /two HTTP/1.1\r\nHost: t\r\n\r\n");
  auto second = conn.ReadReply();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "GET /two q= remote=loopback body=0");

  conn.Send("GET /three HTTP/1.1\r\n");  // and the header never ends
  EXPECT_TRUE(conn.ClosedByServer());
}

TEST_F(HttpServerTest, AHandlerThatThrowsGives500AndTheServerGoesOn) {
  // The observer is told of every answer once the handler is done, the 500
  // of a failed handler included; the server's own refusals are not answers.
  std::mutex mu;
  std::vector<std::string> told;
  std::atomic<int> handled = 0;
  Start(
      [&](Request& req) -> asio::awaitable<Response> {
        ++handled;
        if (req.path == "/throw") throw std::runtime_error("boom");
        co_return TextAnswer("fine");
      },
      {},
      [&](const Request& req, const Response& res, std::chrono::steady_clock::time_point started) {
        std::lock_guard lock(mu);
        EXPECT_LE(started, std::chrono::steady_clock::now());
        told.push_back(req.path + " " + std::to_string(res.status) + " after " +
                       std::to_string(handled.load()));
      });
  EXPECT_EQ(Fetch(port(), "GET", "/throw").status, 500);
  EXPECT_EQ(Fetch(port(), "GET", "/ok").body, "fine");
  TestConnection raw(port());
  raw.Send("NOT A REQUEST\r\n\r\n");
  auto refused = raw.ReadReply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  std::lock_guard lock(mu);
  EXPECT_EQ(told, (std::vector<std::string>{"/throw 500 after 1", "/ok 200 after 2"}));
}

TEST_F(HttpServerTest, ListenReportsAnAddressInUse) {
  Start(Echo());
  HttpServer second(io_, Echo(), ConnectionLimits{});
  auto result = second.Listen("127.0.0.1", port());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "listen tcp 127.0.0.1:" + std::to_string(port()) + ": bind: address already in use");

  HttpServer never_listened(io_, Echo(), ConnectionLimits{});
  auto served = never_listened.Serve();
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().message(), "http: server is not listening");
}

TEST_F(HttpServerTest, PeerDisconnectCancelsAWaitingHandler) {
  std::promise<bool> slept;
  Start([&](Request& req) -> asio::awaitable<Response> {
    bool full = co_await Sleep(req, std::chrono::hours(1));
    slept.set_value(full);
    co_return TextAnswer("late");
  });
  TestConnection conn(port());
  conn.SendRequest("GET", "/poll");
  conn.Close();
  EXPECT_FALSE(slept.get_future().get());
}

TEST_F(HttpServerTest, OffloadedWorkLeavesTheIoThreadsFree) {
  // One I/O thread only: if the blocked job held it, /quick could not be answered.
  io_.Stop();
  IoThreads single(1);
  WorkerPool pool(1);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  HttpServer server(
      single,
      [&](Request& req) -> asio::awaitable<Response> {
        if (req.path == "/slow") {
          co_await pool.Run([&] {
            entered.set_value();
            released.wait();
          });
        }
        co_return TextAnswer(req.path);
      },
      ConnectionLimits{});
  ASSERT_TRUE(server.Listen("127.0.0.1", 0));
  server.Start();
  TestConnection slow(server.Port());
  slow.SendRequest("GET", "/slow");
  entered.get_future().wait();
  EXPECT_EQ(Fetch(server.Port(), "GET", "/quick").body, "/quick");
  release.set_value();
  auto reply = slow.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "/slow");
  server.Close();
  single.Stop();
}

class ShutdownTest : public HttpServerTest {};

TEST_F(ShutdownTest, LetsARunningRequestFinishAndClosesIdleConnections) {
  WorkerPool pool(1);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Start([&](Request& req) -> asio::awaitable<Response> {
    if (req.path == "/slow") {
      co_await pool.Run([&] {
        entered.set_value();
        released.wait();
      });
    }
    co_return TextAnswer("done " + req.path);
  });
  TestConnection idle(port());
  idle.SendRequest("GET", "/first");
  ASSERT_TRUE(idle.ReadReply());
  TestConnection busy(port());
  busy.SendRequest("GET", "/slow");
  entered.get_future().wait();

  auto shutdown = std::async(std::launch::async,
                             [&] { return server_->Shutdown(std::chrono::steady_clock::now() + 30s); });
  EXPECT_TRUE(idle.ClosedByServer());
  auto served = server_->Wait();  // accepting has ended
  EXPECT_TRUE(served) << served.error().message();
  EXPECT_THROW(TestConnection refused(port()), std::runtime_error);

  release.set_value();
  auto reply = busy.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "done /slow");
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_TRUE(busy.ClosedByServer());
  auto result = shutdown.get();
  EXPECT_TRUE(result) << result.error().message();
}

TEST_F(ShutdownTest, CutsARequestThatOutlivesTheDeadline) {
  std::promise<void> waiting;
  Start([&](Request&) -> asio::awaitable<Response> {
    waiting.set_value();
    co_await WaitForever();
    co_return TextAnswer("never");
  });
  TestConnection conn(port());
  conn.SendRequest("GET", "/hang");
  waiting.get_future().wait();
  auto result = server_->Shutdown(std::chrono::steady_clock::now() + 100ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "http: shutdown deadline exceeded");
  EXPECT_TRUE(conn.ClosedByServer());
}

TEST_F(ShutdownTest, EndsLongWaitsAtOnce) {
  std::promise<void> waiting;
  Start([&](Request& req) -> asio::awaitable<Response> {
    waiting.set_value();
    bool full = co_await Sleep(req, std::chrono::hours(1));
    co_return TextAnswer(full ? "slept" : "woken");
  });
  TestConnection conn(port());
  conn.SendRequest("GET", "/poll");
  waiting.get_future().wait();
  auto result = server_->Shutdown(std::chrono::steady_clock::now() + 30s);
  EXPECT_TRUE(result);
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "woken");
  EXPECT_EQ(reply->Header("Connection"), "close");
}

// A grace long enough that nothing in the test outlasts it by accident.
constexpr ConnectionLimits kLongGrace{.shutdown_grace = 60s};

TEST_F(ShutdownTest, AnIdleConnectionIsAnsweredWithConnectionCloseDuringTheGrace) {
  Start(Echo(), kLongGrace);
  TestConnection idle(port());
  idle.SendRequest("GET", "/before");
  auto before = idle.ReadReply();
  ASSERT_TRUE(before);
  EXPECT_NE(before->Header("Connection"), "close");

  server_->BeginShutdown();
  ASSERT_TRUE(server_->Wait());  // accepting has ended: the shutdown is under way
  EXPECT_THROW(TestConnection refused(port()), std::runtime_error);

  // frps would send its next call on the connection it kept: it is answered,
  // and told not to use the connection again.
  idle.SendRequest("POST", "/plugin", "{}");
  auto during = idle.ReadReply();
  ASSERT_TRUE(during);
  EXPECT_EQ(during->body, "POST /plugin q= remote=loopback body=2");
  EXPECT_EQ(during->Header("Connection"), "close");
  EXPECT_TRUE(idle.ClosedByServer());
  // The last connection has ended: the shutdown is over long before its grace.
  auto result = server_->Shutdown(std::chrono::steady_clock::now() + 30s);
  EXPECT_TRUE(result) << result.error().message();
}

TEST_F(ShutdownTest, ARequestHalfSentWhenTheGraceEndsIsAnswered) {
  Start(Echo(), ConnectionLimits{.shutdown_grace = 50ms});
  TestConnection idle(port());
  idle.SendRequest("GET", "/idle");
  ASSERT_TRUE(idle.ReadReply());
  TestConnection half(port());
  half.SendRequest("GET", "/first");
  ASSERT_TRUE(half.ReadReply());
  half.Send("POST /second HTTP/1.1\r\nHost: t\r\n");

  server_->BeginShutdown();
  EXPECT_TRUE(idle.ClosedByServer());  // the grace is over: idle connections are closed
  half.Send("Content-Length: 3\r\n\r\nabc");
  auto reply = half.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST /second q= remote=loopback body=3");
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_TRUE(half.ClosedByServer());
  EXPECT_TRUE(server_->Shutdown(std::chrono::steady_clock::now() + 30s));
}

TEST_F(ShutdownTest, EndsWhenIdlePeersStaySilent) {
  Start(Echo(), ConnectionLimits{.shutdown_grace = 50ms, .linger = 50ms});
  std::vector<std::unique_ptr<TestConnection>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<TestConnection>(port()));
    silent.back()->SendRequest("GET", "/once");
    ASSERT_TRUE(silent.back()->ReadReply());
  }
  silent.push_back(std::make_unique<TestConnection>(port()));  // never sends a byte
  // None of them reads or closes: the grace, then the linger, end them all.
  auto result = server_->Shutdown(std::chrono::steady_clock::now() + 30s);
  EXPECT_TRUE(result) << result.error().message();
  for (auto& conn : silent) EXPECT_TRUE(conn->ClosedByServer());
}

TEST_F(ShutdownTest, AConnectionTheServerEndsIsHalfClosedNotReset) {
  // After its answer with Connection: close the server sends its FIN but goes
  // on reading. Closing at once would answer the peer's later bytes with a
  // reset, and a reset destroys whatever of an answer is still in flight.
  Start(Echo(), ConnectionLimits{.linger = 60s});
  TestConnection conn(port());
  conn.SendRequest("GET", "/last", "", {{"Connection", "close"}});
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_TRUE(conn.ClosedByServer());
  // The peer had more to send (a pipelined request, say): it is taken in and
  // dropped. Against a closed socket the first segment draws a reset and the
  // rest of the send fails.
  EXPECT_NO_THROW(conn.Send(std::string(1 << 20, 'x')));
  conn.Close();  // the server's side ends with the peer's
  EXPECT_TRUE(server_->Shutdown(std::chrono::steady_clock::now() + 30s));
}

TEST_F(ShutdownTest, CloseCutsEverythingAtOnce) {
  std::promise<void> waiting;
  Start([&](Request&) -> asio::awaitable<Response> {
    waiting.set_value();
    co_await WaitForever();
    co_return TextAnswer("never");
  });
  TestConnection conn(port());
  conn.SendRequest("GET", "/hang");
  waiting.get_future().wait();
  server_->Close();
  EXPECT_TRUE(conn.ClosedByServer());
  EXPECT_TRUE(server_->Wait());
}

}  // namespace
}  // namespace tollgard::http
