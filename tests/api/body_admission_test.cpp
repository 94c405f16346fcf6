// What the admin and plugin listeners read of a body, decided from the
// header before any of it is read: no session, no body; short credentials;
// a path no route takes refuses its body unread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api/app_fixture.h"
#include "api/routing.h"
#include "api/server.h"
#include "support/http_test_client.h"

namespace tollgard::api::testing {
namespace {

using namespace std::chrono_literals;
using tollgard::testing::TestConnection;

constexpr char kTooLarge[] = "请求体过大";

// A header that announces two megabytes, with `fields` ("Name: value\r\n" each); no
// byte of the body is ever sent.
std::string AnnouncedBody(std::string_view method, std::string_view target, const std::string& fields = "") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" + fields +
         "Content-Type: application/json\r\nContent-Length: 2097152\r\n\r\n";
}

class BodyAdmissionTest : public AppTest {
 protected:
  // Sends the header only and takes the answer: it must come without the body.
  HttpReply AnsweredUnread(std::uint16_t port, const std::string& header) {
    TestConnection conn(port);
    conn.Send(header);
    EXPECT_TRUE(conn.AnswersWithin(30s)) << header;  // the test's own bound, not the server's
    auto reply = conn.ReadReply();
    if (!reply) {
      ADD_FAILURE() << "no answer to " << header;
      return {};
    }
    // The body the peer announced is left unread, so the connection ends.
    EXPECT_EQ(reply->Header("Connection"), "close") << header;
    EXPECT_TRUE(conn.ClosedByServer()) << header;
    return *reply;
  }
};

TEST_F(BodyAdmissionTest, AnAdminRouteRefusesABodyBeforeReadingItWithoutASession) {
  for (const char* target : {"/api/admin/clients", "/api/admin/settings/frps", "/api/admin/password"}) {
    HttpReply reply = AnsweredUnread(adminPort, AnnouncedBody("POST", target));
    EXPECT_EQ(reply.status, 401) << target;
    EXPECT_EQ(ErrorOf(reply), "未登录或登录已过期") << target;
  }
  HttpReply unknown =
      AnsweredUnread(adminPort, AnnouncedBody("PUT", "/api/admin/clients/1",
                                              "Cookie: tollgard_session=" + std::string(48, 'a') + "\r\n"));
  EXPECT_EQ(unknown.status, 401);
  // A live session without the CSRF token is refused the same way, with 403.
  const AdminSession& s = Admin();
  HttpReply csrf = AnsweredUnread(
      adminPort, AnnouncedBody("POST", "/api/admin/clients", "Cookie: tollgard_session=" + s.token + "\r\n"));
  EXPECT_EQ(csrf.status, 403);
  EXPECT_EQ(ErrorOf(csrf), "CSRF 校验失败，请刷新页面");
  // With both, the body is read and the route answers as ever.
  HttpReply created = AsAdmin("POST", "/api/admin/clients", R"({"name":"body-ok"})");
  EXPECT_EQ(created.status, 200) << created.body;
}

TEST_F(BodyAdmissionTest, TheAgentReportRefusesABodyBeforeReadingItWithoutAToken) {
  HttpReply none = AnsweredUnread(adminPort, AnnouncedBody("POST", "/api/client/v1/report"));
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(ErrorOf(none), "客户端未认证");
  HttpReply stale =
      AnsweredUnread(adminPort, AnnouncedBody("POST", "/api/client/v1/report",
                                              "Authorization: Bearer " + std::string(48, 'b') + "\r\n"));
  EXPECT_EQ(stale.status, 401);

  NewClient c = CreateClient("reporter");
  std::string token = AgentToken(c);
  HttpReply reported =
      AsAgent(token, "POST", "/api/client/v1/report", R"({"frpc_running":true,"proxies":[]})");
  EXPECT_EQ(reported.status, 200) << reported.body;
}

TEST_F(BodyAdmissionTest, PathsNoRouteTakesRefuseABodyUnread) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* error;  // empty: not an error object
  } cases[] = {
      {"POST", "/api/admin/nothing", 404, "接口不存在"},
      {"PATCH", "/api/admin/clients/3", 405, ""},
      {"POST", "/healthz", 405, ""},
      {"POST", "/", 405, ""},
      // Routes that take no body: a GET of the console, the health answer, the long-poll.
      {"GET", "/", 413, kTooLarge},
      {"GET", "/healthz", 413, kTooLarge},
      {"GET", "/api/client/v1/config", 413, kTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    HttpReply reply = AnsweredUnread(adminPort, AnnouncedBody(c.method, c.target));
    EXPECT_EQ(reply.status, c.status);
    if (*c.error != '\0') {
      EXPECT_EQ(ErrorOf(reply), c.error);
    }
  }
  HttpReply plugin = AnsweredUnread(pluginPort, AnnouncedBody("POST", "/elsewhere"));
  EXPECT_EQ(plugin.status, 404);
}

TEST_F(BodyAdmissionTest, CredentialsBodiesAreShort) {
  const std::string padding(kCredentialsBodyBytes, ' ');
  for (const char* target : {"/api/admin/login", "/api/client/v1/auth"}) {
    SCOPED_TRACE(target);
    // Announced too long: refused at once.
    HttpReply announced = AnsweredUnread(adminPort, AnnouncedBody("POST", target));
    EXPECT_EQ(announced.status, 413);
    EXPECT_EQ(ErrorOf(announced), kTooLarge);
    // One byte over, sent whole.
    std::string over_body = R"({"client_id":"x"})";
    over_body.resize(kCredentialsBodyBytes + 1, ' ');
    HttpReply over = Call("POST", target, over_body);
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(ErrorOf(over), kTooLarge);
    // Chunked, without a length: refused once it passes the limit.
    TestConnection chunked(adminPort);
    chunked.Send("POST " + std::string(target) +
                 " HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (int i = 0; i < 3; ++i) chunked.Send("800\r\n" + std::string(0x800, ' ') + "\r\n");
    auto reply = chunked.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    EXPECT_TRUE(chunked.ClosedByServer());
  }
  // At the limit the body is read and the route answers as ever.
  const std::string login = R"({"username":"admin","password":"admin-pass-1"})";
  HttpReply signedIn =
      Call("POST", "/api/admin/login", login + padding.substr(0, kCredentialsBodyBytes - login.size()));
  EXPECT_EQ(signedIn.status, 200) << signedIn.body;
}

TEST_F(BodyAdmissionTest, APluginBodyIsKeptUpToItsLimitAndAnsweredInTheEnvelope) {
  // frps's calls are a few hundred bytes; a longer body is read, cut, and
  // refused in the plugin's own answer, as frps expects.
  const std::string content =
      R"({"op":"Ping","content":{"user":{"user":")" + std::string(kPluginBodyBytes, 'a') + R"("}}})";
  HttpReply reply = Fetch(pluginPort, "POST", "/plugin", content);
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("invalid plugin request"), std::string::npos) << reply.body;
  HttpReply ping = Fetch(pluginPort, "POST", "/plugin", R"({"op":"Ping","content":{"user":{"user":""}}})");
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.body.find("invalid plugin request"), std::string::npos) << ping.body;
}

}  // namespace
}  // namespace tollgard::api::testing
