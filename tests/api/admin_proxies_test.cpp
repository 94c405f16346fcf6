// The admin API for proxy rules over real HTTP against the App.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/app_fixture.h"

namespace tollgard::api::testing {
namespace {

// Creates, lists, updates, toggles and deletes proxy rules through the admin API and checks both
// the answers and what a later listing shows. The fixture builds a standard TCP rule and posts it;
// tests that need another shape write their JSON themselves. Refusals are tables of body and exact
// message, and several bodies break two rules at once, which pins the order of the checks. The key
// list below is the field order that create and update must both answer with.
const std::vector<std::string> kProxyKeys = {
    "id", "client_id", "client_name", "client_code", "name", "frp_name", "type", "local_ip", "local_port",
    "remote_port", "custom_domains", "subdomain", "locations", "use_encryption", "use_compression",
    "bandwidth_limit", "allowed_sources", "enabled", "run_status", "last_error", "created_at", "updated_at",
    // what frps reported at the last pass
    "frps_bandwidth_limit", "frps_bandwidth_limit_mode",
    // derived from the plug-in, frps and the agent
    "state", "state_reason"};

class AdminProxiesTest : public AppTest {
 protected:
  // Builds the body of an enabled TCP rule for local port 22. A client of 0 leaves client_id out
  // altogether, which is how the refusal test gets a body without one.
  std::string TcpRule(std::int64_t client, const std::string& name, int remotePort) {
    json::object body{
        {"name", name}, {"type", "tcp"}, {"local_port", 22}, {"remote_port", remotePort}, {"enabled", true}};
    if (client != 0) body["client_id"] = client;
    return json::serialize(body);
  }

