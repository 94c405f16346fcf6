/*
 * Pins down how a proxy rule is checked, normalised and stored. Table tests call the pure
 * functions directly: buildProxy turns a client and an input into a record or a refusal, and the
 * port and list helpers are held to exact outputs. The fixture tests then send the same kind of
 * input through svc() and read the result back from st(), covering what needs stored rows: the
 * enabled limit, unique names, taken ports and domains, and the client's version, which successful
 * changes raise and refusals leave alone. The last test fixes the JSON in which a rule is sent
 * out. Messages are compared word for word, so rewording one means changing its row here.
 */
#include "service/domain_fixture.h"
#include "service/dto.h"
#include "service/rules.h"
#include "util/decimal.h"

namespace tollgard::service {
namespace {

using ProxiesTest = DomainTest;

// A client as a fresh one, adjusted by the test.
store::Client Client() {
  // ID and ClientID differ on purpose in kind: the number ends up in a rule's ClientID, the text
  // becomes the prefix of its FrpName. AllowSubdomain, AllowSTCP and AllowSUDP keep the struct's
  // defaults, and the "new client default" case below depends on AllowSubdomain being off.
  store::Client c;
  c.ID = 5;
  c.ClientID = "cli_0123456789ab";
  c.Enabled = true;
  c.AllowTCP = c.AllowUDP = c.AllowHTTP = c.AllowHTTPS = true;
  c.AllowRemotePort = c.AllowCustomDomain = true;
  c.MaxProxies = 10;
  return c;
}

// Ports are passed as 64-bit numbers, so values such as -1 and 65536 reach the range check
// unchanged instead of wrapping into a valid port. Fields not named here keep their defaults, and
// cases that need them set them afterwards.
ProxyInput Input(const std::string& name, const std::string& type, std::int64_t local, std::int64_t remote) {
  ProxyInput in;
  in.Name = name;
  in.Type = type;
  in.LocalPort = local;
  in.RemotePort = remote;
  in.Enabled = true;
  return in;
}

// Each row must be refused, and the rows with two faults fix which one is reported. For example,
// the name "a b" with type "ftp" and local port 0 yields the name message, so the name is checked
// before the type. In the same way type permission comes before the local address, the local
// address before the local port, and domain format before domain permission. Moving a check inside
// buildProxy changes which message the user sees.
TEST(BuildProxy, RefusalsInCheckOrder) {
  store::Client c = Client();
  // Each copy loses a single permission, so the message can only come from that one flag and not
  // from a neighbour.
  store::Client no_tcp = c, no_udp = c, no_http = c, no_https = c, no_remote = c, no_custom = c, sub_ok = c;
  no_tcp.AllowTCP = false;
  no_udp.AllowUDP = false;
  no_http.AllowHTTP = false;
  no_https.AllowHTTPS = false;
  no_remote.AllowRemotePort = false;
  no_custom.AllowCustomDomain = false;
  sub_ok.AllowSubdomain = true;
  store::Client ranged = c;
  // Kept in raw form, with a blank after the comma, because the refusal quotes the client's text
  // as it stands. Port 6101 is one past the end of the range, which shows that the upper bound
  // 6100 is the last port let in.
  ranged.AllowedPorts = "6000-6100, 7000";

  // Takes the input by value, changes that copy and returns it, so a row can adjust one field and
  // still be a single expression in the table.
  auto with = [](ProxyInput in, auto change) {
    change(in);
    return in;
  };
  // The expected text is the complete message, including the offending item where one is quoted,
  // after trimming: " my app " is reported as "my app".
  struct Case {
    const char* what;
    store::Client client;
    ProxyInput in;
    std::string want;
  } cases[] = {
      {"empty name", c, Input("", "tcp", 22, 6000), "代理名称不能为空"},
      {"blank name", c, Input("   ", "tcp", 22, 6000), "代理名称不能为空"},
      {"dot in name", c, Input("a.b", "tcp", 22, 6000), "代理名称只能包含中文、英文字母、数字、下划线、横线"},
      {"41 letters", c, Input(std::string(41, 'a'), "tcp", 22, 6000), "代理名称不能超过 40 个字符"},
      {"bad name before bad type", c, Input("a b", "ftp", 0, 0),
       "代理名称只能包含中文、英文字母、数字、下划线、横线"},
      {"stcp even when allowed",
       [&] {
         // Turning the permission on makes no difference: the type is refused as unsupported, not
         // as forbidden.
         auto x = c;
         x.AllowSTCP = true;
         return x;
       }(),
       Input("web", "stcp", 22, 0), "暂不支持代理类型 stcp"},
      {"type normalised in message", c, Input("web", " SUDP ", 22, 0), "暂不支持代理类型 sudp"},
      {"empty type", c, Input("web", "", 22, 0), "暂不支持代理类型 "},
      {"no tcp", no_tcp, Input("web", "tcp", 22, 6000), "该客户端未开启 TCP 代理权限"},
      {"no udp", no_udp, Input("web", "udp", 53, 6000), "该客户端未开启 UDP 代理权限"},
      {"no http", no_http, Input("web", "http", 80, 0), "该客户端未开启 HTTP 代理权限"},
      {"no https", no_https, Input("web", "https", 443, 0), "该客户端未开启 HTTPS 代理权限"},
      {"permission before local port", no_tcp, Input("web", "tcp", 0, 6000), "该客户端未开启 TCP 代理权限"},
      {"local IP with blanks inside", c,
       with(Input("web", "tcp", 22, 6000), [](ProxyInput& i) { i.LocalIP = " not an ip "; }),
       "本地地址格式错误: not an ip"},
      {"local IP with a port", c,
       with(Input("web", "tcp", 22, 6000), [](ProxyInput& i) { i.LocalIP = "10.0.0.1:22"; }),
       "本地地址格式错误: 10.0.0.1:22"},
      {"local IP out of range", c,
       with(Input("web", "tcp", 22, 6000), [](ProxyInput& i) { i.LocalIP = "10.0.0.256"; }),
       "本地地址格式错误: 10.0.0.256"},
      {"local IPv6 in brackets", c,
       with(Input("web", "tcp", 22, 6000), [](ProxyInput& i) { i.LocalIP = "[::1]"; }),
       "本地地址格式错误: [::1]"},
      {"local IP before local port", c,
       with(Input("web", "tcp", 0, 6000), [](ProxyInput& i) { i.LocalIP = "a_b"; }), "本地地址格式错误: a_b"},
      {"local port 0", c, Input("web", "tcp", 0, 6000), "本地端口必须在 1-65535 之间"},
      {"local port 65536", c, Input("web", "tcp", 65536, 6000), "本地端口必须在 1-65535 之间"},
      {"local port -1", c, Input("web", "udp", -1, 6000), "本地端口必须在 1-65535 之间"},
      {"remote permission before remote port", no_remote, Input("web", "tcp", 22, 0),
       "该客户端未开启远端端口权限"},
      {"domain with bangs (the blanks split it)", c,
       with(Input("web", "http", 80, 0), [](ProxyInput& i) { i.CustomDomains = "not a domain!!"; }),
       "自定义域名格式错误: domain!!"},
      {"domain with an underscore", c,
       with(Input("web", "http", 80, 0), [](ProxyInput& i) { i.CustomDomains = "a.com, my_site.com"; }),
       "自定义域名格式错误: my_site.com"},
      {"wildcard inside a domain", c,
       with(Input("web", "http", 80, 0), [](ProxyInput& i) { i.CustomDomains = "a.*.com"; }),
       "自定义域名格式错误: a.*.com"},
      {"bare wildcard", c, with(Input("web", "http", 80, 0), [](ProxyInput& i) { i.CustomDomains = "*"; }),
       "自定义域名格式错误: *"},
      {"IP address as a domain", c,
       with(Input("web", "http", 80, 0), [](ProxyInput& i) { i.CustomDomains = "10.0.0.1"; }),
       "自定义域名格式错误: 10.0.0.1"},
      {"domain with a trailing dot", c,
       with(Input("web", "http", 80, 0), [](ProxyInput& i) { i.CustomDomains = "a.com."; }),
       "自定义域名格式错误: a.com."},
      {"label ending in a hyphen", c,
       with(Input("web", "http", 80, 0), [](ProxyInput& i) { i.CustomDomains = "a-.com"; }),
       "自定义域名格式错误: a-.com"},
      {"label of 64 letters", c,
       with(Input("web", "http", 80, 0),
            [](ProxyInput& i) { i.CustomDomains = std::string(64, 'a') + ".com"; }),
       "自定义域名格式错误: " + std::string(64, 'a') + ".com"},
      {"non-ASCII domain", c,
       with(Input("web", "http", 80, 0), [](ProxyInput& i) { i.CustomDomains = "例子.com"; }),
       "自定义域名格式错误: 例子.com"},
      {"domains checked for tcp too", c,
       with(Input("web", "tcp", 22, 6000), [](ProxyInput& i) { i.CustomDomains = "bad!"; }),
       "自定义域名格式错误: bad!"},
      {"subdomain with a blank", c,
       with(Input("web", "http", 80, 0), [](ProxyInput& i) { i.Subdomain = " my app "; }),
       "子域名格式错误: my app"},
      {"subdomain wildcard", c,
       with(Input("web", "http", 80, 0), [](ProxyInput& i) { i.Subdomain = "*.app"; }),
       "子域名格式错误: *.app"},
      {"domain format before permissions", no_custom,
       with(Input("web", "http", 80, 0), [](ProxyInput& i) { i.CustomDomains = "a..com"; }),
       "自定义域名格式错误: a..com"},
      {"remote port 0", c, Input("web", "tcp", 22, 0), "远端端口必须在 1-65535 之间"},
      {"remote port 65536", c, Input("web", "udp", 22, 65536), "远端端口必须在 1-65535 之间"},
      {"remote port outside the list", ranged, Input("web", "tcp", 22, 6101),
       "远端端口 6101 不在允许范围内（6000-6100, 7000）"},
      {"http without domains", c, Input("web", "http", 80, 8080),
       "HTTP/HTTPS 代理必须填写自定义域名或子域名"},
      {"blank domains are none", c,
       with(Input("web", "https", 443, 0),
            [](ProxyInput& i) {
              // Both fields hold nothing but separators and blanks. They must count as empty after
              // normalising, otherwise a web rule with no usable name would pass the check for a
              // missing domain.
              i.CustomDomains = " , \n";
              i.Subdomain = "  ";
            }),
       "HTTP/HTTPS 代理必须填写自定义域名或子域名"},
      {"custom domain without permission", no_custom,
       with(Input("web", "http", 80, 0), [](ProxyInput& i) { i.CustomDomains = "a.com"; }),
       "该客户端未开启自定义域名权限"},
      {"subdomain without permission (new client default)", c,
       with(Input("web", "http", 80, 0), [](ProxyInput& i) { i.Subdomain = "app"; }),
       "该客户端未开启子域名权限"},
      {"custom domain checked before subdomain", no_custom,
       with(Input("web", "http", 80, 0),
            [](ProxyInput& i) {
              // Two permissions are missing here, the custom domain one by no_custom and the
              // subdomain one by default. Only the first is reported.
              i.CustomDomains = "a.com";
              i.Subdomain = "app";
            }),
       "该客户端未开启自定义域名权限"},
  };
  // A case that is wrongly accepted ends the test, because there would be no error to read on the
  // next line. A wrong message is only recorded, so the remaining rows still run.
  for (const auto& tc : cases) {
    auto r = buildProxy(tc.client, tc.in);
    ASSERT_FALSE(r) << tc.what;
    EXPECT_EQ(r.error().message(), tc.want) << tc.what;
  }
  // The subdomain-only rule passes once the client may use subdomains.
  EXPECT_TRUE(
      buildProxy(sub_ok, with(Input("web", "http", 80, 0), [](ProxyInput& i) { i.Subdomain = "app"; })));
}

TEST(BuildProxy, NormalisesTheRecord) {
  store::Client c = Client();
  // Name and type arrive padded, and the type in upper case. Both are cleaned before they are
  // checked or used, so FrpName below is built from "ssh" without blanks.
  ProxyInput in = Input("  ssh ", " TCP ", 22, 6000);
  // A blank address is not a format error; it stands for the local machine and is stored as
  // 127.0.0.1.
  in.LocalIP = "  ";
  in.CustomDomains = "x.com";  // kept even for tcp
  in.UseEncryption = true;
  auto p = buildProxy(c, in);
  ASSERT_TRUE(p) << p.error().message();
  // The record is only built, not stored, so it has no row number yet.
  // CreateStoresAndRaisesTheVersion checks that storing gives it one.
  EXPECT_EQ(p->ID, 0);
  EXPECT_EQ(p->ClientID, 5);
  EXPECT_EQ(p->Name, "ssh");
  // The client's text identifier, a dot, then the trimmed name. Names containing a dot are
  // refused, so the part after the last dot is the whole rule name.
  EXPECT_EQ(p->FrpName, "cli_0123456789ab.ssh");
  EXPECT_EQ(p->Type, "tcp");
  EXPECT_EQ(p->LocalIP, "127.0.0.1");
  EXPECT_EQ(p->LocalPort, 22);
  EXPECT_EQ(p->RemotePort, 6000);
  EXPECT_EQ(p->CustomDomains, "x.com");
  // The input has set nothing for this field, yet the record holds an empty JSON object instead of
  // an empty string.
  EXPECT_EQ(p->ExtraConfig, "{}");
  EXPECT_TRUE(p->UseEncryption);
  EXPECT_FALSE(p->UseCompression);
  EXPECT_TRUE(p->Enabled);

  // http: duplicate domains collapse in first order; the remote port is ignored.
  ProxyInput h = Input("web", "http", 80, 8080);
  h.LocalIP = " 10.0.0.2 ";
  h.CustomDomains = "a.com, b.com a.com";
  // Locations go through the same splitting as domains: the newline and the blank give "/api", "/"
  // and "/api", and the repeat is dropped, leaving "/api,/".
  h.Locations = "/api\n/ /api";
  h.Subdomain = " ";
  auto hp = buildProxy(c, h);
  ASSERT_TRUE(hp) << hp.error().message();
  EXPECT_EQ(hp->CustomDomains, "a.com,b.com");
  EXPECT_EQ(hp->Locations, "/api,/");
  EXPECT_EQ(hp->Subdomain, "");
  EXPECT_EQ(hp->LocalIP, "10.0.0.2");
  // The input asked for 8080. Web rules are reached by domain, so the port is cleared and cannot
  // clash with another rule's.
  EXPECT_EQ(hp->RemotePort, 0);
}

TEST(BuildProxy, AcceptsAddressesAndNames) {
  store::Client c = Client();
  // Needed for the rows that give only a subdomain; the client from Client() would be refused
  // there.
  c.AllowSubdomain = true;
  // These rows sit on the accepted side of the limits in RefusalsInCheckOrder. A label of 63
  // letters passes where 64 is refused, a wildcard passes as the whole first label but not in the
  // middle, and a host name or a bare IPv6 address is a valid local address where brackets or a
  // port are not.
  struct Case {
    std::string localIP, domains, subdomain;
  } cases[] = {
      {"192.168.1.5", "a.com", ""},
      {"::1", "*.a.com", ""},
      {"fe80::1:2", "A.Example.COM,xn--fiqs8s.cn", ""},
      {"::ffff:10.0.0.1", "", "app"},
      {"nas.lan", "", "app.team"},
      {"localhost", "localhost", "123"},
      {"web-1", "a-b.c0m", "x-1"},
      {"host.example.com", std::string(63, 'a') + ".com", ""},
  };
  for (const Case& k : cases) {
    ProxyInput in = Input("web", "http", 80, 0);
    in.LocalIP = k.localIP;
    in.CustomDomains = k.domains;
    in.Subdomain = k.subdomain;
    auto p = buildProxy(c, in);
    ASSERT_TRUE(p) << k.localIP << " " << k.domains << " " << k.subdomain << ": " << p.error().message();
    EXPECT_EQ(p->LocalIP, k.localIP);
  }
}

TEST(NormalizeAllowedPorts, StoredFormAndRefusals) {
  // Commas, blanks, tabs and line breaks all separate items, so "8000 - 9000" becomes three items
  // and the lone "-" is what gets refused. The first bad item decides the message: "7000, abc,
  // 70000" names "abc". Leading zeros are dropped and repeated items removed in first order, but
  // overlaps stay, as in "1,65535,1-65535". A range must run upwards or hold a single port, within
  // 1 to 65535.
  struct Case {
    std::string in;
    std::string want;  // the stored form, or the refusal's message
  } cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"6000-6010, 7000", "6000-6010,7000"},
      {" 6000-6010 ,\n7000\r\n8000\t9000 ", "6000-6010,7000,8000,9000"},
      {"7000,7000 6000-6010 7000", "7000,6000-6010"},
      {"1,65535,1-65535", "1,65535,1-65535"},
      {"0080,06000-06010", "80,6000-6010"},
      {"7000-7000", "7000-7000"},
      {"abc", "允许端口格式错误: abc"},
      {"70000", "允许端口格式错误: 70000"},
      {"200-100", "允许端口格式错误: 200-100"},
      {"0", "允许端口格式错误: 0"},
      {"65536", "允许端口格式错误: 65536"},
      {"1-65536", "允许端口格式错误: 1-65536"},
      {"0-10", "允许端口格式错误: 0-10"},
      {"+7000", "允许端口格式错误: +7000"},
      {"-5", "允许端口格式错误: -5"},
      {"1-", "允许端口格式错误: 1-"},
      {"-", "允许端口格式错误: -"},
      {"1-2-3", "允许端口格式错误: 1-2-3"},
      {"8000 - 9000", "允许端口格式错误: -"},
      {"7000;8000", "允许端口格式错误: 7000;8000"},
      {"99999999999999999999", "允许端口格式错误: 99999999999999999999"},
      {"7000, abc, 70000", "允许端口格式错误: abc"},
      {"７０００", "允许端口格式错误: ７０００"},
  };
  for (const Case& k : cases) {
    auto got = normalizeAllowedPorts(k.in);
    // One column serves both outcomes: the normalised text on success, the message on refusal. The
    // kind is checked separately below, so a success that merely looked like a message would not
    // be told apart here.
    EXPECT_EQ(got ? *got : got.error().message(), k.want) << "'" << k.in << "'";
    if (!got) {
      EXPECT_EQ(got.error().kind(), util::ErrorKind::kInvalid) << k.in;
    }
  }
}

