// The admin API for clients over real HTTP against the App.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "api/app_fixture.h"

namespace tollgard::api::testing {
namespace {

class AdminClientsTest : public AppTest {};

// The members of a client in the order in which the answer writes them. The lists are compared as
// vectors, so a member that is added, dropped or moved in the answer has to change here as well.
const std::vector<std::string> kClientKeys = {"id",
                                              "client_id",
                                              "name",
                                              "secret_hint",
                                              "enabled",
                                              "allow_tcp",
                                              "allow_udp",
                                              "allow_http",
                                              "allow_https",
                                              "allow_stcp",
                                              "allow_sudp",
                                              "allow_remote_port",
                                              "allow_custom_domain",
                                              "allow_subdomain",
                                              "allowed_ports",
                                              "max_proxies",
                                              "registered_only",
                                              "bandwidth_limit",
                                              "online",
                                              "run_state",
                                              "last_seen_at",
                                              "last_ip",
                                              "client_version",
                                              "config_version",
                                              "remark",
                                              "created_at",
                                              "updated_at"};

TEST_F(AdminClientsTest, CreatingAClientShowsItsSecretOnceAndListsItNewestFirst) {
  EXPECT_EQ(AsAdmin("GET", "/api/admin/clients").body, "[]\n");

  // The blanks around the name and the remark are trimmed, while the one inside the name stays.
  HttpReply created = AsAdmin("POST", "/api/admin/clients", R"({"name":" 办公室 PC ","remark":" r "})");
  ASSERT_EQ(created.status, 200) << created.body;
  json::value v = ParseJson(created);
  EXPECT_EQ(KeysOf(v), (std::vector<std::string>{"client", "secret"}));
  EXPECT_EQ(KeysOf(v.at("client")), kClientKeys);
  std::string secret(v.at("secret").as_string());
  EXPECT_TRUE(std::regex_match(secret, std::regex("sk_[0-9a-f]{48}")));
  const json::value& client = v.at("client");
  EXPECT_TRUE(
      std::regex_match(std::string(client.at("client_id").as_string()), std::regex("cli_[0-9a-f]{12}")));
  EXPECT_EQ(client.at("name").as_string(), "办公室 PC");
  EXPECT_EQ(client.at("remark").as_string(), "r");
  // The hint is the last four characters of the secret, so a secret ending in "9f3c" has the hint
  // "9f3c". It lets an admin recognise a secret that the list no longer shows.
  EXPECT_EQ(client.at("secret_hint").as_string(), secret.substr(secret.size() - 4));
  EXPECT_EQ(client.at("config_version").as_int64(), 1);

  CreateClient("second");
  HttpReply list = AsAdmin("GET", "/api/admin/clients");
  ASSERT_EQ(list.status, 200);
  json::array clients = ParseJson(list).as_array();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].at("name").as_string(), "second");
  EXPECT_EQ(clients[1].at("id"), client.at("id"));
  // Searches the raw text of the list, so the secret would be found under any member name.
  EXPECT_EQ(list.body.find(secret), std::string::npos);
  EXPECT_EQ(list.body.find("secret_hash"), std::string::npos);
}

