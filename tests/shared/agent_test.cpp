/*
 * Pins the JSON text that ToJson gives for the configuration document, single proxies, and the
 * login and report records. Each test fills a record and compares the whole string, so member
 * names, their order, escaping and the closing newline are all fixed. The cases also set apart
 * members that are written even when empty from those that are left out. The tests share no state,
 * only the small proxy builder below.
 */
#include "shared/agent.h"

#include <gtest/gtest.h>

namespace tollgard::shared {
namespace {

// A proxy with the four members that are always written; the rest stay empty.
ProxyConfig Proxy(const char* name, const char* type, const char* ip, std::int64_t port,
                  std::int64_t remote = 0) {
  ProxyConfig p;
  p.Name = name;
  p.Type = type;
  p.LocalIP = ip;
  p.LocalPort = port;
  p.RemotePort = remote;
  return p;
}

// An empty proxy list is written as null, not as [] and not left out.
TEST(AgentJson, ConfigDocumentWithoutProxiesHasNull) {
  ClientConfigResponse doc;
  doc.Version = 3;
  doc.Frp = {"frp.example.com", 7000, "tok<&>", true};
  doc.Client = {"cli_0123456789ab", "办公室"};
  EXPECT_EQ(
      ToJson(doc),
      R"({"version":3,"frp":{"server_addr":"frp.example.com","server_port":7000,"token":"tok\u003c\u0026\u003e",)"
      R"("tls_enable":true},"client":{"client_id":"cli_0123456789ab","name":"办公室"},"proxies":null})"
      "\n");
}

// A remote port of 0 counts as empty and disappears, but a local port of 0 and an empty local IP
// are still written, as the last case shows.
TEST(AgentJson, ProxyConfigOmitsEmptyMembers) {
  struct Case {
    const char* what;
    ProxyConfig in;
    std::string want;
  } cases[] = {
      {"bare http", Proxy("web", "http", "127.0.0.1", 80),
       R"({"name":"web","type":"http","local_ip":"127.0.0.1","local_port":80})"},
      {"tcp with remote port", Proxy("ssh", "tcp", "127.0.0.1", 22, 6000),
       R"({"name":"ssh","type":"tcp","local_ip":"127.0.0.1","local_port":22,"remote_port":6000})"},
      {"every member",
       {"web", "https", "10.0.0.1", 443, 8443, {"a.com", "b.com"}, "app", {"/"}, true, true, "512KB", "{}"},
       R"({"name":"web","type":"https","local_ip":"10.0.0.1","local_port":443,"remote_port":8443,)"
       R"("custom_domains":["a.com","b.com"],"subdomain":"app","locations":["/"],"use_encryption":true,)"
       R"("use_compression":true,"bandwidth_limit":"512KB","extra_config":"{}"})"},
      {"zero local port stays", Proxy("x", "udp", "", 0),
       R"({"name":"x","type":"udp","local_ip":"","local_port":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToJson(c.in), c.want + "\n") << c.what;
}

TEST(AgentJson, ConfigDocumentWithProxies) {
  ClientConfigResponse doc;
  doc.Version = 1;
  doc.Frp = {"", 0, "", true};
  doc.Proxies.push_back(Proxy("a", "tcp", "127.0.0.1", 1, 2));
  doc.Proxies.push_back(Proxy("b", "http", "127.0.0.1", 3));
  // back() is proxy "b", so only the second object gains custom_domains.
  doc.Proxies.back().CustomDomains = {"x.com"};
  EXPECT_EQ(ToJson(doc),
            R"({"version":1,"frp":{"server_addr":"","server_port":0,"token":"","tls_enable":true},)"
            R"("client":{"client_id":"","name":""},"proxies":[)"
            R"({"name":"a","type":"tcp","local_ip":"127.0.0.1","local_port":1,"remote_port":2},)"
            R"({"name":"b","type":"http","local_ip":"127.0.0.1","local_port":3,"custom_domains":["x.com"]}]})"
            "\n");
}

TEST(AgentJson, AuthRecords) {
  // The values are given by position, so a change in the order of the members shifts them. The
  // three empty ones at the end are omitted.
  EXPECT_EQ(ToJson(ClientAuthRequest{"cli_x", "sk_y", "", "", ""}),
            R"({"client_id":"cli_x","client_key":"sk_y"})"
            "\n");
  EXPECT_EQ(
      ToJson(ClientAuthRequest{"cli_x", "sk_y", "1.0", "host", "windows"}),
      R"({"client_id":"cli_x","client_key":"sk_y","agent_version":"1.0","hostname":"host","os":"windows"})"
      "\n");
  // The id and the key stay even when empty.
  EXPECT_EQ(ToJson(ClientAuthRequest{}), R"({"client_id":"","client_key":""})"
                                         "\n");
  EXPECT_EQ(ToJson(ClientAuthResponse{"abc", 1740795630, 4}),
            R"({"token":"abc","expires_at":1740795630,"config_version":4})"
            "\n");
}

TEST(AgentJson, ReportRecords) {
  // A false frpc_running is still written, but here an empty proxy list is left out, unlike the
  // null of the configuration document.
  EXPECT_EQ(ToJson(ClientReportRequest{}), R"({"frpc_running":false})"
                                           "\n");
  ClientReportRequest r;
  r.FrpcRunning = true;
  // The empty error of "web" is dropped; "ssh" keeps its own.
  r.Proxies = {{"web", "running", ""}, {"ssh", "error", "port in use"}};
  EXPECT_EQ(ToJson(r), R"({"frpc_running":true,"proxies":[{"name":"web","status":"running"},)"
                       R"({"name":"ssh","status":"error","error":"port in use"}]})"
                       "\n");
}

}  // namespace
}  // namespace tollgard::shared