// This reader is more lenient than normalizeAllowedPorts, as it takes raw text and has no way to
// refuse it. Items it cannot use are skipped: "abc, 7000" still admits 7000. An empty or blank
// list admits every port, while a list holding only unusable items admits none of those tried, as
// "99999999999999999999" shows for 7000. Blanks split items, so "8000 - 9000" means the two single
// ports 8000 and 9000, and 8500 is refused.
TEST(PortAllowed, Examples) {
  struct Case {
    std::string allowed;
    std::int64_t port;
    bool want;
  } cases[] = {
      {"6000-6100, 7000", 6000, true},
      {"6000-6100, 7000", 6050, true},
      {"6000-6100, 7000", 6100, true},
      {"6000-6100, 7000", 7000, true},
      {"6000-6100, 7000", 6101, false},
      {"6000-6100, 7000", 5999, false},
      {"", 1, true},
      {"", 65535, true},
      {"  \t ", 1234, true},
      {"8000 - 9000", 8000, true},
      {"8000 - 9000", 9000, true},
      {"8000 - 9000", 8500, false},
      {" 6000 - 6100 ", 6050, false},
      {"6000 -6100", 6050, false},
      {"6000\t-\t6100", 6050, true},  // tab is no separator; the halves are trimmed
      {"7000\r", 7000, true},
      {"7000\n8000", 8000, true},
      {"7000;8000", 8000, false},
      {"abc, 7000", 7000, true},
      {"+7000", 7000, true},
      {"07000", 7000, true},
      {"-5", 5, false},
      {"9000-8000", 8500, false},
      {"1-", 1, false},
      {"1-2-3", 2, false},
      {"99999999999999999999", 7000, false},
      {"7000", 70000, false},
  };
  // The list is printed in quotes on failure, since many rows differ only in blanks or control
  // characters.
  for (const auto& c : cases)
    EXPECT_EQ(portAllowed(c.allowed, c.port), c.want) << "'" << c.allowed << "' " << c.port;
}

