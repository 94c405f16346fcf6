// The admin API of the webhooks over real HTTP against the App, with a local
// receiver: the list with its event choices, changes and their refusals,
// secrets never echoed, the test message, and a hung receiver that holds up
// no decision of the plugin.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/app_fixture.h"
#include "api/plugin_answers.h"
#include "fixtures/webhook_receiver.h"

namespace tollgard::api::testing {
namespace {

using namespace std::chrono_literals;
using tollgard::testing::Quote;
using tollgard::testing::WebhookReceiver;
using tollgard::testing::WebhookReply;

// Drives the webhook routes with a local HTTP receiver as the robot, so that both the API's
// answers and the messages sent can be checked. One valid DingTalk body serves as the base, and
// tests alter single members of it. The token sits in the URL and the secret in its own member;
// answers are searched for both, while the store is read directly to see what was kept. Delivery
// is tested through the test route, which reports its outcome, and through a rule's failure, which
// raises an alert beside the plug-in's decision.
constexpr char kToken[] = "tok-9f8e7d6c5b4a";
constexpr char kSecret[] = "SECa1b2c3d4e5f6";

// Each test gets its own receiver, whose address goes into the webhook's URL.
class WebhooksApiTest : public AppTest {
 protected:
  // The events are given in the reverse of the server's order, which lets the first test see them
  // sorted.
  json::object DingTalk() {
    return {{"name", "值班群"},
            {"format", "dingtalk"},
            {"url", receiver->Url(std::string("/robot/send?access_token=") + kToken)},
            {"secret", kSecret},
            {"events", json::array{"rule_failed", "client_offline"}},
            {"enabled", true}};
  }

  // A function that returns a value cannot use ASSERT, so a refused creation is recorded and its
  // body is still returned.
  json::value Created(const json::object& body) {
    HttpReply reply = AsAdmin("POST", "/api/admin/webhooks", json::serialize(body));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return ParseJson(reply);
  }

