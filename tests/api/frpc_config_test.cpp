// What connects a client: its frpc.toml from the admin API, its agent's
// reports in the client view, and a new secret that answers a waiting agent
// at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "api/app_fixture.h"

namespace tollgard::api::testing {
namespace {

using namespace std::chrono_literals;

// Follows a client from its creation in the admin API to what its frpc and agent get. Rules added
// through AddRule must appear in the generated frpc.toml, a report sent with an agent token must
// appear in the admin's client list, and a reset secret must end both that report and a long-poll
// already waiting. The tests mix HTTP calls with direct looks into the App's service and store,
// where the API does not show the state they need.
class FrpcConfigTest : public AppTest {
 protected:
  // Set in the constructor because SetUp hands the timings to the server. A minute is long enough
  // that a waiting poll cannot end by its own deadline during a test.
  FrpcConfigTest() { timings.configDeadline = 60s; }

  // The body leaves out client_id, which is known only at run time. The helper returns void
  // because ASSERT_EQ requires it, and a failure there ends the helper, not the calling test.
  void AddRule(const NewClient& c, const std::string& body) {
    json::object rule = json::parse(body).as_object();
    rule["client_id"] = c.id;
    HttpReply reply = AsAdmin("POST", "/api/admin/proxies", json::serialize(rule));
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  // Reads the token this database really holds, so the expected file need not fix one; a failed
  // read gives an empty string.
  std::string TokenOf() {
    auto settings = app->Service().GetFrpsSettings();
    return settings ? (*settings)["frps.token"] : "";
  }
};

TEST_F(FrpcConfigTest, AnswersTheFileWithThePlaceholderForTheSecret) {
  NewClient c = CreateClient("办公室");
  AddRule(c, R"({"name":"ssh","type":"tcp","local_ip":"127.0.0.1","local_port":22,"remote_port":6022,)"
             R"("enabled":true})");
  // Disabled, so the expected file has no section for it.
  AddRule(c, R"({"name":"off","type":"tcp","local_port":23,"remote_port":6023,"enabled":false})");
  AddRule(c, R"({"name":"site","type":"http","local_port":8080,"custom_domains":"a.example.com",)"
             R"("locations":"/api","use_encryption":true,"enabled":true})");

  HttpReply reply = AsAdmin("GET", "/api/admin/clients/" + std::to_string(c.id) + "/frpc-config");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8");
  // The file carries the frps token in clear, so caches must not keep it.
  EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
  // Compared as one text, so the order of keys and sections counts too: site comes before ssh
  // although ssh was added first.
  EXPECT_EQ(reply.body, "# frpc 配置：客户端 办公室 (" + c.clientID +
                            ")，配置版本 4\n"
                            "serverAddr = \"frps.example.test\"\n"
                            "serverPort = 7000\n"
                            "user = \"" +
                            c.clientID +
                            "\"\n"
                            "auth.method = \"token\"\n"
                            "auth.token = \"" +
                            TokenOf() +
                            "\"\n"
                            "metadatas.client_id = \"" +
                            c.clientID +
                            "\"\n"
                            "metadatas.client_key = \"<客户端密钥>\"\n"
                            "transport.tls.enable = true\n"
                            "\n[[proxies]]\n"
                            "name = \"site\"\n"
                            "type = \"http\"\n"
                            "localIP = \"127.0.0.1\"\n"
                            "localPort = 8080\n"
                            "customDomains = [\"a.example.com\"]\n"
                            "locations = [\"/api\"]\n"
                            "transport.useEncryption = true\n"
                            "\n[[proxies]]\n"
                            "name = \"ssh\"\n"
                            "type = \"tcp\"\n"
                            "localIP = \"127.0.0.1\"\n"
                            "localPort = 22\n"
                            "remotePort = 6022\n");
  // Stays a guard of its own if the expected text above is ever edited: the secret must not appear
  // anywhere in the file.
  EXPECT_EQ(reply.body.find(c.secret), std::string::npos);
}

TEST_F(FrpcConfigTest, RefusesAnUnknownClientWithTheUsualError) {
  // A well-formed ID without a row gives 404, while "x" is no number and gives 400.
  HttpReply missing = AsAdmin("GET", "/api/admin/clients/999/frpc-config");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(ErrorOf(missing), "客户端不存在");
  HttpReply bad = AsAdmin("GET", "/api/admin/clients/x/frpc-config");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(ErrorOf(bad), "无效的客户端 ID");
  // No client exists in this test, yet the answer is 401 and not 404: the session is checked
  // before the client is looked up.
  EXPECT_EQ(Call("GET", "/api/admin/clients/1/frpc-config").status, 401);
}

TEST_F(FrpcConfigTest, TheAgentsLastReportShowsInTheClientView) {
  NewClient c = CreateClient("box");
  // Never reports, to show that the field is then absent rather than null or empty.
  NewClient quiet = CreateClient("quiet");
  std::string token = AgentToken(c);
  HttpReply sent = AsAgent(token, "POST", "/api/client/v1/report",
                           R"({"frpc_running":true,"proxies":[{"name":"web","status":"running"},)"
                           R"({"name":"dns","status":"start error","error":"远端端口不在允许范围"}]})");
  ASSERT_EQ(sent.status, 200) << sent.body;

  json::value list = ParseJson(AsAdmin("GET", "/api/admin/clients"));
  // Rows are told apart by id, so this loop does not depend on the list's order.
  for (const json::value& item : list.as_array()) {
    if (item.at("id").as_int64() == quiet.id) {
      EXPECT_FALSE(item.as_object().contains("agent_report"));
      continue;
    }
    const json::value& report = item.at("agent_report");
    EXPECT_EQ(KeysOf(report), (std::vector<std::string>{"frpc_running", "proxies", "reported_at"}));
    EXPECT_TRUE(report.at("frpc_running").as_bool());
    // The proxies come back in the order sent, and web gains no empty "error" member.
    EXPECT_EQ(
        json::serialize(report.at("proxies")),
        R"([{"name":"web","status":"running"},{"name":"dns","status":"start error","error":"远端端口不在允许范围"}])");
    EXPECT_EQ(report.at("reported_at").as_string().size(), 20u);
  }
  // With a page number the rows sit under "items" instead of in a bare array, and must carry the
  // report as well.
  json::value page = ParseJson(AsAdmin("GET", "/api/admin/clients?page=1&q=box"));
  EXPECT_TRUE(page.at("items").at(0).at("agent_report").at("frpc_running").as_bool());

  // With a new secret (as with a disable or a delete) the agent can report
  // no more: its last report goes.
  ASSERT_EQ(AsAdmin("POST", "/api/admin/clients/" + std::to_string(c.id) + "/reset-secret").status, 200);
  EXPECT_FALSE(app->Service().Reports.Latest(c.id).has_value());
  // Index 1 has to be box for this check to mean anything, since quiet has no report in any case;
  // that rests on the list's order.
  EXPECT_FALSE(ParseJson(AsAdmin("GET", "/api/admin/clients")).at(1).as_object().contains("agent_report"));
}

TEST_F(FrpcConfigTest, ANewSecretAnswersAWaitingAgentAtOnce) {
  NewClient c = CreateClient("box");
  std::string token = AgentToken(c);
  // Polling with the current version leaves the server nothing newer to send, so the request is
  // held open.
  const std::int64_t version = st().GetClientByID(c.id).value().ConfigVersion;
  // Needs a thread of its own because the call blocks until the server answers, while this thread
  // resets the secret.
  std::future<HttpReply> poll = std::async(std::launch::async, [&] {
    return AsAgent(token, "GET", "/api/client/v1/config?version=" + std::to_string(version));
  });
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  // The reset must not overtake the poll: a request arriving afterwards would get its 401 from the
  // ordinary token check, and the wake-up would go untested.
  while (app->Service().Versions.Waiting() != 1 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(AsAdmin("POST", "/api/admin/clients/" + std::to_string(c.id) + "/reset-secret").status, 200);
  HttpReply answer = poll.get();  // the deadline is a minute away
  // The woken poll gets a refusal, not a configuration, because the token obtained with the old
  // secret is no longer valid.
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(ErrorOf(answer), "客户端未认证");
}

}  // namespace
}  // namespace tollgard::api::testing