TEST(Lists, NormalizeAndSplit) {
  // Repeats are dropped with the first one kept, so "c,b,a,b,c" becomes "c,b,a". The comparison is
  // by exact text: "B.com" and "b.com" both stay. Case is ignored only later, when a domain is
  // compared with those of other rules.
  struct Norm {
    std::string in, want;
  } norms[] = {
      {"", ""},
      {" ,\t\r\n", ""},
      {"a.com, b.com a.com", "a.com,b.com"},
      {"B.com,b.com", "B.com,b.com"},
      {"x\u00a0,y", "x,y"},  // U+00A0 is trimmed off the item, not a separator
      {"a.com\r\nb.com\tc.com", "a.com,b.com,c.com"},
      {"c,b,a,b,c", "c,b,a"},
  };
  for (const auto& n : norms) EXPECT_EQ(normalizeList(n.in), n.want) << n.in;

  // SplitList divides at commas alone, trims the items and drops empty ones, but keeps repeats: "
  // a , ,b,a " gives a, b, a. "a b" stays one item, so text typed by a user has to pass through
  // normalizeList first if blanks are to separate it.
  struct Split {
    std::string in;
    std::vector<std::string> want;
  } splits[] = {
      {"", {}},         {"   ", {}}, {"a.com,b.com", {"a.com", "b.com"}}, {" a , ,b,a ", {"a", "b", "a"}},
      {"a b", {"a b"}},
  };
  for (const auto& s : splits) EXPECT_EQ(SplitList(s.in), s.want) << s.in;
}