  // Held by pointer so that a test can end the receiver before the fixture is torn down.
  std::unique_ptr<WebhookReceiver> receiver = std::make_unique<WebhookReceiver>();
};

TEST_F(WebhooksApiTest, ChangesKeepTheKeysAndNeverShowThem) {
  json::value made = Created(DingTalk());
  const std::int64_t id = made.at("id").as_int64();
  // The list has neither url nor secret: url_hint and secret_set take their places.
  EXPECT_EQ(KeysOf(made), (std::vector<std::string>{"id", "name", "format", "url_hint", "secret_set",
                                                    "events", "enabled", "last_attempt_at", "last_success_at",
                                                    "last_error", "failures", "created_at", "updated_at"}));
  // The hint keeps scheme, host and port and replaces path and query, because the token is in the
  // query.
  EXPECT_EQ(made.at("url_hint").as_string(), receiver->Url("/…"));
  EXPECT_TRUE(made.at("secret_set").as_bool());
  // Stored in the order the events are listed in.
  EXPECT_EQ(made.at("events"), (json::array{"client_offline", "rule_failed"}));

  HttpReply list = AsAdmin("GET", "/api/admin/webhooks");
  ASSERT_EQ(list.status, 200);
  json::value v = ParseJson(list);
  EXPECT_EQ(KeysOf(v), (std::vector<std::string>{"events", "formats", "items"}));
  EXPECT_EQ(v.at("formats"), (json::array{"json", "dingtalk", "wecom", "feishu"}));
  EXPECT_EQ(v.at("events").as_array().front(),
            (json::object{{"name", "client_offline"}, {"title", "客户端离线"}}));
  EXPECT_EQ(v.at("items").as_array().size(), 1u);
  for (const std::string& body : {json::serialize(made), list.body}) {
    EXPECT_EQ(body.find(kToken), std::string::npos);
    EXPECT_EQ(body.find(kSecret), std::string::npos);
  }

  // An update without URL or secret keeps both.
  json::object rename = DingTalk();
  // In an update, empty means keep. In a creation the same empty URL is refused.
  rename["name"] = "夜班群";
  rename["url"] = "";
  rename["secret"] = "";
  HttpReply renamed = AsAdmin("PUT", "/api/admin/webhooks/" + std::to_string(id), json::serialize(rename));
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  // The store is read directly, since no API answer would show the full URL or the secret.
  store::Webhook stored = st().GetWebhook(id).value();
  EXPECT_EQ(stored.Name, "夜班群");
  EXPECT_EQ(stored.URL, receiver->Url(std::string("/robot/send?access_token=") + kToken));
  EXPECT_EQ(stored.Secret, kSecret);

  // clear_secret removes it; a format without signing drops it as well.
  rename["clear_secret"] = true;
  HttpReply cleared = AsAdmin("PUT", "/api/admin/webhooks/" + std::to_string(id), json::serialize(rename));
  EXPECT_FALSE(ParseJson(cleared).at("secret_set").as_bool());

  EXPECT_EQ(AsAdmin("DELETE", "/api/admin/webhooks/" + std::to_string(id)).status, 200);
  // A second delete finds no row and answers 404, not a repeated success.
  HttpReply again = AsAdmin("DELETE", "/api/admin/webhooks/" + std::to_string(id));
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(ErrorOf(again), "记录不存在");
  // The body is valid, so only the unknown ID can be the cause.
  HttpReply missing = AsAdmin("PUT", "/api/admin/webhooks/999", json::serialize(DingTalk()));
  EXPECT_EQ(missing.status, 404);
}

TEST_F(WebhooksApiTest, BadInputIsRefusedWithItsReason) {
  struct Case {
    std::string member;
    // Parsed before use, so a case can supply a string or an array.
    std::string value;  // as JSON
    std::string error;
  };
  const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  const std::string badURL = "Webhook 地址必须以 http:// 或 https:// 开头并包含主机名";
  // The name is one character over its limit of 40. In the last case the first event is known, and
  // the error must name the second.
  const std::vector<Case> cases = {
      {"name", R"("  ")", "名称不能为空"},
      {"name", quoted(std::string(41, 'n')), "名称最长 40 个字符"},
      {"format", R"("slack")", "不支持的通知格式: slack"},
      {"url", R"("")", "请填写 Webhook 地址"},
      {"url", R"("ftp://example.com/x")", badURL},
      {"url", R"("https:///path")", badURL},
      {"url", R"("https://example.com/a b")", badURL},
      {"url", quoted("https://example.com/" + std::string(2048, 'a')), "Webhook 地址过长"},
      {"secret", quoted(std::string(257, 's')), "签名密钥过长"},
      {"events", "[]", "请至少选择一个事件"},
      {"events", R"(["client_offline","cert_expiring"])", "未知的事件: cert_expiring"},
  };
  for (const Case& c : cases) {
    // A fresh valid body for each case leaves one wrong member, so the reason can only be about
    // that one.
    json::object body = DingTalk();
    body[c.member] = json::parse(c.value);
    HttpReply reply = AsAdmin("POST", "/api/admin/webhooks", json::serialize(body));
    EXPECT_EQ(reply.status, 400) << c.member << ": " << reply.body;
    EXPECT_EQ(ErrorOf(reply), c.error) << c.member;
  }
  json::object notAList = DingTalk();
  // A string where a list belongs fails while decoding, before the events are checked; only the
  // fixed prefix of the message is compared.
  notAList["events"] = "client_offline";
  HttpReply notDecoded = AsAdmin("POST", "/api/admin/webhooks", json::serialize(notAList));
  EXPECT_EQ(notDecoded.status, 400);
  EXPECT_TRUE(ErrorOf(notDecoded).starts_with("请求格式错误: ")) << notDecoded.body;
  // WeCom's robot has no signing secret: its key is in the URL.
  json::object wecom = DingTalk();
  wecom["format"] = "wecom";
  HttpReply signedWecom = AsAdmin("POST", "/api/admin/webhooks", json::serialize(wecom));
  EXPECT_EQ(ErrorOf(signedWecom), "该格式不使用签名密钥");
  // None of the 13 refused creations above, 11 from the table and two after it, may leave a row.
  EXPECT_TRUE(st().ListWebhooks().value().empty());

  // Writes need the session's CSRF token like every other.
  HttpReply noCsrf = Call("POST", "/api/admin/webhooks", json::serialize(DingTalk()),
                          {{"Cookie", "tollgard_session=" + Admin().token}});
  // The cookie is valid, so the answer is 403 and not the 401 of a missing session.
  EXPECT_EQ(noCsrf.status, 403);
}

TEST_F(WebhooksApiTest, TheTestButtonReportsDeliveryAndFailure) {
  const std::string id = std::to_string(Created(DingTalk()).at("id").as_int64());
  HttpReply sent = AsAdmin("POST", "/api/admin/webhooks/" + id + "/test");
  ASSERT_EQ(sent.status, 200) << sent.body;
  // The message has arrived by the time the route answers, so no wait is needed. The assertion
  // also guards the index below.
  ASSERT_EQ(receiver->Posts().size(), 1u);
  // The signature parameters join the URL's existing query with an ampersand. The timestamp
  // varies, so the comparison stops before its value.
  EXPECT_TRUE(receiver->Posts()[0].target.starts_with(std::string("/robot/send?access_token=") + kToken +
                                                      "&timestamp="));

  // The robot reports errors inside a 200 answer, so a nonzero errcode must count as a failed
  // delivery.
  receiver->SetDefault({.status = 200, .body = R"({"errcode":310000,"errmsg":"sign not match"})"});
  HttpReply refused = AsAdmin("POST", "/api/admin/webhooks/" + id + "/test");
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(ErrorOf(refused),
            R"(测试消息未送达: 机器人返回错误: {"errcode":310000,"errmsg":"sign not match"})");
  json::value item = ParseJson(AsAdmin("GET", "/api/admin/webhooks")).at("items").as_array().front();
  // One failure, not two: the delivered test message before it does not count.
  EXPECT_EQ(item.at("failures").as_int64(), 1);
  EXPECT_EQ(item.at("last_error").as_string(),
            R"(机器人返回错误: {"errcode":310000,"errmsg":"sign not match"})");
  EXPECT_EQ(AsAdmin("POST", "/api/admin/webhooks/999/test").status, 404);
}

TEST_F(WebhooksApiTest, AHungReceiverHoldsUpNoPluginDecision) {
  // Set before any alert goes out. With a short timeout the delivery could end, and be recorded,
  // before the last check.
  app->Service().Alerts.Timings.timeout = 20s;
  receiver->SetDefault({.hang = true});
  Created(DingTalk());
  // Written straight to the store, which gives the client the fixed ID used in the plug-in request
  // below.
  store::Client c;
  c.ClientID = "c1";
  c.Name = "办公室";
  c.SecretHash = "hash";
  c.Enabled = c.AllowTCP = c.AllowRemotePort = true;
  c.MaxProxies = 10;
  ASSERT_TRUE(st().CreateClient(c));
  service::ProxyInput rule;
  rule.Name = "ssh";
  rule.Type = "tcp";
  rule.LocalPort = 22;
  rule.RemotePort = 6000;
  rule.Enabled = true;
  ASSERT_TRUE(app->Service().CreateProxy(c.ID, rule));
  // The permission is withdrawn only after the rule exists, so the plug-in is what refuses it, and
  // that refusal raises the rule_failed alert.
  c.AllowRemotePort = false;
  ASSERT_TRUE(st().UpdateClient(c));

  const std::string newProxy =
      R"({"version":"0.1.0","op":"NewProxy","content":{"user":{"user":"c1","metas":{"client_id":"c1"},)"
      R"("run_id":"r1"},"proxy_name":"c1.ssh","proxy_type":"tcp","remote_port":6000}})";
  HttpReply first = Fetch(pluginPort, "POST", "/plugin", newProxy);
  EXPECT_EQ(first.body, tollgard::testing::Answer("未授权远程序号"));
  // The alert of the failed rule is at the receiver, which does not answer.
  ASSERT_TRUE(receiver->WaitForPosts(1));
  // Sent while the first alert is known to be stuck at the receiver; a decision that waited for
  // delivery would stall here.
  HttpReply second = Fetch(pluginPort, "POST", "/plugin", newProxy);
  EXPECT_EQ(second.body, tollgard::testing::Answer("未授权远程序号"));
  // Both answers came while the delivery still hangs.
  EXPECT_EQ(st().ListWebhooks().value().front().LastAttemptAt, "");
  // Ends the receiver before the fixture's teardown, while the delivery may still have most of its
  // 20 s left.
  receiver.reset();
}

}  // namespace
}  // namespace tollgard::api::testing
