// frps's stand-in against the real plugin listener, from frpc's proxy to the
// admin's list: what the plugin decides is what frps enforces and reports.
#include <gtest/gtest.h>

#include "api/api_fixture.h"
#include "fixtures/dashboard_standin.h"
#include "fixtures/plugin_calls.h"

namespace tollgard::api {
namespace {

using tollgard::testing::DashboardStandin;
using tollgard::testing::FrpcProxy;
using tollgard::testing::PluginEndpoint;

class FrpsRoundTripTest : public testing::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // The same pair frps_ is built with; a sync pass logs in to the dashboard with these settings.
    ASSERT_TRUE(
        st().SetSettings({{"frps.dashboard_user", "frps"}, {"frps.dashboard_password", "dash-pass"}}));
    cfg_.FrpsDashboard = frps_.url();
    store::Client c;
    c.ClientID = c.Name = "c1";
    c.SecretHash = "hash";
    c.Enabled = c.AllowTCP = c.AllowRemotePort = true;
    // Two running proxies fill this client, which the restart test relies on.
    c.MaxProxies = 2;
    ASSERT_TRUE(st().CreateClient(c));
    service::ProxyInput sink;
    sink.Name = "sink";
    sink.Type = "tcp";
    sink.LocalPort = 9000;
    sink.RemotePort = 45001;
    // Differs from the 1MB that frpc asks for below, so the test can tell whose limit was
    // registered.
    sink.BandwidthLimit = "100KB";
    sink.AllowedSources = "203.0.113.0/24, 2001:db8::/32";
    sink.Enabled = true;
    ASSERT_TRUE(svc().CreateProxy(c.ID, sink));
    session_ = frps_.Model().Login({.user = "c1", .metas = {{"client_id", "c1"}, {"client_key", "k"}}});
  }

  PluginEndpoint plugin() { return {plugin_port(), "/plugin"}; }

  DashboardStandin frps_{"frps", "dash-pass"};
  std::string session_;
};

TEST_F(FrpsRoundTripTest, TheLimitAndTheSourcesHoldAtFrps) {
  auto started =
      AskNewProxy(plugin(), frps_.Model(), session_,
                  {.name = "c1.sink", .type = "tcp", .remotePort = 45001, .bandwidthLimit = "1MB"});
  ASSERT_TRUE(started.allowed) << started.rejectReason;
  EXPECT_EQ(started.fault, "");
  EXPECT_EQ(started.registered.bandwidthLimit, "100KB");
  EXPECT_EQ(started.registered.bandwidthLimitMode, "server");

  // The views learn frps's side only from a pass, so it comes after the registration and before
  // the list is read.
  svc().SyncOnce();
  ASSERT_EQ(svc().FrpsRuntime().LastError, "");
  auto views = svc().ListProxyViews(0);
  ASSERT_TRUE(views);
  ASSERT_EQ(views->size(), 1u);
  EXPECT_EQ(views->front().FrpsBandwidthLimit, "100KB");
  EXPECT_EQ(views->front().FrpsBandwidthLimitMode, "server");

  // 2001:db8::5 lies in 2001:db8::/32; the brackets keep the address apart from the port.
  auto inside = AskNewUserConn(plugin(), frps_.Model(), "c1.sink", "[2001:db8::5]:56556");
  EXPECT_TRUE(inside.allowed) << inside.rejectReason;
  auto outside = AskNewUserConn(plugin(), frps_.Model(), "c1.sink", "198.51.100.1:52734");
  EXPECT_FALSE(outside.allowed);
  EXPECT_EQ(outside.rejectReason, "来源地址未授权");
  EXPECT_EQ(outside.fault, "");
  EXPECT_TRUE(AskNewWorkConn(plugin(), frps_.Model(), session_).allowed);
}

// frps lists what runs; a pass after a restart of ours teaches the limit
// what the plugin's own decisions did not see.
TEST_F(FrpsRoundTripTest, TheRunningCountComesBackFromFrpsAfterARestart) {
  // These two go straight into the model, past the plugin, so no decision of the plugin has
  // counted them.
  frps_.Model().NewProxy(session_, {.name = "c1.a", .type = "tcp", .remotePort = 6001});
  frps_.Model().NewProxy(session_, {.name = "c1.b", .type = "tcp", .remotePort = 6002});
  auto beforePass =
      AskNewProxy(plugin(), frps_.Model(), session_, {.name = "c1.c", .type = "tcp", .remotePort = 6003});
  EXPECT_TRUE(beforePass.allowed) << "nothing known to run yet";
  // Leaves c1.a and c1.b running at frps: two of two allowed, so c1.d would be the third.
  frps_.Model().CloseProxy("c1.c");

  svc().SyncOnce();
  ASSERT_EQ(svc().FrpsRuntime().LastError, "");
  auto afterPass =
      AskNewProxy(plugin(), frps_.Model(), session_, {.name = "c1.d", .type = "tcp", .remotePort = 6004});
  EXPECT_FALSE(afterPass.allowed);
  EXPECT_EQ(afterPass.rejectReason, "代理数量超过上限");
}

}  // namespace
}  // namespace tollgard::api