// The whole text must be a number. Both ends of the 64-bit range are read exactly, and one step
// beyond gives no value instead of a wrapped one. A leading plus is accepted, which is why "+7000"
// works in portAllowed although normalizeAllowedPorts refuses it.
TEST(ParseDecimal, GoAtoi) {
  EXPECT_EQ(util::ParseDecimal("7000"), 7000);
  EXPECT_EQ(util::ParseDecimal("+7"), 7);
  EXPECT_EQ(util::ParseDecimal("-7"), -7);
  EXPECT_EQ(util::ParseDecimal("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(util::ParseDecimal("-9223372036854775808"), INT64_MIN);
  // Nothing is trimmed and no prefix is read: "1 " fails as a whole instead of giving 1. The last
  // entry is a digit outside ASCII, which is not accepted either.
  for (const char* bad : {"", "+", "-", " 1", "1 ", "1_000", "0x10", "9223372036854775808", "1.0", "١"}) {
    EXPECT_FALSE(util::ParseDecimal(bad).has_value()) << bad;
  }
}

TEST_F(ProxiesTest, CreateStoresAndRaisesTheVersion) {
  store::Client c = AddClient("cli_aaaaaaaaaaaa");
  auto p = svc().CreateProxy(c.ID, Http("web", "a.com, b.com a.com"));
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_GT(p->ID, 0);
  EXPECT_EQ(p->RunStatus, "unknown");
  // Reads the row from the store, so the checks below cover what was written and not just what
  // CreateProxy returned.
  auto got = *st().GetProxyByID(p->ID);
  EXPECT_EQ(got.FrpName, "cli_aaaaaaaaaaaa.web");
  EXPECT_EQ(got.CustomDomains, "a.com,b.com");
  // A fresh client starts at version 1, and storing the rule adds one.
  EXPECT_EQ(Version(c.ID), 2);

  // An id that this test never added. The lookup of the client has to fail as not found, not as an
  // invalid rule.
  auto missing = svc().CreateProxy(c.ID + 9, Tcp("x", 6000));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(util::ErrorCode::kNotFound));
}

TEST_F(ProxiesTest, LimitCountsOnlyEnabledRules) {
  store::Client c = AddClient("cli_aaaaaaaaaaaa");
  // UpdateClient is given a complete set of values, so the permissions the Tcp() rules need are
  // set along with the limit.
  ClientInput limit;
  limit.Name = "host";
  limit.AllowTCP = limit.AllowRemotePort = true;
  limit.MaxProxies = 2;
  ASSERT_TRUE(svc().UpdateClient(c.ID, limit));

  ASSERT_TRUE(svc().CreateProxy(c.ID, Tcp("a", 6000)));
  ASSERT_TRUE(svc().CreateProxy(c.ID, Tcp("b", 6001)));
  // Two enabled rules already meet the limit of 2. The name and port are free, so the limit is the
  // only ground for refusal.
  auto over = svc().CreateProxy(c.ID, Tcp("c", 6002));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "已启用代理数达到上限 2");

  // A disabled third rule is fine, but enabling it is not, by update or toggle.
  auto third = svc().CreateProxy(c.ID, Tcp("c", 6002, false));
  ASSERT_TRUE(third) << third.error().message();
  auto by_update = svc().UpdateProxy(third->ID, Tcp("c", 6002, true));
  ASSERT_FALSE(by_update);
  EXPECT_EQ(by_update.error().message(), "已启用代理数达到上限 2");
  auto by_toggle = svc().ToggleProxy(third->ID, true);
  ASSERT_FALSE(by_toggle);
  EXPECT_EQ(by_toggle.error().message(), "已启用代理数达到上限 2");
  // The refused toggle must not have reached the store. The row stays as it was created.
  EXPECT_FALSE(st().GetProxyByID(third->ID)->Enabled);

  // Updating an already enabled rule is not limited; nor is a disabled update.
  EXPECT_TRUE(svc().UpdateProxy(third->ID, Tcp("c", 6003, false)));
  // The update below uses the name "a", so back() must be the first rule created; for any other
  // row that name would already be taken. The limit is still full at this point, and the update
  // passes because the rule was enabled before.
  auto rules = *st().ListProxies(c.ID);
  EXPECT_TRUE(svc().UpdateProxy(rules.back().ID, Tcp("a", 6010, true)));

  // max_proxies 0: no limit.
  limit.MaxProxies = 0;
  ASSERT_TRUE(svc().UpdateClient(c.ID, limit));
  EXPECT_TRUE(svc().ToggleProxy(third->ID, true));
  // All three rules are now enabled, one more than the former limit allowed.
  EXPECT_EQ(*st().CountEnabledProxies(c.ID), 3);
}