  // Posts the rule and returns the parsed answer. It uses EXPECT because an ASSERT cannot return
  // from a function with a value; after a refusal the caller goes on with the error object, and
  // its first at() for a missing key throws.
  json::value Create(std::int64_t client, const std::string& name, int remotePort) {
    HttpReply reply = AsAdmin("POST", "/api/admin/proxies", TcpRule(client, name, remotePort));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return ParseJson(reply);
  }
};

TEST_F(AdminProxiesTest, CreateAnswersTheRuleWithItsClientsNames) {
  NewClient c = CreateClient("box");
  json::value rule = Create(c.id, "ssh", 6000);
  EXPECT_EQ(KeysOf(rule), kProxyKeys);
  EXPECT_EQ(rule.at("client_id").as_int64(), c.id);
  EXPECT_EQ(rule.at("client_name").as_string(), "box");
  EXPECT_EQ(rule.at("client_code").as_string(), c.clientID);
  // The name used towards frps is the client's code, a dot and the rule's name, which lets two
  // clients use the same rule name.
  EXPECT_EQ(rule.at("frp_name").as_string(), c.clientID + ".ssh");
  // TcpRule sends no local_ip, so this is the default filled in by the server.
  EXPECT_EQ(rule.at("local_ip").as_string(), "127.0.0.1");
  EXPECT_EQ(rule.at("run_status").as_string(), "unknown");
  // The client's config_version reads 2 after this one rule.
  EXPECT_EQ(ParseJson(AsAdmin("GET", "/api/admin/clients")).at(0).at("config_version").as_int64(), 2);
}

TEST_F(AdminProxiesTest, CreateRefusals) {
  NewClient c = CreateClient("box");
  struct Case {
    std::string body;
    const char* error;
  };
  // A missing and a negative client_id get the same message, and the client is checked before the
  // rule's fields: the -3 body has no type or port either. Unknown keys and wrong JSON types are
  // reported earlier still, while the body is read. The last body is a valid rule for a client
  // that does not exist.
  const std::vector<Case> cases = {
      {TcpRule(0, "ssh", 6000), "请选择客户端"},
      {R"({"client_id":-3,"name":"ssh"})", "请选择客户端"},
      {R"({"client_id":1,"arch":"x"})", "请求格式错误: json: unknown field \"arch\""},
      {R"({"client_id":"1"})",
       "请求格式错误: json: cannot unmarshal string into field \"client_id\" of type int64"},
      {"", "请求格式错误: EOF"},
      {TcpRule(c.id, "bad name", 6000), "代理名称只能包含中文、英文字母、数字、下划线、横线"},
      {TcpRule(c.id, "ssh", 0), "远端端口必须在 1-65535 之间"},
      {TcpRule(4242, "ssh", 6000), "记录不存在"},
  };
  for (const Case& k : cases) {
    HttpReply reply = AsAdmin("POST", "/api/admin/proxies", k.body);
    EXPECT_EQ(reply.status, 400) << k.body;
    EXPECT_EQ(ErrorOf(reply), k.error) << k.body;
  }
  // None of the refused bodies may leave a rule behind.
  EXPECT_EQ(AsAdmin("GET", "/api/admin/proxies").body, "[]\n");
}

TEST_F(AdminProxiesTest, ListFiltersByClientRowIdOnlyWhenItReadsAsOne) {
  EXPECT_EQ(AsAdmin("GET", "/api/admin/proxies").body, "[]\n");
  NewClient a = CreateClient("alpha");
  NewClient b = CreateClient("beta");
  Create(a.id, "one", 6001);
  Create(b.id, "two", 6002);
  Create(a.id, "three", 6003);

  struct Case {
    std::string query;
    std::vector<std::string> names;
  };
  // Rules are listed newest first. Words, 0 and negative numbers are not row ids, so the filter is
  // dropped and the full list comes back. %2B decodes to a plus sign, and a number with that sign
  // is still read as an id. 9999 is a proper id without rules and gives an empty list.
  const std::vector<Case> cases = {
      {"", {"three", "two", "one"}},
      {"?client_id=abc", {"three", "two", "one"}},
      {"?client_id=0", {"three", "two", "one"}},
      {"?client_id=-1", {"three", "two", "one"}},
      {"?client_id=" + std::to_string(a.id), {"three", "one"}},
      {"?client_id=%2B" + std::to_string(b.id), {"two"}},
      {"?client_id=9999", {}},
  };
  for (const Case& k : cases) {
    HttpReply reply = AsAdmin("GET", "/api/admin/proxies" + k.query);
    ASSERT_EQ(reply.status, 200) << k.query;
    std::vector<std::string> names;
    // The parsed value needs a name of its own: as_array returns a reference into it, which would
    // dangle if the loop ran over a temporary.
    json::value listed = ParseJson(reply);
    for (const auto& p : listed.as_array()) {
      names.emplace_back(p.at("name").as_string());
      EXPECT_EQ(p.at("client_name").as_string(), p.at("client_id").as_int64() == a.id ? "alpha" : "beta");
    }
    EXPECT_EQ(names, k.names) << k.query;
    // Parsing is not enough here, as the body must be exactly an empty array and a newline.
    if (k.names.empty()) {
      EXPECT_EQ(reply.body, "[]\n");
    }
  }
}

TEST_F(AdminProxiesTest, UpdateAnswersTheRuleAsReadBack) {
  NewClient c = CreateClient("box");
  std::int64_t id = Create(c.id, "ssh", 6000).at("id").as_int64();
  std::string path = "/api/admin/proxies/" + std::to_string(id);

  // The input is untidy on purpose: the type is trimmed and lowercased, the port 9 becomes 0
  // because an http rule has no remote port, and the domains are split at commas and spaces, with
  // the repeated a.test dropped.
  HttpReply updated = AsAdmin("PUT", path,
                              R"({"name":"web","type":" HTTP ","local_port":8080,"remote_port":9,)"
                              R"("custom_domains":"a.test, b.test a.test","enabled":true})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  json::value v = ParseJson(updated);
  EXPECT_EQ(KeysOf(v), kProxyKeys);
  EXPECT_EQ(v.at("type").as_string(), "http");
  EXPECT_EQ(v.at("remote_port").as_int64(), 0);
  EXPECT_EQ(v.at("custom_domains").as_string(), "a.test,b.test");
  EXPECT_EQ(v.at("client_code").as_string(), c.clientID);

  struct Case {
    std::string path;
    const char* body;
    const char* error;
  };
  // The id in the path is checked before the body, so garbage goes unmentioned in the first case.
  // client_id is an unknown field here: an update cannot move a rule to another client.
  const std::vector<Case> refusals = {
      {"/api/admin/proxies/x", "garbage", "无效的代理 ID"},
      {path, R"({"client_id":1})", "请求格式错误: json: unknown field \"client_id\""},
      {path, R"({"name":"web","type":"stcp","local_port":1})", "暂不支持代理类型 stcp"},
      {"/api/admin/proxies/4242", R"({"name":"web","type":"tcp","local_port":1})", "记录不存在"},
  };
  for (const Case& k : refusals) {
    HttpReply reply = AsAdmin("PUT", k.path, k.body);
    EXPECT_EQ(reply.status, 400) << k.body;
    EXPECT_EQ(ErrorOf(reply), k.error) << k.body;
  }
}

TEST_F(AdminProxiesTest, WhatIsMalformedOrTakenIsRefusedNamingTheHolder) {
  NewClient a = CreateClient("alpha");
  NewClient b = CreateClient("beta");
  Create(a.id, "ssh", 6022);
  // Merges the given fields over a base rule named x. Later keys win, so a case may replace the
  // name or the port as well as add to them.
  auto rule = [](std::int64_t client, json::object fields) {
    json::object body{{"client_id", client}, {"name", "x"}, {"local_port", 80}, {"enabled", true}};
    for (const auto& [key, value] : fields) body[key] = value;
    return json::serialize(body);
  };
  HttpReply web = AsAdmin("POST", "/api/admin/proxies",
                          rule(a.id, {{"name", "web"}, {"type", "http"}, {"custom_domains", "a.test"}}));
  ASSERT_EQ(web.status, 200) << web.body;

  struct Case {
    std::string body;
    const char* error;
  };
  // The first body has a bad address and a taken port, and the malformed part is reported first.
  // Domains are split at spaces, so the message quotes just the word domain!!. Ports and domains
  // are compared across clients. A.TEST collides with a.test because case is ignored, but the
  // message keeps the spelling that was sent; b.test before it is free.
  const std::vector<Case> cases = {
      {rule(b.id, {{"type", "tcp"}, {"remote_port", 6022}, {"local_ip", "not an ip"}}),
       "本地地址格式错误: not an ip"},
      {rule(b.id, {{"type", "http"}, {"custom_domains", "not a domain!!"}}), "自定义域名格式错误: domain!!"},
      {rule(b.id, {{"type", "tcp"}, {"remote_port", 6022}}), "远端端口 6022 已被代理 ssh 使用"},
      {rule(b.id, {{"type", "http"}, {"custom_domains", "b.test A.TEST"}}),
       "自定义域名 A.TEST 已被代理 web 使用"},
  };
  for (const Case& k : cases) {
    HttpReply reply = AsAdmin("POST", "/api/admin/proxies", k.body);
    EXPECT_EQ(reply.status, 400) << k.body;
    EXPECT_EQ(ErrorOf(reply), k.error) << k.body;
  }
  // Two remain, ssh and web: no refused body was stored.
  EXPECT_EQ(ParseJson(AsAdmin("GET", "/api/admin/proxies")).as_array().size(), 2u);

  // An update onto a taken port is refused the same way.
  std::int64_t git = Create(b.id, "git", 6023).at("id").as_int64();
  HttpReply moved =
      AsAdmin("PUT", "/api/admin/proxies/" + std::to_string(git),
              R"({"name":"git","type":"tcp","local_port":22,"remote_port":6022,"enabled":true})");
  EXPECT_EQ(moved.status, 400);
  EXPECT_EQ(ErrorOf(moved), "远端端口 6022 已被代理 ssh 使用");
  // Accepted names and addresses: IPv6, a host name, a wildcard.
  HttpReply fine =
      AsAdmin("POST", "/api/admin/proxies",
              rule(b.id, {{"type", "http"}, {"local_ip", "nas.lan"}, {"custom_domains", "*.a.test"}}));
  // *.a.test is accepted although web holds a.test, so a wildcard does not clash with the bare
  // domain.
  EXPECT_EQ(fine.status, 200) << fine.body;
  // UDP port 6022 is free even though ssh holds TCP port 6022, since ports are taken per protocol.
  HttpReply v6 =
      AsAdmin("POST", "/api/admin/proxies",
              rule(b.id, {{"name", "v6"}, {"type", "udp"}, {"remote_port", 6022}, {"local_ip", "::1"}}));
  EXPECT_EQ(v6.status, 200) << v6.body;
}

TEST_F(AdminProxiesTest, ToggleTakesOnlyABooleanAndAnEmptyBodyDisables) {
  NewClient c = CreateClient("box");
  std::int64_t id = Create(c.id, "ssh", 6000).at("id").as_int64();
  std::string path = "/api/admin/proxies/" + std::to_string(id) + "/toggle";

  struct Case {
    const char* body;
    int status;
    const char* answer;
  };
  // A string is not read as a boolean, and an extra key spoils the request. The empty object comes
  // last because it is the one that takes effect: a missing enabled counts as false.
  const std::vector<Case> cases = {
      {R"({"enabled":"yes"})", 400, "{\"error\":\"请求格式错误\"}\n"},
      {R"({"enabled":true,"x":1})", 400, "{\"error\":\"请求格式错误\"}\n"},
      {"{}", 200, "{\"ok\":true}\n"},
  };
  for (const Case& k : cases) {
    HttpReply reply = AsAdmin("POST", path, k.body);
    EXPECT_EQ(reply.status, k.status) << k.body;
    EXPECT_EQ(reply.body, k.answer) << k.body;
  }
  // The rule was created enabled, so this false comes from the empty object.
  EXPECT_FALSE(ParseJson(AsAdmin("GET", "/api/admin/proxies")).at(0).at("enabled").as_bool());

  HttpReply missing = AsAdmin("POST", "/api/admin/proxies/999/toggle", R"({"enabled":true})");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(ErrorOf(missing), "记录不存在");
}

TEST_F(AdminProxiesTest, DeleteRemovesTheRuleAndAMissingOneIsAServerError) {
  NewClient c = CreateClient("box");
  std::int64_t id = Create(c.id, "ssh", 6000).at("id").as_int64();
  HttpReply deleted = AsAdmin("DELETE", "/api/admin/proxies/" + std::to_string(id));
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, "{\"ok\":true}\n");

  // Deleting twice is an error and not a silent success. The status is 500 here, where update and
  // toggle answer 400 with the same text.
  HttpReply again = AsAdmin("DELETE", "/api/admin/proxies/" + std::to_string(id));
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(ErrorOf(again), "记录不存在");
  // 1.5 must not be cut down to rule 1.
  EXPECT_EQ(ErrorOf(AsAdmin("DELETE", "/api/admin/proxies/1.5")), "无效的代理 ID");
}

}  // namespace
}  // namespace tollgard::api::testing
