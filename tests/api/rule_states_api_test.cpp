// A proxy the plug-in allows and frps then fails to listen for, over real HTTP:
// the rule must not read as running, its reason comes from frpc's report, and
// frpc's retries make one event row with a count.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "api/app_fixture.h"
#include "fixtures/dashboard_standin.h"

namespace tollgard::api::testing {
namespace {

using tollgard::testing::DashboardStandin;

constexpr char kDashboardPassword[] = "states-dash-pass";

class RuleStatesApiTest : public AppTest {
 protected:
  void Configure(config::Config& c) override { c.FrpsDashboard = dashboard.url(); }

  HttpReply Plugin(const std::string& op, const json::object& content) {
    json::object envelope{{"version", "0.1.0"}, {"op", op}, {"content", content}};
    HttpReply reply = Fetch(pluginPort, "POST", "/plugin", json::serialize(envelope));
    st().Flush();
    return reply;
  }

  HttpReply NewProxy(const NewClient& c, const std::string& frpName) {
    json::object metas{{"client_id", c.clientID}, {"client_key", c.secret}};
    return Plugin("NewProxy", {{"user", {{"user", c.clientID}, {"metas", metas}, {"run_id", "run-1"}}},
                               {"proxy_name", frpName},
                               {"proxy_type", "tcp"},
                               {"remote_port", 6000}});
  }

  // The rule's state and reason as the proxies page reads them.
  std::pair<std::string, std::string> ProxyState() {
    json::value rule = ParseJson(AsAdmin("GET", "/api/admin/proxies")).at(0);
    return {std::string(rule.at("state").as_string()), std::string(rule.at("state_reason").as_string())};
  }

  DashboardStandin dashboard{"frps", kDashboardPassword};
};

TEST_F(RuleStatesApiTest, AProxyFrpsFailedToListenForIsNeverRunning) {
  ASSERT_TRUE(st().SetSettings({{"frps.dashboard_password", kDashboardPassword}}));
  std::mutex seenMu;
  std::vector<service::RuleStateChange> seen;
  app->Service().States.OnChange([&](const service::RuleStateChange& change) {
    std::lock_guard lock(seenMu);
    seen.push_back(change);
  });

  NewClient c = CreateClient("nas");
  HttpReply made = AsAdmin("POST", "/api/admin/proxies",
                           json::serialize(json::object{{"client_id", c.id},
                                                        {"name", "web"},
                                                        {"type", "tcp"},
                                                        {"local_port", 80},
                                                        {"remote_port", 6000},
                                                        {"enabled", true}}));
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string frpName = c.clientID + ".web";
  tollgard::testing::FrpcLogin login;
  login.user = c.clientID;
  const std::string session = dashboard.Model().Login(login);

  // The plug-in allows the proxy; frps cannot listen, so it never lists it.
  ASSERT_EQ(ParseJson(NewProxy(c, frpName)).at("reject").as_bool(), false);
  EXPECT_EQ(ProxyState().first, "running") << "before any pass, the stored state stands";
  app->Service().SyncOnce();
  ASSERT_TRUE(app->Service().FrpsRuntime().Reachable) << app->Service().FrpsRuntime().LastError;
  EXPECT_EQ(ProxyState(), (std::pair<std::string, std::string>{"stopped", ""}));
  // run_status keeps its meaning: what the plug-in and the passes wrote last.
  EXPECT_EQ(ParseJson(AsAdmin("GET", "/api/admin/proxies")).at(0).at("run_status").as_string(), "stopped");

  // frpc retries 30 s later: allowed again, not listed yet.
  ASSERT_EQ(ParseJson(NewProxy(c, frpName)).at("reject").as_bool(), false);
  EXPECT_EQ(ProxyState().first, "starting");

  // The agent reports frpc's error: failed, whatever the plug-in allowed.
  std::string token = AgentToken(c);
  json::object report{
      {"frpc_running", true},
      {"proxies",
       json::array{json::object{{"name", "web"}, {"status", "start error"}, {"error", "port unavailable"}}}}};
  ASSERT_EQ(AsAgent(token, "POST", "/api/client/v1/report", json::serialize(report)).status, 200);
  EXPECT_EQ(ProxyState(), (std::pair<std::string, std::string>{"failed", "port unavailable"}));
  app->Service().SyncOnce();
  ASSERT_EQ(ParseJson(NewProxy(c, frpName)).at("reject").as_bool(), false);
  EXPECT_EQ(ProxyState(), (std::pair<std::string, std::string>{"failed", "port unavailable"}));

  // The client's answer carries its rules' states for the popover.
  json::value client = ParseJson(AsAdmin("GET", "/api/admin/clients?page=1")).at("items").at(0);
  EXPECT_EQ(json::serialize(client.at("rule_states")),
            R"([{"name":"web","frp_name":")" + frpName +
                R"(","state":"failed","state_reason":"port unavailable"}])");

  // Three registrations within minutes: one row of the event log.
  json::value logs = ParseJson(AsAdmin("GET", "/api/admin/logs?event=proxy_start"));
  ASSERT_EQ(logs.at("total").as_int64(), 1) << json::serialize(logs);
  EXPECT_EQ(logs.at("items").at(0).at("count").as_int64(), 3);
  EXPECT_GE(logs.at("items").at(0).at("last_at").as_string(),
            logs.at("items").at(0).at("created_at").as_string());

  // The port is free again: frps lists it, frpc reports it running.
  dashboard.Model().NewProxy(session, {.name = frpName, .type = "tcp", .remotePort = 6000});
  report["proxies"] = json::array{json::object{{"name", "web"}, {"status", "running"}, {"error", ""}}};
  ASSERT_EQ(AsAgent(token, "POST", "/api/client/v1/report", json::serialize(report)).status, 200);
  app->Service().SyncOnce();
  EXPECT_EQ(ProxyState(), (std::pair<std::string, std::string>{"running", ""}));

  // The settled states, one change each: the retry allowed after the last
  // pass read as starting until the next pass listed it.
  std::lock_guard lock(seenMu);
  std::vector<std::string> codes;
  for (const auto& change : seen) {
    EXPECT_EQ(change.FrpName, frpName);
    EXPECT_EQ(change.ClientRow, c.id);
    codes.push_back(change.After.Code);
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"stopped", "failed", "starting", "running"}));
}

}  // namespace
}  // namespace tollgard::api::testing
