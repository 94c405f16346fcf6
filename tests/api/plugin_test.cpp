// The frps plugin endpoint over real HTTP and a real database: every
// operation, every refusal and the connection-log row each one writes.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api_fixture.h"
#include "api/plugin_answers.h"
#include "service/auth.h"
#include "support/http_test_client.h"

namespace tollgard::api {
namespace {

using tollgard::testing::Fetch;
using tollgard::testing::TestConnection;

using tollgard::testing::Answer;
using tollgard::testing::Quote;

// A connection-log row as the tests expect it; client_row -1 stands for the
// test client's row id.
struct Row {
  // Expected as 0 where the row names no client: logins refused over missing or mismatched ids or
  // an unknown or disabled client, and closed proxies.
  std::int64_t client_row;
  std::string frp_name;
  std::string event;
  std::string level;
  std::string message;
  // The client_address just as the login sent it, port included; rows about proxies expect it
  // empty.
  std::string ip;
};

// Tests arrange the stored client with SetClient, build a body with one of the static helpers and
// hand it to Expect, which sends it through Call and compares the log before and after. Tests that
// look at stored state instead use Call directly.
class PluginTest : public testing::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    auto created = svc().CreateClient("host", "");
    ASSERT_TRUE(created) << created.error().message();
    id_ = created->ClientID;
    // The stored client carries a SecretHash, so the plain key is kept from the creation result
    // for the login bodies.
    key_ = created->Secret;
    row_ = st().GetClientByClientID(id_)->ID;
    SetClient([](store::Client&) {});
  }

  // The client with the baseline permissions, then `adjust` (when given).
  void SetClient(const std::function<void(store::Client&)>& adjust) {
    // Starting from the stored row keeps the fields not set below, such as the secret hash, as
    // they are when the whole client is written back.
    store::Client c = *st().GetClientByID(row_);
    c.Enabled = true;
    c.AllowTCP = c.AllowHTTP = c.AllowHTTPS = true;
    c.AllowUDP = c.AllowSTCP = c.AllowSUDP = false;
    c.AllowRemotePort = true;
    c.AllowCustomDomain = c.AllowSubdomain = false;
    // The range and the single port give the port cases their edges: NewProxy's default 6005 lies
    // inside, 7000 matches the single entry and 6011 is one past the range.
    c.AllowedPorts = "6000-6010, 7000";
    c.MaxProxies = 0;
    // A case may pass `{}`, which makes an empty std::function, and calling that would throw. The
    // adjustment comes after the baseline so that it wins over it.
    if (adjust) adjust(c);
    ASSERT_TRUE(st().UpdateClient(c));
  }

  // The answer; what the call wrote is written behind it, and in the
  // database by the time this returns.
  std::string Call(const std::string& body, const std::string& target = "/plugin") {
    auto reply = Fetch(plugin_port(), "POST", target, body);
    // Refusals and malformed requests are answered with 200 as well; the verdict is in the body.
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8");
    st().Flush();
    return reply.body;
  }

  std::vector<store::ConnectionLog> Logs() { return st().ListLogs(0, "", "", 500, 0)->logs; }

  // The events the log holds: an event identical to a recent one counts on its row.
  static std::int64_t Events(const std::vector<store::ConnectionLog>& logs) {
    // Summing Count instead of counting rows notices a repeated event, which adds no row.
    std::int64_t events = 0;
    for (const auto& row : logs) events += row.Count;
    return events;
  }

