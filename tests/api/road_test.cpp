// The road of one managed proxy, end to end over real HTTP: the admin signs in
// and sets up a client and a rule, the agent fetches its document, frps asks
// the plugin endpoint, a synchronisation pass reads the frps stand-in, and a
// settings save reaches the waiting agent.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "api/app_fixture.h"
#include "fixtures/dashboard_standin.h"

namespace tollgard::api::testing {
namespace {

using namespace std::chrono_literals;
using tollgard::testing::DashboardStandin;

constexpr char kDashboardPassword[] = "road-dash-pass";
constexpr char kFrpsToken[] = "road-frps-token";

class RoadTest : public AppTest {
 protected:
  // A deadline no test reaches: the waiting agent must be answered by the save.
  RoadTest() { timings.configDeadline = 60s; }
  void Configure(config::Config& c) override { c.FrpsDashboard = dashboard.url(); }

  // frps's call; what it wrote is written behind the answer, and in the
  // database by the time this returns.
  HttpReply Plugin(const std::string& op, const json::object& content) {
    json::object envelope{{"version", "0.1.0"}, {"op", op}, {"content", content}};
    HttpReply reply = Fetch(pluginPort, "POST", "/plugin", json::serialize(envelope));
    st().Flush();
    return reply;
  }

  DashboardStandin dashboard{"frps", kDashboardPassword};
};

TEST_F(RoadTest, OneManagedProxyFromTheConsoleToFrpsAndBack) {
  ASSERT_TRUE(
      st().SetSettings({{"frps.dashboard_password", kDashboardPassword}, {"frps.token", kFrpsToken}}));

  // The admin creates a client and a rule for it.
  NewClient c = CreateClient("road");
  HttpReply rule = AsAdmin("POST", "/api/admin/proxies",
                           json::serialize(json::object{{"client_id", c.id},
                                                        {"name", "ssh"},
                                                        {"type", "tcp"},
                                                        {"local_port", 22},
                                                        {"remote_port", 6000},
                                                        {"enabled", true}}));
  ASSERT_EQ(rule.status, 200) << rule.body;
  const std::string frpName = c.clientID + ".ssh";
  EXPECT_EQ(ParseJson(rule).at("frp_name").as_string(), frpName);

  // The agent authenticates and receives its document at once.
  std::string token = AgentToken(c);
  HttpReply document = AsAgent(token, "GET", "/api/client/v1/config?version=0");
  ASSERT_EQ(document.status, 200) << document.body;
  json::value doc = ParseJson(document);
  EXPECT_EQ(doc.at("version").as_int64(), 2);
  EXPECT_EQ(
      json::serialize(doc.at("frp")),
      R"({"server_addr":"frps.example.test","server_port":7000,"token":"road-frps-token","tls_enable":true})");
  EXPECT_EQ(json::serialize(doc.at("proxies")),
            R"([{"name":"ssh","type":"tcp","local_ip":"127.0.0.1","local_port":22,"remote_port":6000}])");

  // frpc logs in and registers the proxy; frps asks the plugin endpoint.
  json::object metas{{"client_id", c.clientID}, {"client_key", c.secret}};
  HttpReply login = Plugin("Login", {{"version", "0.61.0"},
                                     {"os", "linux"},
                                     {"arch", "amd64"},
                                     {"user", c.clientID},
                                     {"metas", metas},
                                     {"run_id", "run-1"},
                                     {"client_address", "10.1.2.3:50000"}});
  ASSERT_EQ(login.status, 200);
  EXPECT_EQ(json::serialize(ParseJson(login).at("reject")), "false") << login.body;
  HttpReply newProxy =
      Plugin("NewProxy", {{"user", {{"user", c.clientID}, {"metas", metas}, {"run_id", "run-1"}}},
                          {"proxy_name", frpName},
                          {"proxy_type", "tcp"},
                          {"remote_port", 6000}});
  ASSERT_EQ(newProxy.status, 200);
  EXPECT_EQ(json::serialize(ParseJson(newProxy).at("reject")), "false") << newProxy.body;

  // A synchronisation pass reads frps's dashboard.
  dashboard.SetAnswer("/api/serverinfo", {200, R"({"version":"0.61.0","clientCounts":1,"curConns":1,)"
                                               R"("totalTrafficIn":1234,"totalTrafficOut":5678})"});
  dashboard.SetAnswer(
      "/api/clients",
      {200, R"([{"user":")" + c.clientID + R"(","online":true,"clientIP":"10.1.2.3","version":"0.61.0"}])"});
  for (const char* type : {"udp", "http", "https", "stcp", "sudp"}) {
    dashboard.SetAnswer(std::string("/api/proxy/") + type, {200, R"({"proxies":[]})"});
  }
  dashboard.SetAnswer("/api/proxy/tcp",
                      {200, R"({"proxies":[{"name":")" + frpName + R"(","user":")" + c.clientID +
                                R"(","status":"online","todayTrafficIn":1000,)"
                                R"("todayTrafficOut":2000}]})"});
  app->Service().SyncOnce();

  json::value client = ParseJson(AsAdmin("GET", "/api/admin/clients")).at(0);
  EXPECT_TRUE(client.at("online").as_bool());
  EXPECT_EQ(client.at("last_ip").as_string(), "10.1.2.3");
  EXPECT_EQ(ParseJson(AsAdmin("GET", "/api/admin/proxies")).at(0).at("run_status").as_string(), "running");
  json::value traffic = ParseJson(AsAdmin("GET", "/api/admin/traffic"));
  ASSERT_EQ(traffic.at("items").as_array().size(), 1u);
  const json::value& day = traffic.at("items").at(0);
  EXPECT_EQ(day.at("frp_name").as_string(), frpName);
  EXPECT_EQ(day.at("proxy_name").as_string(), "ssh");
  EXPECT_EQ(day.at("client_name").as_string(), "road");
  EXPECT_EQ(day.at("bytes_in").as_int64(), 1000);
  EXPECT_EQ(day.at("bytes_out").as_int64(), 2000);
  json::value overview = ParseJson(AsAdmin("GET", "/api/admin/overview"));
  EXPECT_TRUE(overview.at("frps").at("reachable").as_bool());
  EXPECT_EQ(overview.at("frps").at("proxy_counts").as_int64(), 1);
  EXPECT_EQ(overview.at("clients_online").as_int64(), 1);
  EXPECT_EQ(overview.at("today_traffic_in").as_int64(), 1000);
  EXPECT_EQ(ParseJson(AsAdmin("GET", "/api/admin/logs?event=client_login")).at("total").as_int64(), 1);

  // A settings save raises the version, and the waiting agent gets the new document.
  std::future<HttpReply> waiting = std::async(
      std::launch::async, [&] { return AsAgent(token, "GET", "/api/client/v1/config?version=2"); });
  HttpReply saved = AsAdmin("POST", "/api/admin/settings/frps", R"({"frps.bind_port":"7443"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  HttpReply renewed = waiting.get();
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  json::value next = ParseJson(renewed);
  EXPECT_EQ(next.at("version").as_int64(), 3);
  EXPECT_EQ(next.at("frp").at("server_port").as_int64(), 7443);
  EXPECT_EQ(next.at("frp").at("token").as_string(), kFrpsToken);
}

}  // namespace
}  // namespace tollgard::api::testing
