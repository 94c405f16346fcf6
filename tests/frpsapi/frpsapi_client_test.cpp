#include <gtest/gtest.h>

#include "fixtures/dashboard_standin.h"
#include "frpsapi/client.h"
#include "frpsapi/decode.h"

namespace tollgard::frpsapi {
namespace {

using tollgard::testing::DashboardAnswer;
using tollgard::testing::DashboardStandin;

// The order of the two members matters: api is built from frps.url(), and members are initialised
// in the order of their declaration.
class FrpsApiClientTest : public ::testing::Test {
 protected:
  DashboardStandin frps{"frps", "secret"};
  Client api = New(frps.url(), "frps", "secret");
};

TEST_F(FrpsApiClientTest, ReadsTheThreeAnswers) {
  // The answers carry members the client has no use for, such as "extra" with a nested array, and
  // these must not disturb the decoding.
  frps.SetAnswer("/api/serverinfo",
                 {200, R"({"version":"0.70.1","bindPort":7000,"vhostHTTPPort":80,"vhostHTTPSPort":443,)"
                       R"("totalTrafficIn":9000000000,"totalTrafficOut":2,"curConns":3,"clientCounts":4,)"
                       R"("proxyTypeCount":{"tcp":5,"http":1},"maxPoolCount":5,"extra":{"nested":[1]}})"});
  frps.SetAnswer("/api/clients",
                 {200, R"([{"key":"k","user":"c1","clientID":"cid","runID":"r","version":"0.70.1",)"
                       R"("hostname":"h","clientIP":"10.0.0.1","firstConnectedAt":1,"lastConnectedAt":2,)"
                       R"("online":true},{"user":"c2"}])"});
  frps.SetAnswer("/api/proxy/stcp",
                 {200, R"({"proxies":[{"name":"c1.ssh","conf":{"type":"stcp"},"user":"c1","clientID":"cid",)"
                       R"("todayTrafficIn":10,"todayTrafficOut":20,"curConns":1,"status":"online",)"
                       R"("lastStartTime":"s","lastCloseTime":"c"}]})"});

  auto info = api.GetServerInfo();
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->Version, "0.70.1");
  EXPECT_EQ(info->BindPort, 7000);
  EXPECT_EQ(info->VhostHTTPPort, 80);
  EXPECT_EQ(info->VhostHTTPSPort, 443);
  // 9000000000 does not fit into 32 bits, so the traffic totals need a 64-bit type all the way
  // from the JSON.
  EXPECT_EQ(info->TotalTrafficIn, 9000000000);
  EXPECT_EQ(info->TotalTrafficOut, 2);
  EXPECT_EQ(info->CurConns, 3);
  EXPECT_EQ(info->ClientCounts, 4);
  EXPECT_EQ(info->ProxyTypeCounts, (std::map<std::string, std::int64_t>{{"http", 1}, {"tcp", 5}}));

  auto listed = api.GetClients();
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_TRUE(listed->has_value());
  const std::vector<ClientInfo>& clients = **listed;
  ASSERT_EQ(clients.size(), 2u);
  const ClientInfo& c = clients.at(0);
  EXPECT_EQ(std::tie(c.Key, c.User, c.ClientID, c.RunID, c.Version, c.Hostname, c.ClientIP),
            std::make_tuple("k", "c1", "cid", "r", "0.70.1", "h", "10.0.0.1"));
  EXPECT_EQ(c.FirstConnectedAt, 1);
  EXPECT_EQ(c.LastConnectedAt, 2);
  EXPECT_TRUE(c.Online);
  EXPECT_EQ(clients.at(1).User, "c2");
  // The second client's JSON has only "user"; the members it lacks come out as false and as empty
  // strings, not as an error.
  EXPECT_FALSE(clients.at(1).Online);
  EXPECT_EQ(clients.at(1).ClientIP, "");

  auto proxies = api.GetProxies("stcp");
  ASSERT_TRUE(proxies) << proxies.error().message();
  ASSERT_EQ(proxies->size(), 1u);
  const ProxyInfo& p = proxies->at(0);
  EXPECT_EQ(std::tie(p.Name, p.User, p.ClientID, p.Status, p.LastStartTime, p.LastCloseTime),
            std::make_tuple("c1.ssh", "c1", "cid", "online", "s", "c"));
  EXPECT_EQ(p.TodayTrafficIn, 10);
  EXPECT_EQ(p.TodayTrafficOut, 20);
  EXPECT_EQ(p.CurConns, 1);