  // Runs `body` and checks the answer and the one event it logs (or none):
  // a new row, or one more on the count of an identical recent row.
  void Expect(const std::string& name, const std::string& body, std::string_view reason,
              const std::optional<Row>& row, const std::string& target = "/plugin") {
    // Must be read before the call, since the event is recognised by what changed between the two
    // readings.
    const auto before = Logs();
    EXPECT_EQ(Call(body, target), Answer(reason)) << name;
    auto logs = Logs();
    if (!row) {
      EXPECT_EQ(Events(logs), Events(before)) << name << ": logged an event";
      return;
    }
    // Exactly one event may be added, so a call that logs twice fails here too.
    ASSERT_EQ(Events(logs), Events(before) + 1) << name << ": no event";
    // Finds the row whose pair of ID and Count was not there before. If row 4 had count 1, then
    // either row 4 with count 2 or a new row 5 with count 1 is picked; untouched rows match their
    // old pair and are passed over.
    auto counted = std::find_if(logs.begin(), logs.end(), [&](const store::ConnectionLog& l) {
      return std::none_of(before.begin(), before.end(),
                          [&](const store::ConnectionLog& b) { return b.ID == l.ID && b.Count == l.Count; });
    });
    // Fatal because the iterator is dereferenced next.
    ASSERT_NE(counted, logs.end()) << name;
    const store::ConnectionLog& got = *counted;
    EXPECT_EQ(got.ClientID, row->client_row == -1 ? row_ : row->client_row) << name;
    EXPECT_EQ(got.FrpName, row->frp_name) << name;
    EXPECT_EQ(got.Event, row->event) << name;
    EXPECT_EQ(got.Level, row->level) << name;
    EXPECT_EQ(got.Message, row->message) << name;
    EXPECT_EQ(got.IP, row->ip) << name;
  }

  // The frp user and the client_id meta are separate parameters so that a case can make them
  // disagree. Quote supplies the quotation marks around each value, so the raw pieces must not add
  // their own.
  static std::string Login(const std::string& user, const std::string& id, const std::string& key,
                           const std::string& op = "Login",
                           const std::string& address = "198.51.100.7:50000") {
    return R"({"version":"0.1.0","op":)" + Quote(op) +
           R"(,"content":{"version":"0.70.1","hostname":"h","os":"linux","arch":"amd64","user":)" +
           Quote(user) + R"(,"timestamp":1700000000,"privilege_key":"pk","client_address":)" +
           Quote(address) + R"(,"run_id":"r1","pool_count":1,"metas":{"client_id":)" + Quote(id) +
           R"(,"client_key":)" + Quote(key) + "}}}";
  }

  // A Login with both metas set and no frp user, from `address` with frpc `version`.
  static std::string LoginFrom(const std::string& id, const std::string& key, const std::string& version,
                               const std::string& address) {
    // Without a user there is nothing for client_id to disagree with, so an overlong id gets as
    // far as the client lookup.
    return R"({"op":"Login","content":{"version":)" + Quote(version) + R"(,"client_address":)" +
           Quote(address) + R"(,"metas":{"client_id":)" + Quote(id) + R"(,"client_key":)" + Quote(key) +
           "}}}";
  }

  // `more` is spliced in as raw JSON members without a leading comma. It replaces the default, so
  // a case that passes only custom_domains sends no remote_port at all.
  static std::string NewProxy(const std::string& user, const std::string& name, const std::string& type,
                              const std::string& more = R"("remote_port":6005)") {
    // The client_id meta is "x" on purpose: registrations are still accepted, which shows that the
    // client is found by the user name and not by this meta.
    return R"({"op":"NewProxy","content":{"user":{"user":)" + Quote(user) +
           R"(,"metas":{"client_id":"x"},"run_id":"r1"},"proxy_name":)" + Quote(name) + R"(,"proxy_type":)" +
           Quote(type) + "," + more + "}}";
  }

  store::Proxy AddRule(const std::string& name, bool enabled = true) {
    store::Proxy p;
    p.ClientID = row_;
    p.Name = name;
    // The name frps reports for the rule: client id, dot, rule name. NewProxy and CloseProxy find
    // the rule by it.
    p.FrpName = id_ + "." + name;
    p.Type = "tcp";
    p.LocalIP = "127.0.0.1";
    p.LocalPort = 22;
    p.RemotePort = 6001;
    p.ExtraConfig = "{}";
    p.Enabled = enabled;
    // The ID is not set above, yet callers read the rule back by it, so CreateProxy has to fill it
    // in on `p`.
    EXPECT_TRUE(st().CreateProxy(p));
    return p;
  }