TEST_F(ProxiesTest, NamesAreUniquePerClient) {
  store::Client a = AddClient("cli_aaaaaaaaaaaa");
  store::Client b = AddClient("cli_bbbbbbbbbbbb");
  ASSERT_TRUE(svc().CreateProxy(a.ID, Tcp("web", 6000)));
  // Names are compared within one client. The FrpName stays distinct across clients because it
  // starts with the client's own identifier.
  auto other_client = svc().CreateProxy(b.ID, Tcp("web", 6001));
  ASSERT_TRUE(other_client) << other_client.error().message();
  EXPECT_EQ(other_client->FrpName, "cli_bbbbbbbbbbbb.web");

  // The name is compared after trimming, and port 6002 is free, so the padded "web" can only fail
  // on its name.
  auto dup = svc().CreateProxy(a.ID, Tcp(" web ", 6002));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "代理名称 web 已存在");

  auto ssh = svc().CreateProxy(a.ID, Tcp("ssh", 6003));
  ASSERT_TRUE(ssh);
  // Renaming goes through the same name check as creating. The port is the rule's own, which
  // leaves the name as the sole conflict.
  auto rename = svc().UpdateProxy(ssh->ID, Tcp("web", 6003));
  ASSERT_FALSE(rename);
  EXPECT_EQ(rename.error().message(), "代理名称 web 已存在");
  // Keeping its own name is no conflict.
  EXPECT_TRUE(svc().UpdateProxy(ssh->ID, Tcp("ssh", 6004)));
}

