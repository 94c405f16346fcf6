// The body policy between a request's header and its body, and the budget of
// bytes that bodies hold: refusals come before any byte of the body is read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "http/body_budget.h"
#include "http/http_server_fixture.h"
#include "http/router.h"
#include "support/http_test_client.h"

namespace tollgard::http {
namespace {

using namespace std::chrono_literals;
using tollgard::testing::Fetch;
using tollgard::testing::TestConnection;

// The header of a request that announces `length` bytes of body and sends none of it.
std::string Announced(std::string_view target, std::size_t length, std::string_view more = "") {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(length) +
         "\r\n" + std::string(more) + "\r\n";
}

// "/closed" refuses every body, "/small" keeps up to 8 bytes and refuses more,
// everything else keeps the first 16 bytes.
BodyPolicy TestPolicy() {
  return [](Request& head) {
    if (head.path == "/closed") return BodyAdmission::Refuse(PlainText(401, "who are you"));
    if (head.path == "/small") return BodyAdmission::UpTo(8, PlainText(413, "too long"));
    return BodyAdmission::KeepFirst(16);
  };
}

class BodyPolicyTest : public HttpServerTest {
 protected:
  void StartSite(Site site, ConnectionLimits limits = {}) {
    server_ = std::make_unique<HttpServer>(io_, std::move(site), limits);
    server_->SetAnswerObserver(
        [this](const Request& req, const Response& res, std::chrono::steady_clock::time_point) {
          told_ += req.path + " " + std::to_string(res.status) + ";";
        });
    auto listened = server_->Listen("127.0.0.1", 0);
    ASSERT_TRUE(listened) << listened.error().message();
    server_->Start();
  }
  Handler Counting() {
    return [this, echo = Echo()](Request& req) {
      ++handled_;
      return echo(req);
    };
  }

  std::atomic<int> handled_ = 0;
  std::string told_;  // the observer runs on the connection's thread, read after its answer
};

TEST_F(BodyPolicyTest, ARefusalIsAnsweredBeforeTheBodyIsSent) {
  StartSite(Site{.handler = Counting(), .body_policy = TestPolicy(), .body_budget = {}});
  TestConnection conn(port());
  conn.Send(Announced("/closed", 2 * 1024 * 1024));
  auto reply = conn.ReadReply();  // nothing of the body is ever sent
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(reply->body, "who are you\n");
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_TRUE(conn.ClosedByServer());
  EXPECT_EQ(handled_, 0);
  EXPECT_EQ(told_, "/closed 401;");
  // A request without a body is the handler's to answer, whatever the policy.
  EXPECT_EQ(Fetch(port(), "GET", "/closed").status, 200);
  EXPECT_EQ(handled_, 1);
}

TEST_F(BodyPolicyTest, ExpectContinueIsSentOnlyForAnAdmittedBody) {
  StartSite(Site{.handler = Counting(), .body_policy = TestPolicy(), .body_budget = {}});
  TestConnection refused(port());
  refused.Send(Announced("/closed", 4, "Expect: 100-continue\r\n"));
  auto reply = refused.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401);  // a final answer, no 100 before it

