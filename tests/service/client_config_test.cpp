/*
 * Checks the configuration document that an agent receives, built from its client, that client's
 * enabled rules and the stored frps settings. The tests write through the store and the service,
 * then ask ClientConfig for the document and compare its JSON as one string, so member order,
 * omitted members and the closing newline are all fixed here. TokenAndPort, which reads two of
 * those settings, is also tested alone.
 */
#include "service/domain_fixture.h"
#include "shared/agent.h"

namespace tollgard::service {
namespace {

using ClientConfigTest = DomainTest;

TEST_F(ClientConfigTest, NoEnabledRuleGivesNullProxies) {
  store::Client c = AddClient("cli_aaaaaaaaaaaa", "办公室");
  ASSERT_TRUE(st().SetSettings({{"frps.bind_port", "7000"}, {"frps.token", "tollgard_tok"}}));
  // The last argument leaves the rule disabled: it is missing from the document, yet its creation
  // still counts in the version. One creation gives 2 here, and four in the next test give 5.
  ASSERT_TRUE(svc().CreateProxy(c.ID, Tcp("ssh", 6000, false)));

  auto doc = svc().ClientConfig("cli_aaaaaaaaaaaa");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(
      shared::ToJson(*doc),
      R"({"version":2,"frp":{"server_addr":"frp.example.com","server_port":7000,"token":"tollgard_tok",)"
      R"("tls_enable":true},"client":{"client_id":"cli_aaaaaaaaaaaa","name":"办公室"},"proxies":null})"
      "\n");
}

TEST_F(ClientConfigTest, EnabledRulesNewestFirstWithOmittedEmptyMembers) {
  store::Client c = AddClient("cli_aaaaaaaaaaaa");
  ASSERT_TRUE(st().SetSettings({{"frps.tls_force", "false"}}));
  ASSERT_TRUE(svc().CreateProxy(c.ID, Tcp("ssh", 6000)));
  ProxyInput enc = Tcp("db", 6001);
  enc.UseEncryption = true;
  enc.UseCompression = true;
  enc.LocalIP = "10.0.0.5";
  ASSERT_TRUE(svc().CreateProxy(c.ID, enc));
  ASSERT_TRUE(svc().CreateProxy(c.ID, Tcp("off", 6002, false)));
  ProxyInput web = Http("web", "a.com,b.com");
  // An http rule may carry a remote port, but the expected JSON shows none for "web".
  web.RemotePort = 8080;
  // Locations are split at spaces and the domains above at commas; both become JSON arrays.
  web.Locations = "/api /";
  ASSERT_TRUE(svc().CreateProxy(c.ID, web));

  auto doc = svc().ClientConfig("cli_aaaaaaaaaaaa");
  ASSERT_TRUE(doc) << doc.error().message();
  // Four rules were made and the disabled one is left out. The rest come in reverse order of
  // creation: web, db, ssh.
  ASSERT_EQ(doc->Proxies.size(), 3u);
  EXPECT_EQ(doc->Proxies[0].CustomDomains, (std::vector<std::string>{"a.com", "b.com"}));
  // Defaults of the settings: port 7000 and an empty token; TLS on whatever tls_force says.
  EXPECT_EQ(shared::ToJson(*doc),
            R"({"version":5,"frp":{"server_addr":"frp.example.com","server_port":7000,"token":"",)"
            R"("tls_enable":true},"client":{"client_id":"cli_aaaaaaaaaaaa","name":"host"},"proxies":[)"
            R"({"name":"web","type":"http","local_ip":"127.0.0.1","local_port":80,)"
            R"("custom_domains":["a.com","b.com"],"locations":["/api","/"]},)"
            R"({"name":"db","type":"tcp","local_ip":"10.0.0.5","local_port":22,"remote_port":6001,)"
            R"("use_encryption":true,"use_compression":true},)"
            R"({"name":"ssh","type":"tcp","local_ip":"127.0.0.1","local_port":22,"remote_port":6000}]})"
            "\n");
}

TEST_F(ClientConfigTest, UnknownClientIsNotFound) {
  AddClient("cli_aaaaaaaaaaaa");
  // Differs from the stored id in case alone, so the lookup must be case-sensitive.
  auto doc = svc().ClientConfig("cli_AAAAAAAAAAAA");
  ASSERT_FALSE(doc);
  EXPECT_TRUE(doc.error().Is(util::ErrorCode::kNotFound));
  EXPECT_EQ(doc.error().message(), "记录不存在");
}

TEST_F(ClientConfigTest, TokenAndPort) {
  struct Case {
    const char* port;
    const char* token;
    // Text that is no number gives port 0 and not an error: "abc", an empty value and a leading
    // space all do. A plus sign is accepted, 99999 comes through unchanged, and the token keeps
    // its spaces.
    std::int64_t want_port;
  } cases[] = {
      {"7000", "t", 7000},   {"7500", " spaced ", 7500}, {"+7001", "", 7001},
      {"abc", "t", 0},       {" 7000", "t", 0},          {"", "t", 0},
      {"99999", "t", 99999},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(st().SetSettings({{"frps.bind_port", c.port}, {"frps.token", c.token}}));
    auto tp = svc().TokenAndPort();
    ASSERT_TRUE(tp) << tp.error().message();
    EXPECT_EQ(tp->Port, c.want_port) << c.port;
    EXPECT_EQ(tp->Token, c.token) << c.port;
  }
}

TEST_F(ClientConfigTest, NewSettingsAndVersionReachTheNextDocument) {
  AddClient("cli_aaaaaaaaaaaa");
  auto before = *svc().ClientConfig("cli_aaaaaaaaaaaa");
  ASSERT_TRUE(st().SetSettings({{"frps.bind_port", "7443"}, {"frps.token", "new"}}));
  // Raises the version, which the test requires to be greater than before; the new port and token
  // come from the settings written above.
  ASSERT_TRUE(st().BumpAllConfigVersions());
  auto after = *svc().ClientConfig("cli_aaaaaaaaaaaa");
  EXPECT_GT(after.Version, before.Version);
  EXPECT_EQ(after.Frp.ServerPort, 7443);
  EXPECT_EQ(after.Frp.Token, "new");
}

TEST_F(ClientConfigTest, ClosedStoreErrorsComeBack) {
  AddClient("cli_aaaaaaaaaaaa");
  // The client exists, so the failure below comes from the closed store and must not be reported
  // as an unknown client. TokenAndPort has to fail too, instead of falling back to defaults.
  ASSERT_TRUE(st().Close());
  auto doc = svc().ClientConfig("cli_aaaaaaaaaaaa");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "sql: database is closed");
  auto tp = svc().TokenAndPort();
  ASSERT_FALSE(tp);
}

}  // namespace
}  // namespace tollgard::service