  // The textual id, which serves as frp user, as client_id meta and as prefix of proxy names.
  std::string id_;
  std::string key_;
  // The numeric database id, which log rows carry in ClientID.
  std::int64_t row_ = 0;
};

// Each refusal below is the first of its kind from its address: later ones
// within a minute are summed into one row (see the flood below).
TEST_F(PluginTest, LoginChecksTheClientAndLogsEachOutcome) {
  // Two hosts, because three kinds of refusal occur twice: missing metas, mismatched user, and
  // unknown or disabled client. The second occurrence comes from the other host so that it gets a
  // row of its own; a further case of the same kind would need a third host.
  const std::string addr = "198.51.100.7:50000";
  const std::string other = "198.51.100.8:50000";
  // Shared by the accepted cases. Whether a repeat adds a row or raises the count of the earlier
  // one, Expect takes both.
  const Row accepted{-1, "", "client_login", "info", "客户端登录成功，版本 0.70.1", addr};
  struct Case {
    std::string name;
    std::string body;
    std::string reason;
    std::optional<Row> row;
    std::function<void(store::Client&)> adjust = [](store::Client&) {};
    std::string target = "/plugin";
  };
  // The client_id meta is trimmed but the frp user is not, so spaces around the user make the two
  // differ. A disabled client is logged like an unknown one, without its row id, while a wrong key
  // is logged against the client. Content that cannot be decoded is refused without a row.
  std::vector<Case> cases = {
      {"accepted", Login(id_, id_, key_), "", accepted},
      {"empty user is accepted", Login("", id_, key_), "", accepted},
      {"client_id meta is trimmed", Login(id_, "  " + id_ + "\t", key_), "", accepted},
      {"op from the query", Login(id_, id_, key_, ""), "", accepted, {}, "/plugin?op=Login"},
      {"no client_key", Login(id_, id_, ""), "缺少客户端标识",
       Row{0, "", "auth_fail", "warn", "客户端未上报 client_id/client_key", addr}},
      {"blank client_id", Login(id_, " ", key_, "Login", other), "缺少客户端标识",
       Row{0, "", "auth_fail", "warn", "客户端未上报 client_id/client_key", other}},
      {"user is not trimmed", Login(" " + id_ + " ", id_, key_), "客户端标识不一致",
       Row{0, "", "auth_fail", "warn", "frp user 与 client_id 不一致", addr}},
      {"other user", Login("cli_other", id_, key_, "Login", other), "客户端标识不一致",
       Row{0, "", "auth_fail", "warn", "frp user 与 client_id 不一致", other}},
      {"unknown client", Login("", "cli_nobody", key_), "客户端不存在或已禁用",
       Row{0, "", "auth_fail", "warn", "客户端不存在或已禁用: cli_nobody", addr}},
      {"disabled client", Login(id_, id_, key_, "Login", other), "客户端不存在或已禁用",
       Row{0, "", "auth_fail", "warn", "客户端不存在或已禁用: " + id_, other},
       [](store::Client& c) { c.Enabled = false; }},
      {"wrong key", Login(id_, id_, key_ + "x"), "客户端密钥错误",
       Row{-1, "", "auth_fail", "warn", "客户端密钥错误: " + id_, addr}},
      {"content of the wrong shape", R"({"op":"Login","content":"text"})", "invalid login content",
       std::nullopt},
      {"meta of the wrong type", R"({"op":"Login","content":{"metas":{"client_id":5}}})",
       "invalid login content", std::nullopt},
      {"no content", R"({"op":"Login"})", "invalid login content", std::nullopt},
  };
  for (const auto& c : cases) {
    // Resetting for each case enables the client again after the disabled case; otherwise the
    // wrong key would be answered as a disabled client.
    SetClient(c.adjust);
    Expect(c.name, c.body, c.reason, c.row, c.target);
  }
}