TEST_F(AdminClientsTest, CreateRefusals) {
  struct Case {
    const char* body;
    const char* error;
  };
  // The name of three blanks gets the message for an empty name, so it is trimmed before its
  // characters are checked. The slash fails the check of characters.
  const std::vector<Case> cases = {
      {R"({"name":"a","x":1})", "请求格式错误"},
      {R"({"name":1})", "请求格式错误"},
      {"", "请求格式错误"},
      {R"({"name":"a/b"})", "客户端名称只能包含中文、英文字母、数字、空格、下划线、点、横线"},
      {R"({"name":"   "})", "客户端名称不能为空"},
  };
  for (const Case& c : cases) {
    HttpReply reply = AsAdmin("POST", "/api/admin/clients", c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_EQ(ErrorOf(reply), c.error) << c.body;
  }
  EXPECT_EQ(AsAdmin("GET", "/api/admin/clients").body, "[]\n");
}

// An update replaces the settings as a whole: allow_udp is not sent and ends up false. Zero is a
// valid max_proxies and means no limit. The version goes from 1 at creation to 2, and the answer
// has the same members as the one to a creation.
TEST_F(AdminClientsTest, UpdateAnswersTheStoredClient) {
  NewClient c = CreateClient("box");
  HttpReply reply = AsAdmin(
      "PUT", "/api/admin/clients/" + std::to_string(c.id),
      R"({"name":" box2 ","enabled":true,"allow_tcp":true,"allowed_ports":" 6000-6100 ","max_proxies":0,)"
      R"("remark":" note "})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  json::value v = ParseJson(reply);
  EXPECT_EQ(KeysOf(v), kClientKeys);
  EXPECT_EQ(v.at("name").as_string(), "box2");
  EXPECT_EQ(v.at("allowed_ports").as_string(), "6000-6100");
  EXPECT_EQ(v.at("max_proxies").as_int64(), 0);
  EXPECT_EQ(v.at("remark").as_string(), "note");
  EXPECT_FALSE(v.at("allow_udp").as_bool());  // absent members are false
  EXPECT_EQ(v.at("config_version").as_int64(), 2);
}

TEST_F(AdminClientsTest, UpdateRefusals) {
  NewClient c = CreateClient("box");
  std::string path = "/api/admin/clients/" + std::to_string(c.id);
  struct Case {
    std::string path;
    const char* body;
    const char* error;
  };
  // The first row has both a bad ID and a bad body and gets the error for the ID, so the path is
  // checked before the body is read. The twenty digits of the second row do not fit into 64 bits
  // and must be refused, not wrapped round to some other client. Unlike a creation, an update
  // names the offending member in its error.
  const std::vector<Case> cases = {
      {"/api/admin/clients/abc", "not even json", "无效的客户端 ID"},
      {"/api/admin/clients/99999999999999999999", "{}", "无效的客户端 ID"},
      {path, R"({"name":"box","x":1})", "请求格式错误: json: unknown field \"x\""},
      {path, R"({"enabled":"yes"})",
       "请求格式错误: json: cannot unmarshal string into field \"enabled\" of type bool"},
      {path, R"({"name":""})", "客户端名称不能为空"},
      {path, R"({"name":"box","max_proxies":-1})", "代理数上限不能小于 0（0 表示不限制）"},
      {"/api/admin/clients/424242", R"({"name":"box"})", "记录不存在"},
  };
  for (const Case& k : cases) {
    HttpReply reply = AsAdmin("PUT", k.path, k.body);
    EXPECT_EQ(reply.status, 400) << k.path << " " << k.body;
    EXPECT_EQ(ErrorOf(reply), k.error) << k.path << " " << k.body;
  }
}

TEST_F(AdminClientsTest, AllowedPortsAreCheckedAndStoredInTheirNormalForm) {
  NewClient c = CreateClient("box");
  std::string path = "/api/admin/clients/" + std::to_string(c.id);
  struct Case {
    std::string allowed;
    int status;
    std::string answer;  // allowed_ports as stored, or the error
  };
  // Commas, blanks and newlines all separate entries. The stored text uses commas alone and drops
  // repeats, so 7000 given twice is kept once. An error quotes only the entry at fault:
  // "6000-6010, 0" is refused for "0". The accepted rows come first and end with the empty text,
  // which the check after the loop expects to find.
  const std::vector<Case> cases = {
      {" 6000-6010, 7000 ", 200, "6000-6010,7000"},
      {"7000\n7000 8000", 200, "7000,8000"},
      {"", 200, ""},
      {"abc", 400, "允许端口格式错误: abc"},
      {"70000", 400, "允许端口格式错误: 70000"},
      {"200-100", 400, "允许端口格式错误: 200-100"},
      {"6000-6010, 0", 400, "允许端口格式错误: 0"},
  };
  for (const Case& k : cases) {
    // The body is built as an object because one of the texts contains a newline, which has to be
    // escaped inside a JSON string.
    json::object body{{"name", "box"}, {"allow_tcp", true}, {"allowed_ports", k.allowed}};
    HttpReply reply = AsAdmin("PUT", path, json::serialize(body));
    EXPECT_EQ(reply.status, k.status) << k.allowed;
    // Holds the stored text or the error, whichever the status calls for, so one comparison serves
    // both kinds of row.
    std::string got =
        reply.status == 200 ? std::string(ParseJson(reply).at("allowed_ports").as_string()) : ErrorOf(reply);
    EXPECT_EQ(got, k.answer) << k.allowed;
  }
  // A refused update stores nothing: the last accepted text stays.
  EXPECT_EQ(ParseJson(AsAdmin("GET", "/api/admin/clients")).at(0).at("allowed_ports").as_string(), "");
}

TEST_F(AdminClientsTest, DeleteRemovesTheClientAndAMissingOneIsNoError) {
  NewClient c = CreateClient("box");
  // The same client is deleted twice, followed by an ID that was never created. The three answers
  // are alike, so a repeated request does no harm. An ID that is not a number is still refused
  // with 400.
  for (std::int64_t id : {c.id, c.id, std::int64_t{777}}) {
    HttpReply reply = AsAdmin("DELETE", "/api/admin/clients/" + std::to_string(id));
    EXPECT_EQ(reply.status, 200) << id;
    EXPECT_EQ(reply.body, "{\"ok\":true}\n");
  }
  EXPECT_EQ(AsAdmin("GET", "/api/admin/clients").body, "[]\n");
  HttpReply bad = AsAdmin("DELETE", "/api/admin/clients/x1");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(ErrorOf(bad), "无效的客户端 ID");
}

TEST_F(AdminClientsTest, ReconnectRaisesTheVersionByOne) {
  NewClient c = CreateClient("box");
  std::string path = "/api/admin/clients/" + std::to_string(c.id) + "/reconnect";
  HttpReply first = AsAdmin("POST", path);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(KeysOf(ParseJson(first)), (std::vector<std::string>{"config_version", "ok"}));
  HttpReply second = AsAdmin("POST", path);
  // Compares the two answers with each other, so the test does not depend on the version the
  // client started from.
  EXPECT_EQ(ParseJson(second).at("config_version").as_int64(),
            ParseJson(first).at("config_version").as_int64() + 1);

  // A missing client gives 500 here, whereas a delete of one answers 200 and an update 400. The
  // text is not pinned, only that there is one.
  HttpReply missing = AsAdmin("POST", "/api/admin/clients/999/reconnect");
  EXPECT_EQ(missing.status, 500);
  EXPECT_FALSE(ErrorOf(missing).empty());
  EXPECT_EQ(ErrorOf(AsAdmin("POST", "/api/admin/clients/-/reconnect")), "无效的客户端 ID");
}

TEST_F(AdminClientsTest, ResetSecretAnswersTheNewSecretAndEndsTheAgentsEarlierTokens) {
  NewClient c = CreateClient("box");
  // The token has to be taken before the reset, while the old secret still authenticates, so that
  // there is an earlier token to end.
  std::string oldToken = AgentToken(c);

  HttpReply reset = AsAdmin("POST", "/api/admin/clients/" + std::to_string(c.id) + "/reset-secret");
  ASSERT_EQ(reset.status, 200) << reset.body;
  json::value v = ParseJson(reset);
  EXPECT_EQ(KeysOf(v), std::vector<std::string>{"secret"});
  std::string secret(v.at("secret").as_string());
  EXPECT_NE(secret, c.secret);

  // One route is read with GET and the other written with POST. Both must refuse the old token, so
  // a running agent is cut off at its next request and not just at its next sign-in.
  for (const char* route : {"/api/client/v1/config", "/api/client/v1/report"}) {
    HttpReply ended =
        AsAgent(oldToken, route == std::string("/api/client/v1/config") ? "GET" : "POST", route, "{}");
    EXPECT_EQ(ended.status, 401) << route;
    EXPECT_EQ(ErrorOf(ended), "客户端未认证") << route;
  }
  // The old secret no longer authenticates; the new one does.
  EXPECT_EQ(Call("POST", "/api/client/v1/auth",
                 json::serialize(json::object{{"client_id", c.clientID}, {"client_key", c.secret}}))
                .status,
            401);
  // Puts the new secret into the local copy, since AgentToken signs in with the credentials held
  // there.
  c.secret = secret;
  std::string newToken = AgentToken(c);
  EXPECT_EQ(AsAgent(newToken, "GET", "/api/client/v1/config").status, 200);

  // The message is the one an update gives for a missing client, but the status is 500 and not
  // 400.
  HttpReply missing = AsAdmin("POST", "/api/admin/clients/999/reset-secret");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(ErrorOf(missing), "记录不存在");
}

}  // namespace
}  // namespace tollgard::api::testing