TEST_F(ProxiesTest, RemotePortsAndDomainsAreTakenOncePerType) {
  store::Client a = AddClient("cli_aaaaaaaaaaaa");
  store::Client b = AddClient("cli_bbbbbbbbbbbb");
  // Both helpers work on a copy, turning a Tcp() or Http() input into its udp or https
  // counterpart, or adding locations.
  auto typed = [](ProxyInput in, const std::string& type) {
    in.Type = type;
    return in;
  };
  auto located = [](ProxyInput in, const std::string& locations) {
    in.Locations = locations;
    return in;
  };
  // The rules every case meets.
  ASSERT_TRUE(svc().CreateProxy(a.ID, Tcp("ssh", 6022)));
  ASSERT_TRUE(svc().CreateProxy(a.ID, Tcp("off", 6023, false)));
  ASSERT_TRUE(svc().CreateProxy(a.ID, typed(Tcp("dns", 6053), "udp")));
  ASSERT_TRUE(svc().CreateProxy(a.ID, Http("web", "a.com www.a.com")));
  ASSERT_TRUE(svc().CreateProxy(a.ID, located(Http("api", "b.com"), "/api,/v2")));
  ASSERT_TRUE(svc().CreateProxy(a.ID, typed(Http("secure", "s.com"), "https")));
  ASSERT_TRUE(svc().CreateProxy(a.ID, Http("wild", "*.w.com")));
  // Every refused case below must leave this number unchanged, and every created rule is deleted
  // again before the next case.
  const std::size_t stored = st().ListProxies(0)->size();

  // Ports are taken per type: tcp 6022 is held while udp 6022 is free. An http domain is taken
  // together with its locations, so "/web,/v2" clashes with "/api,/v2" over /v2, while "/web"
  // alone does not, and a rule without locations clashes only with another such rule. An https
  // domain is taken as a whole, whatever the locations. Wildcards are compared as names, not
  // matched: x.w.com may stand beside *.w.com. The client is held by reference, so a and b must
  // outlive the table.
  struct Case {
    const char* what;
    const store::Client& client;
    ProxyInput in;
    std::string want;  // empty: created
  } cases[] = {
      {"tcp port of another client's rule", b, Tcp("ssh", 6022), "远端端口 6022 已被代理 ssh 使用"},
      {"tcp port of the same client", a, Tcp("ssh2", 6022), "远端端口 6022 已被代理 ssh 使用"},
      {"a disabled rule holds its port", b, Tcp("x", 6023), "远端端口 6023 已被代理 off 使用"},
      {"a disabled newcomer is refused too", b, Tcp("x", 6022, false), "远端端口 6022 已被代理 ssh 使用"},
      {"udp port of a udp rule", b, typed(Tcp("x", 6053), "udp"), "远端端口 6053 已被代理 dns 使用"},
      {"udp beside tcp on one port", b, typed(Tcp("x", 6022), "udp"), ""},
      {"tcp beside udp on one port", b, Tcp("x", 6053), ""},
      {"free tcp port", b, Tcp("x", 6024), ""},
      {"http domain without locations", b, Http("x", "a.com"), "自定义域名 a.com 已被代理 web 使用"},
      {"http domain, case ignored", b, Http("x", "new.com WWW.A.COM"),
       "自定义域名 WWW.A.COM 已被代理 web 使用"},
      {"http domain with a location of its own", b, located(Http("x", "a.com"), "/x"), ""},
      {"http shared location", b, located(Http("x", "b.com"), "/web,/v2"),
       "自定义域名 b.com 路径 /v2 已被代理 api 使用"},
      {"http other locations", b, located(Http("x", "b.com"), "/web"), ""},
      {"http without locations beside located ones", b, Http("x", "b.com"), ""},
      {"https beside an http rule's domain", b, typed(Http("x", "a.com"), "https"), ""},
      {"https domain", b, typed(Http("x", "S.com"), "https"), "自定义域名 S.com 已被代理 secure 使用"},
      {"https ignores locations", b, typed(located(Http("x", "s.com"), "/y"), "https"),
       "自定义域名 s.com 已被代理 secure 使用"},
      {"http beside an https rule's domain", b, Http("x", "s.com"), ""},
      {"the same wildcard", b, Http("x", "*.w.com"), "自定义域名 *.w.com 已被代理 wild 使用"},
      {"a name under the wildcard", b, Http("x", "x.w.com"), ""},
      {"a suffix is another domain", b, Http("x", "a.a.com"), ""},
  };
  for (const Case& tc : cases) {
    auto r = svc().CreateProxy(tc.client.ID, tc.in);
    // Accepted rules are removed at once. Most cases use the name "x" on client b, so a leftover
    // would make the next one fail on its name instead of its port or domain.
    if (tc.want.empty()) {
      ASSERT_TRUE(r) << tc.what << ": " << r.error().message();
      ASSERT_TRUE(svc().DeleteProxy(r->ID)) << tc.what;
      continue;
    }
    ASSERT_FALSE(r) << tc.what;
    EXPECT_EQ(r.error().message(), tc.want) << tc.what;
    EXPECT_EQ(r.error().kind(), util::ErrorKind::kInvalid) << tc.what;
    EXPECT_EQ(st().ListProxies(0)->size(), stored) << tc.what;
  }
}