// frps passes on what any frpc sends: a row keeps at most 256 bytes of it.
TEST_F(PluginTest, RowsKeepAtMost256BytesOfWhatFrpcSent) {
  const std::string huge(100000, 'x');
  // The ellipsis takes 3 bytes in UTF-8, so 253 + 3 gives exactly 256.
  const std::string cut = std::string(253, 'x') + "…";
  const std::string longName = id_ + "." + huge;
  // The limit covers the whole name, prefix included, so fewer than 253 of the x's remain. The
  // full name keeps the client's prefix, without which NewProxy would refuse it.
  const std::string cutName = longName.substr(0, 253) + "…";
  struct Case {
    std::string name;
    std::string body;
    std::string reason;
    Row row;
  };
  // The limit applies to each value taken from the request and not to the finished message: a
  // message of fixed text plus a cut value is longer than 256 bytes.
  const std::vector<Case> cases = {
      {"unknown client", LoginFrom(huge, key_, "0.70.1", huge), "客户端不存在或已禁用",
       Row{0, "", "auth_fail", "warn", "客户端不存在或已禁用: " + cut, cut}},
      {"missing key", LoginFrom(id_, "", "0.70.1", huge), "缺少客户端标识",
       Row{0, "", "auth_fail", "warn", "客户端未上报 client_id/client_key", cut}},
      {"accepted login", LoginFrom(id_, key_, huge, "198.51.100.7:50000"), "",
       Row{-1, "", "client_login", "info", "客户端登录成功，版本 " + cut, "198.51.100.7:50000"}},
      {"type not granted", NewProxy(id_, longName, huge), "代理类型未授权",
       Row{-1, cutName, "proxy_start", "warn", "代理类型未授权: " + cut, ""}},
      {"accepted proxy", NewProxy(id_, longName, "tcp"), "",
       Row{-1, cutName, "proxy_start", "info", "代理注册: " + cutName + " (tcp)", ""}},
      {"closed proxy", R"({"op":"CloseProxy","content":{"proxy_name":)" + Quote(longName) + "}}", "",
       Row{0, cutName, "proxy_stop", "info", "代理已关闭", ""}},
  };
  for (const auto& c : cases) Expect(c.name, c.body, c.reason, c.row);
  // The version stored on the client by the accepted login is cut in the same way as the one in
  // the log.
  EXPECT_EQ(st().GetClientByID(row_)->ClientVersion, cut);
}

// The answer tells an unknown or disabled client from a wrong key anyway:
// such a login costs no check, so a flood of them costs no bcrypt work.
TEST_F(PluginTest, OnlyALoginOfAKnownEnabledClientCostsACheck) {
  const std::string stored = st().GetClientByID(row_)->SecretHash;
  struct Case {
    std::string name;
    std::string body;
    std::string reason;
    // The stored hashes the call is expected to compare a key with, in order; empty means that no
    // comparison may happen.
    std::vector<std::string> checkedAgainst;
    std::function<void(store::Client&)> adjust = [](store::Client&) {};
  };
  const std::vector<Case> cases = {
      {"unknown client", Login("", "cli_nobody", key_), "客户端不存在或已禁用", {}},
      {"unknown client with the stand-in's password",
       Login("", "cli_nobody", "tollgard-stand-in"),
       "客户端不存在或已禁用",
       {}},
      {"disabled client with its key",
       Login(id_, id_, key_),
       "客户端不存在或已禁用",
       {},
       [](store::Client& c) { c.Enabled = false; }},
      {"wrong key", Login(id_, id_, key_ + "x"), "客户端密钥错误", {stored}},
      {"accepted", Login(id_, id_, key_), "", {stored}},
  };
  for (const auto& c : cases) {
    SetClient(c.adjust);
    // Discards the checks recorded so far, so that the next Take returns just those of this call.
    password_checks_.Take();
    EXPECT_EQ(Call(c.body), Answer(c.reason)) << c.name;
    EXPECT_EQ(password_checks_.Take(), c.checkedAgainst) << c.name;
  }
}