  TestConnection admitted(port());
  admitted.Send(Announced("/open", 4, "Expect: 100-continue\r\n"));
  auto interim = admitted.ReadReply();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  admitted.Send("data");
  reply = admitted.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST /open q= remote=loopback body=4");
}

TEST_F(BodyPolicyTest, ALimitRefusesALongerBodyOrKeepsItsStart) {
  StartSite(Site{.handler = Counting(), .body_policy = TestPolicy(), .body_budget = {}});
  {
    // A Content-Length over the limit: refused with the policy's answer at once.
    TestConnection conn(port());
    conn.Send(Announced("/small", 9));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    EXPECT_EQ(reply->body, "too long\n");
    EXPECT_TRUE(conn.ClosedByServer());
  }
  {
    // Chunked: refused once the body passes the limit.
    TestConnection conn(port());
    conn.Send(
        "POST /small HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n5\r\nfghij\r\n");
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    EXPECT_TRUE(conn.ClosedByServer());
  }
  EXPECT_EQ(handled_, 0);
  TestConnection conn(port());
  conn.SendRequest("POST", "/small", "12345678");
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST /small q= remote=loopback body=8");
  // Past a KeepFirst limit the rest is read and dropped; the connection goes on.
  conn.SendRequest("POST", "/other", std::string(100, 'x'));
  reply = conn.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST /other q= remote=loopback body=16 truncated");
  conn.SendRequest("GET", "/after");
  EXPECT_TRUE(conn.ReadReply());
}

TEST_F(BodyPolicyTest, ARouterRefusesBodiesForPathsItDoesNotTake) {
  Router r;
  r.Handle("POST /in", Echo(), [](Request&) { return BodyAdmission::KeepFirst(kMaxBodyBytes); });
  r.Handle("GET /get", Echo());
  StartSite(ToSite(std::move(r)));
  struct Case {
    std::string method;
    std::string target;
    int status;
  } cases[] = {{"POST", "/nowhere", 404}, {"PUT", "/in", 405}, {"GET", "/get", 413}};
  // A route without a body rule ignores a short body and refuses a longer one.
  EXPECT_EQ(Fetch(port(), "GET", "/get", std::string(kUnusedBodyBytes, '{')).status, 200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    TestConnection conn(port());
    conn.Send(c.method + " " + c.target + " HTTP/1.1\r\nHost: t\r\nContent-Length: 1048576\r\n\r\n");
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_TRUE(conn.ClosedByServer());
  }
  EXPECT_EQ(Fetch(port(), "POST", "/in", "abc").body, "POST /in q= remote=loopback body=3");
  EXPECT_EQ(Fetch(port(), "GET", "/get").status, 200);
}

// Waits until `budget` holds at least `bytes`; false after 30 s.
bool HoldsAtLeast(const BodyBudget& budget, std::size_t bytes) {
  auto give_up = std::chrono::steady_clock::now() + 30s;
  while (budget.Held() < bytes) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(BodyPolicyTest, BodiesHeldAtOnceStayWithinTheBudget) {
  auto budget = std::make_shared<BodyBudget>(64 * 1024);
  StartSite(Site{.handler = Echo(),
                 .body_policy = [](Request&) { return BodyAdmission::KeepFirst(kMaxBodyBytes); },
                 .body_budget = budget});
  // A body of 48 KiB arrives slowly: what it has sent is held (its string
  // grows by doubling up to the announced length).
  TestConnection slow(port());
  slow.Send(Announced("/slow", 48 * 1024) + std::string(40 * 1024, 's'));
  ASSERT_TRUE(HoldsAtLeast(*budget, 48 * 1024));
  EXPECT_EQ(budget->Held(), 48u * 1024);

  // Another of 32 KiB does not fit beside it: refused, to be tried again.
  TestConnection second(port());
  second.SendRequest("POST", "/second", std::string(32 * 1024, 'x'));
  auto refused = second.ReadReply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->Header("Retry-After"), "1");
  EXPECT_EQ(refused->Header("Connection"), "close");
  EXPECT_EQ(budget->Held(), 48u * 1024);  // what the refused body took went back

  // A small one still fits.
  EXPECT_EQ(Fetch(port(), "POST", "/small", "tiny").body, "POST /small q= remote=loopback body=4");

  slow.Send(std::string(8 * 1024, 's'));
  auto done = slow.ReadReply();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, "POST /slow q= remote=loopback body=49152");
  EXPECT_EQ(budget->Held(), 0u);  // given back before the answer was written
  EXPECT_EQ(Fetch(port(), "POST", "/second", std::string(32 * 1024, 'x')).body,
            "POST /second q= remote=loopback body=32768");
  EXPECT_EQ(budget->Held(), 0u);
}

}  // namespace
}  // namespace tollgard::http