TEST_F(ProxiesTest, AnUpdateKeepsWhatTheRuleHoldsAndIsRefusedWhatAnotherHolds) {
  store::Client c = AddClient("cli_aaaaaaaaaaaa");
  store::Proxy ssh = *svc().CreateProxy(c.ID, Tcp("ssh", 6022));
  store::Proxy git = *svc().CreateProxy(c.ID, Tcp("git", 6023));
  store::Proxy web = *svc().CreateProxy(c.ID, Http("web", "a.com"));
  // Taken after the three creations, so that the comparison further down counts only the updates.
  std::int64_t before = Version(c.ID);

  // Its own port and domain are no conflict.
  EXPECT_TRUE(svc().UpdateProxy(ssh.ID, Tcp("ssh", 6022)));
  // This also gives web the domain b.com, which git asks for below.
  EXPECT_TRUE(svc().UpdateProxy(web.ID, Http("web", "a.com b.com")));

  auto onto_port = svc().UpdateProxy(git.ID, Tcp("git", 6022));
  ASSERT_FALSE(onto_port);
  EXPECT_EQ(onto_port.error().message(), "远端端口 6022 已被代理 ssh 使用");
  auto onto_domain = svc().UpdateProxy(git.ID, Http("git", "b.com"));
  ASSERT_FALSE(onto_domain);
  EXPECT_EQ(onto_domain.error().message(), "自定义域名 b.com 已被代理 web 使用");
  EXPECT_EQ(st().GetProxyByID(git.ID)->RemotePort, 6023);
  // Two updates succeeded and two were refused; only the successful ones count.
  EXPECT_EQ(Version(c.ID), before + 2);

  // A rule that moves away frees what it held.
  ASSERT_TRUE(svc().UpdateProxy(ssh.ID, Tcp("ssh", 6024)));
  EXPECT_TRUE(svc().UpdateProxy(git.ID, Tcp("git", 6022)));
}

TEST_F(ProxiesTest, UpdateKeepsOwnerAndStatusAndReturnsTheRowReadBack) {
  store::Client c = AddClient("cli_aaaaaaaaaaaa");
  auto p = *svc().CreateProxy(c.ID, Tcp("ssh", 6000));
  // The status is written straight to the store, addressed by FrpName. The update that follows
  // changes that name, and the status must survive it.
  ASSERT_TRUE(st().SetProxyStatus(p.FrpName, "running", ""));
  // Read after the status is set, so the difference checked below belongs to the update alone.
  std::int64_t before = Version(c.ID);
  auto u = svc().UpdateProxy(p.ID, Http("web", "x.com"));
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->ID, p.ID);
  EXPECT_EQ(u->ClientID, c.ID);
  EXPECT_EQ(u->Name, "web");
  EXPECT_EQ(u->FrpName, "cli_aaaaaaaaaaaa.web");
  EXPECT_EQ(u->Type, "http");
  // Changing from tcp to http also gives up the remote port 6000.
  EXPECT_EQ(u->RemotePort, 0);
  EXPECT_EQ(u->RunStatus, "running");
  EXPECT_EQ(u->CreatedAt, p.CreatedAt);
  EXPECT_EQ(Version(c.ID), before + 1);

  auto missing = svc().UpdateProxy(p.ID + 100, Tcp("x", 6000));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "记录不存在");

  // The name is the rule's own and valid, so the refusal comes from port 0. The next check on the
  // stored type shows that no part of the refused input was written.
  auto refused = svc().UpdateProxy(p.ID, Tcp("web", 0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "远端端口必须在 1-65535 之间");
  EXPECT_EQ(st().GetProxyByID(p.ID)->Type, "http");
}

