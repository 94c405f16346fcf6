// What the plugin enforces beyond the door, over real HTTP and a real
// database: another client's ports and domains, the limit of running
// proxies, clients that run only their rules, bandwidth limits handed to
// frps, and the sources that may reach a rule.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "api/api_fixture.h"
#include "api/plugin_answers.h"
#include "metrics/registry.h"
#include "support/http_test_client.h"

namespace tollgard::api {
namespace {

using tollgard::testing::Fetch;

using tollgard::testing::Answer;
using tollgard::testing::Quote;

// Builds plugin requests as JSON text, posts them to the real plugin listener and compares the
// answers byte for byte. Clients go into the store directly, while rules pass through the
// service's own checks, so a test starts from a state the console could have made. Call() flushes
// the store before it returns, so a later request or log query sees what the earlier one wrote.
// Requests within a test build on each other, because the plugin remembers which proxies it let
// start.
class PluginEnforcementTest : public testing::ApiTest {
 protected:
  // A client with every type, port and domain permission and no limit.
  store::Client AddClient(const std::string& clientID,
                          const std::function<void(store::Client&)>& adjust = {}) {
    store::Client c;
    c.ClientID = clientID;
    c.Name = clientID;
    c.SecretHash = "hash";
    c.Enabled = c.AllowTCP = c.AllowUDP = c.AllowHTTP = c.AllowHTTPS = true;
    c.AllowRemotePort = c.AllowCustomDomain = c.AllowSubdomain = true;
    EXPECT_TRUE(st().CreateClient(c));
    // The changes are made on the client already stored and then written a second time. The
    // returned copy carries its ID and the changes, so a test can alter it and update it again.
    if (adjust) {
      adjust(c);
      EXPECT_TRUE(st().UpdateClient(c));
    }
    return c;
  }

  static service::ProxyInput Rule(std::string name, std::string type, std::int64_t remotePort = 0,
                                  std::string domains = "", std::string locations = "",
                                  std::string subdomain = "") {
    service::ProxyInput in;
    in.Name = std::move(name);
    in.Type = std::move(type);
    in.RemotePort = remotePort;
    in.CustomDomains = std::move(domains);
    in.Locations = std::move(locations);
    in.Subdomain = std::move(subdomain);
    return in;
  }

  // A rule of client `c` through the console's own checks.
  store::Proxy AddRule(const store::Client& c, service::ProxyInput in) {
    // Fills in what the tests leave out: a rule is enabled, and a local port of 0 becomes 80.
    in.Enabled = true;
    if (in.LocalPort == 0) in.LocalPort = 80;
    auto rule = svc().CreateProxy(c.ID, in);
    // GoogleTest evaluates the streamed message only when the check fails, so error() is not
    // called on a result that holds a rule.
    EXPECT_TRUE(rule) << in.Name << ": " << rule.error().message();
    return rule.value_or(store::Proxy{});
  }

  // The answer; what the call wrote is written behind it, and in the
  // database by the time this returns.
  std::string Call(const std::string& body) {
    // A refusal is also a 200; the verdict is in the body.
    auto reply = Fetch(plugin_port(), "POST", "/plugin", body);
    EXPECT_EQ(reply.status, 200);
    st().Flush();
    return reply.body;
  }

  // The user doubles as the client_id, and the proxy name gets it as a prefix: user c1 and name
  // ssh give c1.ssh. `more` is raw JSON members without a leading comma, such as
  // "remote_port":6001; an empty one adds no comma either.
  static std::string NewProxy(const std::string& user, const std::string& name, const std::string& type,
                              const std::string& more) {
    return R"({"version":"0.1.0","op":"NewProxy","content":{"user":{"user":)" + Quote(user) +
           R"(,"metas":{"client_id":)" + Quote(user) + R"(},"run_id":"r1"},"proxy_name":)" +
           Quote(user + "." + name) + R"(,"proxy_type":)" + Quote(type) + (more.empty() ? "" : "," + more) +
           "}}";
  }