  // One request for each call, in call order, with the proxy type as the last segment of the path.
  EXPECT_EQ(frps.Paths(), (std::vector<std::string>{"/api/serverinfo", "/api/clients", "/api/proxy/stcp"}));
}

TEST_F(FrpsApiClientTest, BasicAuthenticationIsAlwaysSent) {
  frps.SetAnswer("/api/clients", {200, "[]"});
  ASSERT_TRUE(api.GetClients());
  // Empty credentials do not drop the header: the Authorization value is still sent, built from an
  // empty user and an empty password. It is the server that refuses it.
  Client anonymous = New(frps.url(), "", "");
  auto refused = anonymous.GetClients();
  ASSERT_FALSE(refused);
  EXPECT_EQ(frps.Authorizations(), (std::vector<std::string>{"Basic ZnJwczpzZWNyZXQ=", "Basic Og=="}));
}

TEST_F(FrpsApiClientTest, OtherStatusesAreReportedWithPathAndBody) {
  Client wrong = New(frps.url(), "frps", "wrong");
  auto refused = wrong.GetServerInfo();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "frps API /api/serverinfo 返回 401: Unauthorized");

  // Only the final line feed goes.
  frps.SetAnswer("/api/clients", {500, "  internal trouble\n\n"});
  auto failed = api.GetClients();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "frps API /api/clients 返回 500:   internal trouble\n");

  frps.SetAnswer("/api/proxy/sudp", {503, "busy"});
  auto busy = api.GetProxies("sudp");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), "frps API /api/proxy/sudp 返回 503: busy");
}

TEST_F(FrpsApiClientTest, UndecodableAnswersAreWrapped) {
  // A 200 status alone is not enough: a page of HTML must become a decode error. The message is a
  // fixed prefix followed by the text of the cause, which stays reachable through cause().
  frps.SetAnswer("/api/serverinfo", {200, "<html>dashboard</html>"});
  auto info = api.GetServerInfo();
  ASSERT_FALSE(info);
  EXPECT_TRUE(info.error().message().starts_with("解析 frps API 响应失败: ")) << info.error().message();
  ASSERT_NE(info.error().cause(), nullptr);
  EXPECT_EQ(info.error().message(), "解析 frps API 响应失败: " + info.error().cause()->message());
}

TEST_F(FrpsApiClientTest, BodiesAreCutAtEightMebibytes) {
  // Nine mebibytes of letters between quotes, one more than the client reads. Cut at eight, the
  // string has lost its closing quote and cannot be parsed.
  const std::string big = "\"" + std::string(9 << 20, 'a') + "\"";
  frps.SetAnswer("/api/clients", {200, big});
  auto clients = api.GetClients();
  ASSERT_FALSE(clients);
  EXPECT_TRUE(clients.error().message().starts_with("解析 frps API 响应失败: ")) << clients.error().message();

  frps.SetAnswer("/api/clients", {502, big});
  auto failed = api.GetClients();
  ASSERT_FALSE(failed);
  const std::string prefix = "frps API /api/clients 返回 502: ";
  // The error message shows the size of the cut exactly: the prefix plus 8 << 20 = 8388608 bytes
  // of body.
  EXPECT_EQ(failed.error().message().size(), prefix.size() + (8u << 20));

  // One bracket, 8388606 spaces and one bracket make exactly 8388608 bytes. The closing bracket is
  // the last byte allowed, so a limit one byte lower would lose it and fail the parse.
  const std::string fits = "[" + std::string((8 << 20) - 2, ' ') + "]";
  frps.SetAnswer("/api/clients", {200, fits});
  auto exact = api.GetClients();
  // The text is shortened so that a failure does not print megabytes.
  ASSERT_TRUE(exact) << exact.error().message().substr(0, 200);
}

TEST_F(FrpsApiClientTest, TransportFailuresAreTheHttpClientsOwn) {
  // An empty URL means that no dashboard is configured; the call fails with its own message,
  // without the connection prefix the other failures have.
  Client unconfigured = New("", "frps", "secret");
  auto none = unconfigured.GetServerInfo();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "frps Dashboard API 未配置");
  EXPECT_TRUE(frps.Paths().empty());

  std::string closedURL;
  {
    DashboardStandin gone("frps", "secret");
    closedURL = gone.url();
  }
  auto refused = New(closedURL, "frps", "secret").GetServerInfo();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("无法连接 frps 管理接口: Get \"" + closedURL +
                                                    "/api/serverinfo\": "))
      << refused.error().message();
  EXPECT_EQ(refused.error().kind(), util::ErrorKind::kUnavailable);

  // Without a scheme, host:port does not parse as a URL and is used unchanged: the request fails.
  std::string hostPort = frps.url().substr(std::string("http://").size());
  auto schemeless = New(hostPort, "frps", "secret").GetServerInfo();
  ASSERT_FALSE(schemeless);
  EXPECT_TRUE(schemeless.error().message().starts_with("无法连接 frps 管理接口: Get \"" + hostPort +
                                                       "/api/serverinfo\": "))
      << schemeless.error().message();
  EXPECT_TRUE(frps.Paths().empty());
}