// A flood of logins for unknown clients from one address: no check, one row
// at once and one summing the rest.
TEST_F(PluginTest, AFloodOfUnknownClientsWritesARowAndASummary) {
  password_checks_.Take();
  // Each login has its own client id and port but the same host. That they still end up in one
  // summary shows that refusals are grouped by host, not by id or port.
  for (int i = 0; i < 20; ++i) {
    const std::string body = Login("", "cli_nobody" + std::to_string(i), key_, "Login",
                                   "203.0.113.9:" + std::to_string(30000 + i));
    ASSERT_EQ(Call(body), Answer("客户端不存在或已禁用")) << i;
  }
  EXPECT_EQ(password_checks_.Take(), std::vector<std::string>{});
  // Has the summary written now instead of waiting for the minute to pass. Flush has to follow it,
  // or the summary might not be in the database when the log is read.
  svc().WriteRefusalSummaries(true);
  st().Flush();
  auto logs = Logs();
  // The newest row comes first: logs[1] is the first refusal, written at once, and logs[0] sums
  // the other 19 of the 20 and carries the id and address of the last one.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1].Message, "客户端不存在或已禁用: cli_nobody0");
  EXPECT_EQ(logs[1].IP, "203.0.113.9:30000");
  EXPECT_EQ(logs[0].Message, "客户端不存在或已禁用: cli_nobody19（19 次）");
  EXPECT_EQ(logs[0].IP, "203.0.113.9:30019");
}

// Five wrong keys from one address hold up that client there, even with the
// right key; the right key from an address that has not failed passes.
TEST_F(PluginTest, FailedLoginsAreThrottledPerClientAndAddress) {
  // An incomplete port on purpose: the loop appends 0 to 4, giving 50000 to 50004, and the next
  // login uses 50009. The throttle must therefore go by host and ignore the port.
  const std::string failing = "198.51.100.7:5000";
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Call(Login(id_, id_, key_ + "x", "Login", failing + std::to_string(i))),
              Answer("客户端密钥错误"));
  }
  // The refusal is logged against the client and under a message of its own, so it gets a row
  // despite the wrong-key refusals just before it.
  Expect("the right key from the failing address", Login(id_, id_, key_, "Login", failing + "9"),
         "登录失败次数过多，请稍后再试",
         Row{-1, "", "auth_fail", "warn", "登录失败次数过多: " + id_, failing + "9"});
  EXPECT_EQ(Call(Login(id_, id_, key_, "Login", "198.51.100.8:5000")), Answer("")) << "a clean address";
}

TEST_F(PluginTest, AcceptedLoginMarksTheClientOnline) {
  EXPECT_EQ(Call(Login(id_, id_, key_)), Answer(""));
  store::Client c = *st().GetClientByID(row_);
  EXPECT_TRUE(c.Online);
  EXPECT_EQ(c.RunState, "online");
  // Login stores the address with its port.
  EXPECT_EQ(c.LastIP, "198.51.100.7:50000");
  EXPECT_EQ(c.ClientVersion, "0.70.1");
  EXPECT_FALSE(c.LastSeenAt.empty());
}

