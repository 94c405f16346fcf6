// frpc.toml for a configuration document, checked against the field names
// real frpc 0.70 read in the recorded sessions.
#include "shared/frpc_toml.h"

#include <gtest/gtest.h>

#include <toml++/toml.h>
#include <set>
#include <string>

namespace tollgard::shared {
namespace {

// The local address is the same for all proxies built here; a test that needs another one sets it
// afterwards. A remote port of 0 means that none was given.
ProxyConfig Proxy(const char* name, const char* type, std::int64_t localPort, std::int64_t remotePort = 0) {
  ProxyConfig p;
  p.Name = name;
  p.Type = type;
  p.LocalIP = "127.0.0.1";
  p.LocalPort = localPort;
  p.RemotePort = remotePort;
  return p;
}

// The client of the recorded frpc.toml: two tcp/udp proxies and an http one.
ClientConfigResponse RecordedClient() {
  ClientConfigResponse doc;
  doc.Version = 4;
  doc.Frp = {"127.0.0.1", 17000, "secret-token", true};
  doc.Client = {"c1", "办公室"};
  // This proxy has no remote port, so the rendered file must have no remotePort line for it.
  ProxyConfig site = Proxy("site", "http", 17880);
  site.Subdomain = "c1site";
  site.CustomDomains = {"www.example.org"};
  site.Locations = {"/", "/api"};
  site.UseEncryption = true;
  site.UseCompression = true;
  doc.Proxies = {Proxy("web", "tcp", 17880, 17001), Proxy("dns", "udp", 17853, 17012), site};
  return doc;
}

// Compares the complete text, so it fixes the order of the lines, the blank line before each
// [[proxies]] and the order of the proxies. The placeholder takes the place of the client key in
// metadatas.client_key.
TEST(FrpcToml, RendersTheWholeFileWithThePlaceholder) {
  EXPECT_EQ(RenderFrpcToml(RecordedClient(), kClientKeyPlaceholder),
            "# frpc 配置：客户端 办公室 (c1)，配置版本 4\n"
            "serverAddr = \"127.0.0.1\"\n"
            "serverPort = 17000\n"
            "user = \"c1\"\n"
            "auth.method = \"token\"\n"
            "auth.token = \"secret-token\"\n"
            "metadatas.client_id = \"c1\"\n"
            "metadatas.client_key = \"<客户端密钥>\"\n"
            "transport.tls.enable = true\n"
            "\n[[proxies]]\n"
            "name = \"web\"\n"
            "type = \"tcp\"\n"
            "localIP = \"127.0.0.1\"\n"
            "localPort = 17880\n"
            "remotePort = 17001\n"
            "\n[[proxies]]\n"
            "name = \"dns\"\n"
            "type = \"udp\"\n"
            "localIP = \"127.0.0.1\"\n"
            "localPort = 17853\n"
            "remotePort = 17012\n"
            "\n[[proxies]]\n"
            "name = \"site\"\n"
            "type = \"http\"\n"
            "localIP = \"127.0.0.1\"\n"
            "localPort = 17880\n"
            "customDomains = [\"www.example.org\"]\n"
            "subdomain = \"c1site\"\n"
            "locations = [\"/\", \"/api\"]\n"
            "transport.useEncryption = true\n"
            "transport.useCompression = true\n");
}

TEST(FrpcToml, AddsTheWebServerBeforeTheProxies) {
  ClientConfigResponse doc = RecordedClient();
  doc.Proxies.resize(1);
  // A disabled TLS setting must still be written out as false rather than left out.
  doc.Frp.TLSEnable = false;
  std::string text = RenderFrpcToml(doc, "k1-secret", FrpcWebServer{"127.0.0.1", 27401, "agent", "pw"});
  // In TOML, a key after a [[proxies]] header belongs to that proxy. The webServer lines therefore
  // have to come before the first header, and the search text spans both to prove it.
  EXPECT_NE(text.find("metadatas.client_key = \"k1-secret\"\n"
                      "transport.tls.enable = false\n"
                      "webServer.addr = \"127.0.0.1\"\n"
                      "webServer.port = 27401\n"
                      "webServer.user = \"agent\"\n"
                      "webServer.password = \"pw\"\n"
                      "\n[[proxies]]\n"
                      "name = \"web\"\n"),
            std::string::npos)
      << text;
}

// The proxies carry more fields than their type may use, and the output must drop the surplus: a
// tcp proxy loses its domains and subdomain, an https proxy its locations. Encryption is not tied
// to http and stays for udp.
TEST(FrpcToml, EachTypeGetsOnlyTheFieldsFrpcKnowsForIt) {
  ProxyConfig tcpWithDomains = Proxy("ssh", "tcp", 22, 6000);
  tcpWithDomains.CustomDomains = {"a.example.com"};  // stored for every type, unknown to frpc's tcp
  tcpWithDomains.Subdomain = "a";
  ProxyConfig https = Proxy("tls", "https", 443);
  https.CustomDomains = {"a.example.com", "b.example.com"};
  https.Locations = {"/x"};  // frpc's https proxies have no locations
  ProxyConfig httpSub = Proxy("app", "http", 8080);
  httpSub.Subdomain = "app";
  ProxyConfig udpEncrypted = Proxy("dns", "udp", 53, 5353);
  udpEncrypted.UseEncryption = true;
  struct Case {
    const char* what;
    ProxyConfig in;
    std::string want;
  } cases[] = {
      {"tcp keeps only remotePort", tcpWithDomains,
       "name = \"ssh\"\ntype = \"tcp\"\nlocalIP = \"127.0.0.1\"\nlocalPort = 22\nremotePort = 6000\n"},
      {"https has domains, no locations", https,
       "name = \"tls\"\ntype = \"https\"\nlocalIP = \"127.0.0.1\"\nlocalPort = 443\n"
       "customDomains = [\"a.example.com\", \"b.example.com\"]\n"},
      {"http with a subdomain only", httpSub,
       "name = \"app\"\ntype = \"http\"\nlocalIP = \"127.0.0.1\"\nlocalPort = 8080\nsubdomain = \"app\"\n"},
      {"udp with encryption", udpEncrypted,
       "name = \"dns\"\ntype = \"udp\"\nlocalIP = \"127.0.0.1\"\nlocalPort = 53\nremotePort = 5353\n"
       "transport.useEncryption = true\n"},
  };
  for (const Case& c : cases) {
    ClientConfigResponse doc = RecordedClient();
    // With a single proxy, all that follows its header is that proxy's block, so the rest of the
    // text can be compared as a whole.
    doc.Proxies = {c.in};
    std::string text = RenderFrpcToml(doc, "k");
    // 12 is the length of "[[proxies]]" plus its newline, so the comparison starts at the name
    // line.
    EXPECT_EQ(text.substr(text.find("[[proxies]]\n") + 12), c.want) << c.what;
  }
}

// Every key of the tree, dotted ("auth.token", "proxies.name").
void CollectKeys(const toml::table& t, const std::string& prefix, std::set<std::string>& out) {
  // Goes down into tables and records only the leaves, so "auth" itself never lands in the set.
  // The proxies share one prefix, and the set merges their equal keys. Any other array, such as
  // customDomains, counts as one key.
  for (const auto& [key, node] : t) {
    std::string name = prefix + std::string(key.str());
    if (const toml::table* inner = node.as_table()) {
      // The prefix grows with the depth: inside a proxy, transport and then useEncryption give
      // "proxies.transport.useEncryption".
      CollectKeys(*inner, name + ".", out);
    } else if (const toml::array* list = node.as_array(); list != nullptr && name == "proxies") {
      // Each element is taken to be a table, which holds for entries written as [[proxies]]. The
      // dereference relies on it.
      for (const toml::node& item : *list) CollectKeys(*item.as_table(), "proxies.", out);
    } else {
      out.insert(name);
    }
  }
}

TEST(FrpcToml, UsesOnlyFieldNamesFrpcRead) {
  // The keys of the recorded frpc.toml files and frpc's webServer section,
  // plus transport.tls.enable (frpc's default, written out).
  const std::set<std::string> known = {"serverAddr",
                                       "serverPort",
                                       "user",
                                       "auth.method",
                                       "auth.token",
                                       "metadatas.client_id",
                                       "metadatas.client_key",
                                       "transport.tls.enable",
                                       "webServer.addr",
                                       "webServer.port",
                                       "webServer.user",
                                       "webServer.password",
                                       "proxies.name",
                                       "proxies.type",
                                       "proxies.localIP",
                                       "proxies.localPort",
                                       "proxies.remotePort",
                                       "proxies.customDomains",
                                       "proxies.subdomain",
                                       "proxies.locations",
                                       "proxies.transport.useEncryption",
                                       "proxies.transport.useCompression"};
  ClientConfigResponse doc = RecordedClient();
  // The recorded client has tcp, udp and http proxies; with this one, all four types used in these
  // tests are rendered.
  doc.Proxies.push_back(Proxy("tls", "https", 443));
  doc.Proxies.back().CustomDomains = {"x.example.com"};
  toml::table parsed = toml::parse(RenderFrpcToml(doc, "k", FrpcWebServer{"127.0.0.1", 1, "u", "p"}));
  std::set<std::string> keys;
  CollectKeys(parsed, "", keys);
  // The check goes one way: a key outside the list fails, but a listed key that isn't written goes
  // unnoticed.
  for (const std::string& key : keys) EXPECT_TRUE(known.contains(key)) << key;
  EXPECT_EQ(parsed["proxies"].as_array()->size(), 4u);
  // Index 3 is the https proxy appended after the three recorded ones.
  EXPECT_EQ(parsed["proxies"][3]["customDomains"][0].value_or<std::string>(""), "x.example.com");
}

// Puts hard texts into the token, the key, an address and the comment line. Each value must
// survive rendering and parsing unchanged, and none may break out of its place to form a key or a
// table.
TEST(FrpcToml, EveryTextReadsBackAsGivenAndAddsNoKey) {
  const std::string texts[] = {
      "plain",
      "quote \" and backslash \\",
      "line\nbreak = \"injected\"\n[[proxies]]",
      std::string("nul \0 tab \t del \x7f", 17),
      "办公室 ☃",
  };
  for (const std::string& text : texts) {
    ClientConfigResponse doc = RecordedClient();
    doc.Frp.Token = text;
    // A raw line break in the name would end the comment, and the rest of the third text would be
    // read as a key and a second [[proxies]] entry. The two size checks below would catch that.
    doc.Client.Name = text;  // only in the comment line
    doc.Proxies = {Proxy("web", "tcp", 1, 2)};
    doc.Proxies[0].LocalIP = text;
    toml::table parsed = toml::parse(RenderFrpcToml(doc, text));
    EXPECT_EQ(parsed["auth"]["token"].value_or<std::string>(""), text);
    EXPECT_EQ(parsed["metadatas"]["client_key"].value_or<std::string>(""), text);
    EXPECT_EQ(parsed["proxies"][0]["localIP"].value_or<std::string>(""), text);
    EXPECT_EQ(parsed["proxies"].as_array()->size(), 1u);
    // Dotted keys fall under their first part: auth.method and auth.token count once, as auth. No
    // web server is passed here, so there is no eighth entry.
    EXPECT_EQ(parsed.size(), 7u) << "serverAddr serverPort user auth metadatas transport proxies";
  }
}

TEST(FrpcToml, InvalidUtf8BecomesTheReplacementCharacter) {
  ClientConfigResponse doc = RecordedClient();
  // The byte 0xFF never occurs in valid UTF-8, and a TOML file must be valid UTF-8. The literal is
  // split because "\xffb" would be read as one longer hex escape.
  doc.Frp.Token =
      "a\xff"
      "b";
  toml::table parsed = toml::parse(RenderFrpcToml(doc, "k"));
  EXPECT_EQ(parsed["auth"]["token"].value_or<std::string>(""),
            "a\uFFFD"
            "b");
}

}  // namespace
}  // namespace tollgard::shared
