// The dashboard client against the stand-in answering as frps 0.70 (and as
// frps before 0.67) does.

#include <gtest/gtest.h>

#include <functional>

#include "fixtures/dashboard_standin.h"
#include "frpsapi/client.h"

namespace tollgard::frpsapi {
namespace {

using tollgard::testing::DashboardStandin;
using tollgard::testing::FrpsModel;

TEST(FrpsAnswers, ClientAndProxyListsFollowTheFrpcSessions) {
  struct Case {
    std::string name;
    std::function<void(FrpsModel&)> arrange;
    std::vector<std::pair<std::string, bool>> clients;         // user, online
    std::vector<std::pair<std::string, std::string>> proxies;  // tcp proxies: name, status
  };
  const Case cases[] = {
      {"an frpc without a clientID online",
       [](FrpsModel& frps) { frps.NewProxy(frps.Login({.user = "c1"}), {.name = "c1.web", .type = "tcp"}); },
       {{"c1", true}},
       {{"c1.web", "online"}}},
      {"an frpc without a clientID gone",
       [](FrpsModel& frps) {
         // Login returns the session that NewProxy and Disconnect need, so it is kept in a
         // variable here.
         std::string session = frps.Login({.user = "c1"});
         frps.NewProxy(session, {.name = "c1.web", .type = "tcp"});
         frps.Disconnect(session);
       },
       {},
       {{"c1.web", "offline"}}},
      {"an frpc with a clientID gone",
       [](FrpsModel& frps) {
         std::string session = frps.Login({.user = "c2", .clientID = "c2-fixed-id"});
         frps.NewProxy(session, {.name = "c2.rnd", .type = "tcp"});
         frps.Disconnect(session);
       },
       {{"c2", false}},
       {{"c2.rnd", "offline"}}},
      {"an frpc with a clientID back",
       [](FrpsModel& frps) {
         // The second login uses the same clientID and must bring the existing entry back online;
         // the expected list has one entry, not an offline and an online one.
         frps.Disconnect(frps.Login({.user = "c2", .clientID = "c2-fixed-id"}));
         frps.NewProxy(frps.Login({.user = "c2", .clientID = "c2-fixed-id"}),
                       {.name = "c2.rnd", .type = "tcp"});
       },
       {{"c2", true}},
       {{"c2.rnd", "online"}}},
      {"a proxy the frpc closed",
       [](FrpsModel& frps) {
         frps.NewProxy(frps.Login({.user = "c1"}), {.name = "c1.web", .type = "tcp"});
         // Only the proxy ends. The session goes on, so the client stays online while its proxy is
         // offline.
         frps.CloseProxy("c1.web");
       },
       {{"c1", true}},
       {{"c1.web", "offline"}}},
  };
  for (const Case& c : cases) {
    DashboardStandin frps("frps", "secret");
    c.arrange(frps.Model());
    Client api = New(frps.url(), "frps", "secret");

    auto clients = api.GetClients();
    ASSERT_TRUE(clients) << c.name << ": " << clients.error().message();
    // Two layers: the outer result says whether the call succeeded, the inner optional whether
    // this frps has a client list at all. Hence the double dereference in the loop below.
    ASSERT_TRUE(clients->has_value()) << c.name;
    std::vector<std::pair<std::string, bool>> seenClients;
    for (const ClientInfo& client : **clients) seenClients.emplace_back(client.User, client.Online);
    EXPECT_EQ(seenClients, c.clients) << c.name;

    auto proxies = api.GetProxies("tcp");
    ASSERT_TRUE(proxies) << c.name << ": " << proxies.error().message();
    std::vector<std::pair<std::string, std::string>> seenProxies;
    for (const ProxyInfo& proxy : *proxies) seenProxies.emplace_back(proxy.Name, proxy.Status);
    EXPECT_EQ(seenProxies, c.proxies) << c.name;
  }
}

// The limit reported is the one frps could read, not the text registered: "100KB" comes back as it
// is, while "100kb" comes back empty although the mode stays "server". An offline proxy reports
// neither limit nor mode, even though it was registered with "100KB".
TEST(FrpsAnswers, ProxyListsCarryTheBandwidthLimitFrpsKeeps) {
  struct Case {
    std::string name;
    tollgard::testing::FrpcProxy proxy;  // as registered
    bool online;
    std::string limit;
    std::string mode;
  };
  const Case cases[] = {
      {"no limit", {.name = "c1.web", .type = "tcp"}, true, "", "client"},
      {"frpc's own, in its default mode",
       {.name = "c1.web", .type = "tcp", .bandwidthLimit = "1MB"},
       true,
       "1MB",
       "client"},
      {"a plugin's, in server mode",
       {.name = "c1.web", .type = "tcp", .bandwidthLimit = "100KB", .bandwidthLimitMode = "server"},
       true,
       "100KB",
       "server"},
      {"a value frps cannot read is no limit",
       {.name = "c1.web", .type = "tcp", .bandwidthLimit = "100kb", .bandwidthLimitMode = "server"},
       true,
       "",
       "server"},
      {"offline", {.name = "c1.web", .type = "tcp", .bandwidthLimit = "100KB"}, false, "", ""},
  };
  for (const Case& c : cases) {
    DashboardStandin frps("frps", "secret");
    frps.Model().NewProxy(frps.Model().Login({.user = "c1"}), c.proxy);
    // The proxy has to be registered before it is closed; one that was never registered would not
    // be listed at all, and the size check below expects one entry.
    if (!c.online) frps.Model().CloseProxy(c.proxy.name);
    auto proxies = New(frps.url(), "frps", "secret").GetProxies("tcp");
    ASSERT_TRUE(proxies) << c.name << ": " << proxies.error().message();
    ASSERT_EQ(proxies->size(), 1u) << c.name;
    EXPECT_EQ(proxies->front().BandwidthLimit, c.limit) << c.name;
    EXPECT_EQ(proxies->front().BandwidthLimitMode, c.mode) << c.name;
  }
}

// The expected texts end at the last word, with no line break after it. In the second case the
// base URL's extra /frps makes the request miss, yet the error names only the API path
// /api/serverinfo, without the base.
TEST(FrpsAnswers, ErrorTextsLoseTheirFinalLineFeed) {
  DashboardStandin frps("frps", "secret");
  struct Case {
    std::string name;
    Client api;
    std::string error;
  };
  Case cases[] = {
      {"wrong password", New(frps.url(), "frps", "wrong"), "frps API /api/serverinfo 返回 401: Unauthorized"},
      {"dashboard URL with a path frps does not have", New(frps.url() + "/frps", "frps", "secret"),
       "frps API /api/serverinfo 返回 404: 404 page not found"},
  };
  for (Case& c : cases) {
    auto info = c.api.GetServerInfo();
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error().message(), c.error) << c.name;
  }
}

TEST(FrpsAnswers, AnUnknownProxyTypeIsAnEmptyList) {
  DashboardStandin frps("frps", "secret");
  // A tcp proxy is registered so that the empty answer can only come from the type asked for, not
  // from a server without proxies.
  frps.Model().NewProxy(frps.Model().Login({.user = "c1"}), {.name = "c1.web", .type = "tcp"});
  auto proxies = New(frps.url(), "frps", "secret").GetProxies("bogus");
  ASSERT_TRUE(proxies) << proxies.error().message();
  EXPECT_TRUE(proxies->empty());
}

// GetClients has three outcomes that callers must tell apart: an error, success without a list
// (frps too old to have one) and success with a list, which may be empty.
TEST(FrpsAnswers, FrpsBefore067HasNoClientList) {
  DashboardStandin frps("frps", "secret");
  Client api = New(frps.url(), "frps", "secret");
  auto none = api.GetClients();
  ASSERT_TRUE(none) << none.error().message();
  ASSERT_TRUE(none->has_value());  // 0.70 without clients: an empty list
  EXPECT_TRUE((*none)->empty());

  // The version changes under the same Client, so the second call must ask the server again and
  // not rely on the first answer. Server information still works with the older version.
  frps.Model().SetVersion("0.66.0");
  auto old = api.GetClients();
  ASSERT_TRUE(old) << old.error().message();
  EXPECT_FALSE(old->has_value());
  auto info = api.GetServerInfo();
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->Version, "0.66.0");
}

}  // namespace
}  // namespace tollgard::frpsapi