TEST_F(PluginTest, NewProxyChecksEveryPermissionInOrder) {
  const std::string ssh = id_ + ".ssh";
  // Shared by the accepted tcp cases; the type is logged in lower case even when the request says
  // "TCP".
  const Row registered{-1, ssh, "proxy_start", "info", "代理注册: " + ssh + " (tcp)", ""};
  // The inner lambda copies the list because it runs later, in the loop, when the parameter is
  // gone.
  auto ports = [](std::string list) { return [list](store::Client& c) { c.AllowedPorts = list; }; };
  struct Case {
    std::string name;
    std::string body;
    std::string reason;
    std::optional<Row> row;
    std::function<void(store::Client&)> adjust = [](store::Client&) {};
  };
  // Of the refusals here only a type that is not granted writes a row; the others just answer. A
  // blank port list allows 1 to 65535, but a list that has text and yields no port, such as "abc"
  // or "6010-6000", allows none. The http case sends port 99999 and passes, so the port is not
  // checked for that type.
  std::vector<Case> cases = {
      {"TCP in capitals is tcp", NewProxy(id_, ssh, "TCP"), "", registered},
      {"user is trimmed", NewProxy(" " + id_ + " ", ssh, "tcp"), "", registered},
      {"single port of the list", NewProxy(id_, ssh, "tcp", R"("remote_port":7000)"), "", registered},
      {"past the range", NewProxy(id_, ssh, "tcp", R"("remote_port":6011)"), "远端端口不在允许范围",
       std::nullopt},
      {"port 0", NewProxy(id_, ssh, "tcp", R"("remote_port":0)"), "远端端口不在允许范围", std::nullopt},
      {"empty list allows 1", NewProxy(id_, ssh, "tcp", R"("remote_port":1)"), "", registered, ports("")},
      {"empty list allows 65535", NewProxy(id_, ssh, "tcp", R"("remote_port":65535)"), "", registered,
       ports(" ")},
      {"but not 65536", NewProxy(id_, ssh, "tcp", R"("remote_port":65536)"), "远端端口不在允许范围",
       std::nullopt, ports("")},
      {"letters allow none", NewProxy(id_, ssh, "tcp"), "远端端口不在允许范围", std::nullopt, ports("abc")},
      {"high-to-low range allows none", NewProxy(id_, ssh, "tcp"), "远端端口不在允许范围", std::nullopt,
       ports("6010-6000")},
      {"no remote ports", NewProxy(id_, ssh, "tcp"), "未授权远程序号", std::nullopt,
       [](store::Client& c) { c.AllowRemotePort = false; }},
      {"udp not granted", NewProxy(id_, ssh, "udp"), "代理类型未授权",
       Row{-1, ssh, "proxy_start", "warn", "代理类型未授权: udp", ""}},
      {"xtcp never", NewProxy(id_, ssh, "xtcp"), "代理类型未授权",
       Row{-1, ssh, "proxy_start", "warn", "代理类型未授权: xtcp", ""},
       [](store::Client& c) { c.AllowSTCP = c.AllowSUDP = c.AllowUDP = true; }},
      {"tcpmux never", NewProxy(id_, ssh, "tcpmux"), "代理类型未授权",
       Row{-1, ssh, "proxy_start", "warn", "代理类型未授权: tcpmux", ""}},
      {"stcp needs no remote port", NewProxy(id_, ssh, "stcp", R"("remote_port":0)"), "",
       Row{-1, ssh, "proxy_start", "info", "代理注册: " + ssh + " (stcp)", ""},
       [](store::Client& c) {
         // stcp is off in the baseline and has to be granted. Remote ports are switched off as
         // well, to show that neither that permission nor port 0 matters for this type.
         c.AllowSTCP = true;
         c.AllowRemotePort = false;
       }},
      {"http needs no remote port", NewProxy(id_, id_ + ".web", "http", R"("remote_port":99999)"), "",
       Row{-1, id_ + ".web", "proxy_start", "info", "代理注册: " + id_ + ".web (http)", ""},
       [](store::Client& c) { c.AllowRemotePort = false; }},
      {"foreign prefix", NewProxy(id_, "cli_other.ssh", "tcp"), "代理名称必须使用客户端前缀", std::nullopt},
      {"no prefix", NewProxy(id_, "ssh", "tcp"), "代理名称必须使用客户端前缀", std::nullopt},
      {"custom domain not granted",
       NewProxy(id_, id_ + ".web", "http", R"("custom_domains":["a.example.com"])"), "未授权自定义域名",
       std::nullopt},
      {"custom domain granted", NewProxy(id_, id_ + ".web", "http", R"("custom_domains":["a.example.com"])"),
       "", Row{-1, id_ + ".web", "proxy_start", "info", "代理注册: " + id_ + ".web (http)", ""},
       [](store::Client& c) { c.AllowCustomDomain = true; }},
      {"subdomain not granted", NewProxy(id_, id_ + ".web", "https", R"("subdomain":"app")"), "未授权子域名",
       std::nullopt},
      {"empty user", NewProxy("  ", ssh, "tcp"), "缺少客户端标识", std::nullopt},
      {"unknown client", NewProxy("cli_nobody", "cli_nobody.ssh", "tcp"), "客户端不存在或已禁用",
       std::nullopt},
      {"disabled client", NewProxy(id_, ssh, "tcp"), "客户端不存在或已禁用", std::nullopt,
       [](store::Client& c) { c.Enabled = false; }},
      {"port as text", NewProxy(id_, ssh, "tcp", R"("remote_port":"6005")"), "invalid proxy content",
       std::nullopt},
      {"domains as text", NewProxy(id_, ssh, "http", R"("custom_domains":"a.com")"), "invalid proxy content",
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Starts from the baseline again, so a permission granted or removed for one case does not
    // carry over into the next.
    SetClient(c.adjust);
    Expect(c.name, c.body, c.reason, c.row);
  }
}

TEST_F(PluginTest, NewProxyMarksItsRuleRunning) {
  store::Proxy rule = AddRule("ssh");
  // The request asks for port 6005 while the rule says 6001, so the rule is matched by its frp
  // name alone.
  EXPECT_EQ(Call(NewProxy(id_, rule.FrpName, "tcp")), Answer(""));
  EXPECT_EQ(st().GetProxyByID(rule.ID)->RunStatus, "running");
}

TEST_F(PluginTest, CloseProxyLogsAndStopsTheRule) {
  store::Proxy rule = AddRule("ssh");
  // Gives the close something to change in both fields: the status and the old error text.
  ASSERT_TRUE(st().SetProxyStatus(rule.FrpName, "running", "old error"));
  // The user "x" is no client, yet the close is accepted: the rule is found by proxy name, and the
  // row carries client 0.
  Expect("known rule",
         R"({"op":"CloseProxy","content":{"user":{"user":"x"},"proxy_name":)" + Quote(rule.FrpName) + "}}",
         "", Row{0, rule.FrpName, "proxy_stop", "info", "代理已关闭", ""});
  store::Proxy stopped = *st().GetProxyByID(rule.ID);
  EXPECT_EQ(stopped.RunStatus, "stopped");
  EXPECT_EQ(stopped.LastError, "");

  Expect("no such rule", R"({"op":"CloseProxy","content":{"proxy_name":"cli_nobody.x"}})", "",
         Row{0, "cli_nobody.x", "proxy_stop", "info", "代理已关闭", ""});
  // Closing an unknown name must leave other rules untouched, timestamp included.
  EXPECT_EQ(st().GetProxyByID(rule.ID)->UpdatedAt, stopped.UpdatedAt);
  // Unlike Login and NewProxy, a close whose content cannot be decoded is answered as accepted,
  // and nothing is logged.
  Expect("undecodable content", R"({"op":"CloseProxy","content":{"proxy_name":5}})", "", std::nullopt);
}

TEST_F(PluginTest, PingMarksAKnownClientOnlineAndKeepsWhatLoginRecorded) {
  ASSERT_EQ(Call(Login(id_, id_, key_)), Answer(""));
  // Undoes the online mark of the login, so that the checks below can only be met by the ping.
  ASSERT_TRUE(st().SetAllClientsOffline());
  std::size_t rows = Logs().size();

  EXPECT_EQ(
      Call(R"({"op":"Ping","content":{"user":{"user":)" + Quote(id_) + R"(,"run_id":"r1"},"timestamp":5}})"),
      Answer(""));
  store::Client c = *st().GetClientByID(row_);
  EXPECT_TRUE(c.Online);
  EXPECT_EQ(c.RunState, "online");
  // The ping carries neither address nor version, so these must still be the values from the
  // login.
  EXPECT_EQ(c.LastIP, "198.51.100.7:50000");
  EXPECT_EQ(c.ClientVersion, "0.70.1");

  // Offline again, so that a ping with an empty user or undecodable content would be noticed if it
  // marked the client online.
  ASSERT_TRUE(st().SetAllClientsOffline());
  EXPECT_EQ(Call(R"({"op":"Ping","content":{"user":{"user":""}}})"), Answer(""));
  EXPECT_EQ(Call(R"({"op":"Ping","content":{"user":"text"}})"), Answer(""));
  EXPECT_FALSE(st().GetClientByID(row_)->Online);
  EXPECT_EQ(Logs().size(), rows);
}

TEST_F(PluginTest, EnvelopeFaultsAndOtherOperations) {
  Expect("not JSON", "op=Login", "invalid plugin request", std::nullopt);
  Expect("not an object", R"(["Login"])", "invalid plugin request", std::nullopt);
  Expect("op of the wrong type", R"({"op":1})", "invalid plugin request", std::nullopt);
  // The content alone fills the limit, so the envelope around it pushes the body over. It is
  // otherwise valid JSON with a known op, and the answer differs from "invalid login content", so
  // the size is what refuses it.
  Expect("oversize", R"({"op":"Login","content":")" + std::string(http::kMaxBodyBytes, 'a') + R"("})",
         "invalid plugin request", std::nullopt);
  // Operations without a handler are accepted and not logged. The body holds a valid login, so
  // treating "login" as "Login" would show up as an event.
  for (const char* op : {"NewWorkConn", "Unknown", "login", ""}) {
    Expect(op, Login(id_, id_, key_, op), "", std::nullopt);
  }
}

// Twenty logins, each a bcrypt comparison, are in flight on the plugin
// listener; the admin listener's health answer does not wait for them.
class LoginBurstTest : public testing::ApiTest {
 protected:
  LoginBurstTest() : ApiTest(1) {}  // one I/O thread: a login holding it would hold up /healthz
};

TEST_F(LoginBurstTest, HealthAnswersWhileLoginsAreInFlight) {
  auto created = svc().CreateClient("burst", "");
  ASSERT_TRUE(created);
  const std::string body = R"({"op":"Login","content":{"user":)" + Quote(created->ClientID) +
                           R"(,"version":"1","client_address":"a","metas":{"client_id":)" +
                           Quote(created->ClientID) + R"(,"client_key":)" + Quote(created->Secret) + "}}}";
  std::vector<std::unique_ptr<TestConnection>> logins;
  for (int i = 0; i < 20; ++i) {
    // One connection per login, kept open in the vector, because SendRequest does not wait for the
    // reply; the replies are read after the health check.
    logins.push_back(std::make_unique<TestConnection>(plugin_port()));
    logins.back()->SendRequest("POST", "/plugin", body);
  }
  // The logins recorded: identical ones share a row and its count.
  auto loginsLogged = [&] {
    std::int64_t events = 0;
    const auto page = st().ListLogs(0, "client_login", "", 500, 0);
    for (const auto& row : page->logs) events += row.Count;
    return events;
  };
  auto health = Fetch(admin_port(), "GET", "/healthz");
  st().Flush();  // a login's row is written behind its answer
  std::int64_t done_at_health = loginsLogged();
  EXPECT_EQ(health.status, 200);
  // Fewer than 20 means that at least one login was still unlogged after the health answer had
  // arrived.
  EXPECT_LT(done_at_health, 20) << "the health answer waited for every login";

  for (auto& conn : logins) {
    auto reply = conn->ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, Answer(""));
  }
  // The replies are in, but their rows are written behind them, so the final count needs another
  // flush.
  st().Flush();
  EXPECT_EQ(loginsLogged(), 20);
}

}  // namespace
}  // namespace tollgard::api