  // Prefixes the name as NewProxy does, so the same two arguments close what they started.
  static std::string CloseProxy(const std::string& user, const std::string& name) {
    return R"({"op":"CloseProxy","content":{"user":{"user":)" + Quote(user) + R"(},"proxy_name":)" +
           Quote(user + "." + name) + "}}";
  }

  // The user is fixed to c1, and the proxy name is taken whole, prefix included, unlike in the two
  // builders above.
  static std::string UserConn(const std::string& frpName, const std::string& remoteAddr) {
    return R"({"version":"0.1.0","op":"NewUserConn","content":{"user":{"user":"c1","metas":{"client_id":"c1"},)"
           R"("run_id":"r1"},"proxy_name":)" +
           Quote(frpName) + R"(,"proxy_type":"tcp","remote_addr":)" + Quote(remoteAddr) + "}}";
  }

  // The tests take the first row as the latest one.
  std::vector<store::ConnectionLog> Logs(const std::string& event) {
    return st().ListLogs(0, event, "", 500, 0)->logs;
  }

  // Waits for the event log to hold `count` rows of `event`: the rows of
  // refused connections are written behind their answers.
  std::vector<store::ConnectionLog> WaitForLogs(const std::string& event, std::size_t count) {
    // Each round waits for an empty task queued at the store instead of sleeping. The bound of
    // 2000 rounds turns rows that never come into a failed size check and not a hang.
    for (int i = 0; i < 2000 && Logs(event).size() < count; ++i) {
      (void)st().Queue([] { return util::Result<void>{}; })->Wait();
    }
    // May hold fewer or more rows than asked for, so the callers check the size themselves.
    return Logs(event);
  }
};

TEST_F(PluginEnforcementTest, AnotherClientsPortsAndDomainsAreRefusedWhateverThePermissions) {
  store::Client a = AddClient("ca");
  store::Client b = AddClient("cb");
  // No proxy of cb has been started when the first cases run: its enabled rules alone hold these
  // addresses.
  AddRule(b, Rule("ssh", "tcp", 6002));
  AddRule(b, Rule("api", "http", 0, "www.b.com", "/api"));
  AddRule(b, Rule("tls", "https", 0, "secure.b.com"));
  AddRule(b, Rule("sub", "http", 0, "", "", "bee"));
  AddRule(b, Rule("wild", "http", 0, "*.wild.com"));
  // Two clients can share a domain when their rules name different paths, here /b for cb and /a
  // for ca.
  AddRule(b, Rule("shared", "http", 0, "shared.com", "/b"));
  AddRule(a, Rule("shared", "http", 0, "shared.com", "/a"));
  store::Proxy off = AddRule(b, Rule("off", "tcp", 6004));
  // Created enabled and then switched off, which gives port 6004 free to others.
  ASSERT_TRUE(svc().ToggleProxy(off.ID, false));

  struct Case {
    const char* what;
    std::string user, name, type, more, reason;
  };
  const Case cases[] = {
      {"another client's port", "ca", "x", "tcp", R"("remote_port":6002)",
       "远端端口 6002 已被其他客户端占用"},
      {"the same number over udp", "ca", "x", "udp", R"("remote_port":6002)", ""},
      {"ad-hoc beside it", "ca", "x", "tcp", R"("remote_port":6003)", ""},
      {"a disabled rule's port", "ca", "x", "tcp", R"("remote_port":6004)", ""},
      {"its own port", "cb", "ssh", "tcp", R"("remote_port":6002)", ""},
      {"another client's domain on another path", "ca", "x", "http",
       R"("custom_domains":["www.b.com"],"locations":["/other"])", "自定义域名 www.b.com 已被其他客户端占用"},
      {"the domain in capitals", "ca", "x", "http", R"("custom_domains":["WWW.B.COM"])",
       "自定义域名 www.b.com 已被其他客户端占用"},
      {"an https domain", "ca", "x", "https", R"("custom_domains":["secure.b.com"])",
       "自定义域名 secure.b.com 已被其他客户端占用"},
      {"a subdomain", "ca", "x", "http", R"("subdomain":"bee")", "子域名 bee 已被其他客户端占用"},
      {"a name under a wildcard", "ca", "x", "http", R"("custom_domains":["x.wild.com"])",
       "自定义域名 x.wild.com 已被其他客户端占用"},
      {"a domain nobody holds", "ca", "x", "http", R"("custom_domains":["free.com"])", ""},
      {"its own path of a shared domain", "ca", "shared", "http",
       R"("custom_domains":["shared.com"],"locations":["/a"])", ""},
      {"the other client's path of a shared domain", "ca", "x", "http",
       R"("custom_domains":["shared.com"],"locations":["/b"])",
       "自定义域名 shared.com 路径 /b 已被其他客户端占用"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(NewProxy(c.user, c.name, c.type, c.more)), Answer(c.reason)) << c.what;
  }
  // A refusal for another client's address is worth a warning in the log.
  auto rows = Logs("proxy_start");
  // No waiting is needed, as Call() has flushed. The last case is a refusal, so its row is the
  // newest.
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().Level, "warn");
  EXPECT_EQ(rows.front().Message, "自定义域名 shared.com 路径 /b 已被其他客户端占用");
}

TEST_F(PluginEnforcementTest, TheLimitCountsRunningProxiesRulesAndAdHocAlike) {
  // The steps run 1 for ssh, 2 with adhoc, still 2 when ssh is sent again, and a refusal for
  // third. Closing adhoc brings the count to 1, so third fits on its second try.
  store::Client c = AddClient("c1", [](store::Client& c) { c.MaxProxies = 2; });
  AddRule(c, Rule("ssh", "tcp", 6001));
  AddRule(c, Rule("idle", "tcp", 6009));  // enabled, never started
  EXPECT_EQ(Call(NewProxy("c1", "ssh", "tcp", R"("remote_port":6001)")), Answer(""));
  EXPECT_EQ(Call(NewProxy("c1", "adhoc", "tcp", R"("remote_port":6002)")), Answer(""));
  // Counted by name: a repeat of a running proxy has to pass even when the client is full.
  EXPECT_EQ(Call(NewProxy("c1", "ssh", "tcp", R"("remote_port":6001)")), Answer("")) << "sent again";
  EXPECT_EQ(Call(NewProxy("c1", "third", "tcp", R"("remote_port":6003)")), Answer("代理数量超过上限"));
  EXPECT_EQ(Call(CloseProxy("c1", "adhoc")), Answer(""));
  EXPECT_EQ(Call(NewProxy("c1", "third", "tcp", R"("remote_port":6003)")), Answer(""));
  // Zero means no limit, so fourth starts although ssh and third fill the old limit of two.
  c.MaxProxies = 0;
  ASSERT_TRUE(st().UpdateClient(c));
  EXPECT_EQ(Call(NewProxy("c1", "fourth", "tcp", R"("remote_port":6004)")), Answer(""));
}

TEST_F(PluginEnforcementTest, AClientThatRunsOnlyItsRulesGetsNothingElse) {
  // The client keeps all its type, port and domain permissions, so the refusals below come from
  // this switch alone.
  store::Client c = AddClient("c1", [](store::Client& c) { c.RegisteredOnly = true; });
  AddRule(c, Rule("ssh", "tcp", 6001));
  AddRule(c, Rule("web", "http", 0, "a.com, b.com", "/x"));
  const std::string refused = "代理未登记：该客户端只允许运行已登记的代理";
  struct Case {
    const char* what;
    std::string name, type, more, reason;
  };
  // Name, type, port, domains and paths all have to agree with the rule. Domains compare as a set
  // without regard to case, so B.com and a.com match "a.com, b.com". Leaving out the path is a
  // mismatch too, and so is the rule's port under another name.
  const Case cases[] = {
      {"its rule", "ssh", "tcp", R"("remote_port":6001)", ""},
      {"another port", "ssh", "tcp", R"("remote_port":6002)", refused},
      {"another type", "ssh", "udp", R"("remote_port":6001)", refused},
      {"an ad-hoc name", "other", "tcp", R"("remote_port":6001)", refused},
      {"its domains in another order", "web", "http",
       R"("custom_domains":["B.com","a.com"],"locations":["/x"])", ""},
      {"one domain short", "web", "http", R"("custom_domains":["a.com"],"locations":["/x"])", refused},
      {"another path", "web", "http", R"("custom_domains":["a.com","b.com"])", refused},
  };
  for (const Case& k : cases)
    EXPECT_EQ(Call(NewProxy("c1", k.name, k.type, k.more)), Answer(k.reason)) << k.what;
}

// The rewrite real frps enforced, byte for byte: the content frps sent with
// bandwidth_limit replaced where it stands and the mode appended.
TEST_F(PluginEnforcementTest, ABandwidthLimitIsHandedToFrpsInTheWholeContent) {
  store::Client c = AddClient("c1");
  service::ProxyInput sink = Rule("sink", "tcp", 45001);
  // Lower than the 1MB in the request, so the answer shows that the rule's value wins.
  sink.BandwidthLimit = "100KB";
  AddRule(c, sink);
  const std::string request =
      R"({"version":"0.1.0","op":"NewProxy","content":{"user":{"user":"c1","metas":{"client_id":"c1","client_key":"k1-secret"},"run_id":"c420efe036aa1795"},"proxy_name":"c1.sink","proxy_type":"tcp","bandwidth_limit":"1MB","remote_port":45001}})";
  // Has another shape than Answer() builds: unchange is false and there is no reject_reason. frps
  // then takes this content in place of its own, so members the plugin does not care about, such
  // as run_id, have to be in it.
  const std::string captured =
      R"({"reject":false,"unchange":false,"content":{"user":{"user":"c1","metas":{"client_id":"c1","client_key":"k1-secret"},"run_id":"c420efe036aa1795"},"proxy_name":"c1.sink","proxy_type":"tcp","bandwidth_limit":"100KB","remote_port":45001,"bandwidth_limit_mode":"server"}})";
  EXPECT_EQ(Call(request), captured + "\n");

  // Without a limit of its own a proxy takes the client's; without either, frps changes nothing.
  c.BandwidthLimit = "1.5MB";
  // Neither the request nor a rule gives adhoc a limit, so both bandwidth members are appended at
  // the end. The value 1.5MB is passed on as it was written.
  ASSERT_TRUE(st().UpdateClient(c));
  EXPECT_EQ(
      Call(NewProxy("c1", "adhoc", "tcp", R"("remote_port":6001,"use_encryption":true)")),
      R"({"reject":false,"unchange":false,"content":{"user":{"user":"c1","metas":{"client_id":"c1"},)"
      R"("run_id":"r1"},"proxy_name":"c1.adhoc","proxy_type":"tcp","remote_port":6001,"use_encryption":true,)"
      R"("bandwidth_limit":"1.5MB","bandwidth_limit_mode":"server"}})"
      "\n");
  c.BandwidthLimit = "";
  // With the client's limit gone too, the answer goes back to unchange true with null content.
  ASSERT_TRUE(st().UpdateClient(c));
  EXPECT_EQ(Call(NewProxy("c1", "adhoc", "tcp", R"("remote_port":6001)")), Answer(""));
}

TEST_F(PluginEnforcementTest, OnlyTheListedSourcesReachARuleAndRefusalsAreSummed) {
  store::Client c = AddClient("c1");
  service::ProxyInput ssh = Rule("ssh", "tcp", 6001);
  // Only ssh gets a list; the rule named open has none and takes connections from everywhere.
  ssh.AllowedSources = "203.0.113.0/24, 2001:db8::/32";
  AddRule(c, ssh);
  AddRule(c, Rule("open", "tcp", 6002));
  const std::string refused = "来源地址未授权";
  struct Case {
    const char* what;
    std::string proxy, remote, reason;
  };
  const Case cases[] = {
      {"inside the IPv4 range", "c1.ssh", "203.0.113.9:52734", ""},
      {"outside it", "c1.ssh", "198.51.100.1:52734", refused},
      {"inside the IPv6 range", "c1.ssh", "[2001:db8::5]:56556", ""},
      {"IPv6 loopback", "c1.ssh", "[::1]:56556", refused},
      {"IPv4 in its mapped form", "c1.ssh", "[::ffff:203.0.113.7]:1", ""},
      {"no address at all", "c1.ssh", "nonsense", refused},
      {"a rule without a list", "c1.open", "198.51.100.1:1", ""},
      {"no rule of that name", "c1.adhoc", "198.51.100.1:1", ""},
  };
  const std::string label = metrics::Label("proxy", "c1.ssh");
  // The counter belongs to the whole process, so only its rise is compared.
  const std::int64_t countedBefore = metrics::Process().user_conns_refused.At(label).Value();
  for (const Case& k : cases) EXPECT_EQ(Call(UserConn(k.proxy, k.remote)), Answer(k.reason)) << k.what;
  // The same source as in the table from two other ports, to be summed and not logged one by one.
  EXPECT_EQ(Call(UserConn("c1.ssh", "198.51.100.1:40001")), Answer(refused));
  EXPECT_EQ(Call(UserConn("c1.ssh", "198.51.100.1:40002")), Answer(refused));
  // Three refusals in the table and the two after it.
  EXPECT_EQ(metrics::Process().user_conns_refused.At(label).Value() - countedBefore, 5);

  // One row for each source at once, the rest summed into one row later.
  auto rows = WaitForLogs("user_conn_reject", 3);
  ASSERT_EQ(rows.size(), 3u);
  // Collected into a set, so the check does not depend on the order the rows were written in.
  std::set<std::string> messages;
  for (const auto& row : rows) {
    messages.insert(row.Message);
    EXPECT_EQ(row.FrpName, "c1.ssh");
    EXPECT_EQ(row.Level, "warn");
  }
  EXPECT_EQ(messages, (std::set<std::string>{"来源 198.51.100.1 不在允许列表，连接被拒绝",
                                             "来源 ::1 不在允许列表，连接被拒绝",
                                             "来源 nonsense 不在允许列表，连接被拒绝"}));
  svc().WriteRefusalSummaries(true);
  rows = WaitForLogs("user_conn_reject", 4);
  // Just one row is added: ::1 and nonsense were refused once each and leave nothing to sum.
  ASSERT_EQ(rows.size(), 4u);
  // The count is of the refusals after the first, which had its own row: 2 of the 3 from this
  // address.
  EXPECT_EQ(rows.front().Message, "来源 198.51.100.1 不在允许列表，连接被拒绝 2 次");
  EXPECT_EQ(rows.front().IP, "198.51.100.1");
}

TEST_F(PluginEnforcementTest, AUserConnectionOfAnUnreadableShapeIsNotLetThrough) {
  // remote_addr is a number here. There is no rule c1.ssh in this test, and a readable request for
  // a name without a rule passes, so the refusal comes from the shape alone.
  EXPECT_EQ(Call(R"({"op":"NewUserConn","content":{"proxy_name":"c1.ssh","remote_addr":7}})"),
            Answer("invalid user connection content"));
  // A work connection is let through even without metas and with no client c1 in the database.
  EXPECT_EQ(Call(R"({"op":"NewWorkConn","content":{"user":{"user":"c1"},"run_id":"r"}})"), Answer(""));
}

}  // namespace
}  // namespace tollgard::api