TEST_F(FrpsApiClientTest, ASilentServerTimesOutAfterSixSeconds) {
  frps.SetAnswer("/api/serverinfo", {200, "", /*stall=*/true});
  auto info = api.GetServerInfo();
  ASSERT_FALSE(info);
  EXPECT_NE(info.error().message().find("timed out"), std::string::npos) << info.error().message();
}

TEST(FrpsApiUrl, SchemeRuleAndPathSegments) {
  const std::pair<std::string, std::string> bases[] = {
      {"http://127.0.0.1:7002", "http://127.0.0.1:7002"},
      {"https://frps.example.com", "https://frps.example.com"},
      {"frps.example.com", "http://frps.example.com"},
      {"frps.example.com/base", "http://frps.example.com/base"},
      {"127.0.0.1:7002", "127.0.0.1:7002"},  // does not parse: a colon in the first segment
      {"localhost:7002", "localhost:7002"},  // parses with the scheme "localhost"
      {":7002", ":7002"},                    // missing scheme: does not parse
      {"host%zz", "host%zz"},                // bad escape: does not parse
      {"a b", "http://a b"},
  };
  for (const auto& [base, expected] : bases) EXPECT_EQ(withDefaultScheme(base), expected) << base;

  // A slash or question mark left as it is would start a new segment or the query, so both are
  // escaped. A colon and an at sign are legal inside a segment and stay. Letters outside ASCII are
  // escaped byte by byte in UTF-8: é gives the two bytes C3 and A9.
  const std::pair<std::string, std::string> segments[] = {
      {"tcp", "tcp"}, {"a b", "a%20b"}, {"x/y", "x%2Fy"}, {"q?", "q%3F"}, {"é", "%C3%A9"}, {"a:b@c", "a:b@c"},
  };
  for (const auto& [segment, expected] : segments) EXPECT_EQ(escapePathSegment(segment), expected) << segment;
}

// Missing, unknown and null members are accepted, and so is null as the whole body; a value of the
// wrong type is an error that names the type and member. An integer member refuses 1.5 as well as
// 9223372036854775808, which is one more than an int64 can hold.
TEST(FrpsApiDecode, LenientOnMembersStrictOnTypes) {
  struct Case {
    std::string body;
    std::string error;  // empty: decodes
  };
  const Case serverInfo[] = {
      {R"({})", ""},
      {"null", ""},
      {" {\"version\":null,\"curConns\":null} \n", ""},
      {R"({"version":"1","unknown":[1,2]})", ""},
      {R"({"version":5})", "cannot unmarshal number into ServerInfo.version of type string"},
      {R"({"curConns":"5"})", "cannot unmarshal string into ServerInfo.curConns of type int64"},
      {R"({"curConns":1.5})", "cannot unmarshal number into ServerInfo.curConns of type int64"},
      {R"({"curConns":9223372036854775808})",
       "cannot unmarshal number into ServerInfo.curConns of type int64"},
      {R"({"proxyTypeCount":{"tcp":"x"}})",
       "cannot unmarshal string into ServerInfo.proxyTypeCount of type int64"},
      {R"([])", "cannot unmarshal array into ServerInfo of type object"},
  };
  for (const Case& c : serverInfo) {
    auto decoded = decodeServerInfo(c.body);
    EXPECT_EQ(decoded ? "" : decoded.error().message(), c.error) << c.body;
  }
  // The largest int64 must arrive exactly; passing through a double would round it up by one, out
  // of range.
  EXPECT_EQ(decodeServerInfo(R"({"curConns":9223372036854775807})").value().CurConns, 9223372036854775807);
  // Only one JSON value is allowed: a second one after it fails, and so does an empty body.
  EXPECT_FALSE(decodeServerInfo("{} {}"));
  EXPECT_FALSE(decodeServerInfo(""));

  // Null in place of the list is an empty list, but null as an element still counts as one client.
  EXPECT_TRUE(decodeClients("null").value().empty());
  EXPECT_EQ(decodeClients("[null]").value().size(), 1u);
  EXPECT_EQ(decodeClients(R"({})").error().message(),
            "cannot unmarshal object into []ClientInfo of type array");
  EXPECT_EQ(decodeClients(R"([{"online":"yes"}])").error().message(),
            "cannot unmarshal string into ClientInfo.online of type bool");

  // The proxy list comes wrapped in an object, unlike the client list, so {} is valid here and
  // means no proxies. If "proxies" is present and not null, it must be an array.
  EXPECT_TRUE(decodeProxies(R"({})").value().empty());
  EXPECT_TRUE(decodeProxies(R"({"proxies":null})").value().empty());
  EXPECT_EQ(decodeProxies(R"({"proxies":[{"name":"a"}]})").value().at(0).Name, "a");
  EXPECT_EQ(decodeProxies(R"({"proxies":{}})").error().message(),
            "cannot unmarshal object into proxy list.proxies of type array");
}

}  // namespace
}  // namespace tollgard::frpsapi