TEST_F(ProxiesTest, EverySuccessfulChangeRaisesTheVersionByOne) {
  store::Client c = AddClient("cli_aaaaaaaaaaaa");
  // The count runs from 1 to 6 through one creation, one update, two toggles and one deletion. The
  // version belongs to the client, so it can still be read after its rule is gone.
  EXPECT_EQ(Version(c.ID), 1);
  auto p = *svc().CreateProxy(c.ID, Tcp("ssh", 6000));
  EXPECT_EQ(Version(c.ID), 2);
  ASSERT_TRUE(svc().UpdateProxy(p.ID, Tcp("ssh", 6001)));
  EXPECT_EQ(Version(c.ID), 3);
  ASSERT_TRUE(svc().ToggleProxy(p.ID, false));
  EXPECT_EQ(Version(c.ID), 4);
  EXPECT_FALSE(st().GetProxyByID(p.ID)->Enabled);
  ASSERT_TRUE(svc().ToggleProxy(p.ID, false));  // unchanged state still counts as a change
  EXPECT_EQ(Version(c.ID), 5);
  ASSERT_TRUE(svc().DeleteProxy(p.ID));
  EXPECT_EQ(Version(c.ID), 6);

  // Refusals write nothing.
  EXPECT_FALSE(svc().CreateProxy(c.ID, Tcp("bad name", 6000)));
  EXPECT_EQ(Version(c.ID), 6);
}

TEST_F(ProxiesTest, ToggleAndDeleteOfMissingRules) {
  // No rule was created in this test, so 77 matches nothing, and both calls must report that
  // instead of succeeding silently.
  auto t = svc().ToggleProxy(77, true);
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().Is(util::ErrorCode::kNotFound));
  auto d = svc().DeleteProxy(77);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "记录不存在");
}

TEST_F(ProxiesTest, EnablingDoesNotRevalidatePermissions) {
  store::Client c = AddClient("cli_aaaaaaaaaaaa");
  // Created disabled while the client may still use TCP, because creating it later would be
  // refused.
  auto p = *svc().CreateProxy(c.ID, Tcp("ssh", 6000, false));
  // Only the name and limit are given; AllowTCP is left at its default. ToggleProxy checks the
  // limit on enabling but does not run the rule through buildProxy's permission checks again.
  ClientInput no_tcp;
  no_tcp.Name = "host";
  no_tcp.MaxProxies = 10;
  ASSERT_TRUE(svc().UpdateClient(c.ID, no_tcp));
  EXPECT_TRUE(svc().ToggleProxy(p.ID, true));
  EXPECT_TRUE(st().GetProxyByID(p.ID)->Enabled);
}

TEST(ProxyDTO, MembersInOrderWithOrWithoutTheClient) {
  store::Proxy p;
  p.ID = 9;
  p.ClientID = 5;
  p.Name = "web";
  p.FrpName = "cli_0123456789ab.web";
  p.Type = "http";
  p.LocalIP = "127.0.0.1";
  p.LocalPort = 80;
  p.CustomDomains = "a.com,b.com";
  p.ExtraConfig = "{}";
  p.Enabled = true;
  p.RunStatus = "unknown";
  // Short marker values make it visible which field ends up under which key.
  p.CreatedAt = "c";
  p.UpdatedAt = "u";
  // Its ID is 5, the same as the rule's ClientID, so client_id agrees with client_name and
  // client_code.
  store::Client c = Client();
  c.Name = "办公室";

  util::JsonWriter w;
  WriteJson(w, ToProxyDTO(p, &c));
  // The whole text is compared, which fixes the keys, their order and the newline at the end.
  // ExtraConfig is set above but has no key in the output.
  EXPECT_EQ(w.Finish(),
            R"({"id":9,"client_id":5,"client_name":"办公室","client_code":"cli_0123456789ab","name":"web",)"
            R"("frp_name":"cli_0123456789ab.web","type":"http","local_ip":"127.0.0.1","local_port":80,)"
            R"("remote_port":0,"custom_domains":"a.com,b.com","subdomain":"","locations":"",)"
            R"("use_encryption":false,"use_compression":false,"bandwidth_limit":"","allowed_sources":"",)"
            R"("enabled":true,"run_status":"unknown",)"
            R"("last_error":"","created_at":"c","updated_at":"u","frps_bandwidth_limit":"",)"
            R"("frps_bandwidth_limit_mode":"","state":"unknown","state_reason":""})"
            "\n");
  // Without a client the name and code are empty, while ClientID is still there because it comes
  // from the rule.
  ProxyDTO bare = ToProxyDTO(p, nullptr);
  EXPECT_EQ(bare.ClientName, "");
  EXPECT_EQ(bare.ClientCode, "");
  EXPECT_EQ(bare.ClientID, 5);

  // A reported limit fills the two frps_ members, which are empty strings without one. The rule's
  // own bandwidth_limit is a separate member.
  const ReportedLimit reported{"100KB", "server"};
  util::JsonWriter limited;
  WriteJson(limited, ToProxyDTO(p, nullptr, &reported));
  // Only the tail is compared, since the members before it are already fixed by the full text
  // above.
  EXPECT_TRUE(limited.Finish().ends_with(
      R"("updated_at":"u","frps_bandwidth_limit":"100KB","frps_bandwidth_limit_mode":"server",)"
      R"("state":"unknown","state_reason":""})"
      "\n"));
}

}  // namespace
}  // namespace tollgard::service
