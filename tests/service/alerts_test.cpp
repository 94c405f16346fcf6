// Alerts: the webhook formats and their signatures (recomputed here with
// OpenSSL), delivery to a local receiver with event choice, retries and
// visible failure, and the state changes that raise alerts.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "fixtures/webhook_receiver.h"
#include "service/domain_fixture.h"
#include "service/webhook_format.h"

namespace tollgard::service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using tollgard::testing::WebhookReceiver;
using tollgard::testing::WebhookReply;

// Tests alerts in three layers. The format tests call BuildWebhookRequest and AnswerFault directly
// with fixed times, and base64HmacSha256 recomputes the signatures apart from the code under test.
// AlertDeliveryTest sends real posts to a local receiver; sending goes on after Raise returns, so
// its tests wait for the posts and then for idleness before reading the outcome from the store.
// AlertWatchTest swaps the post function for a recorder and feeds the watch successive states,
// where what one call leaves behind decides whether the next one alerts.
std::string base64HmacSha256(const std::string& key, const std::string& message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
  // Base64 turns 3 bytes into 4 characters and EVP_EncodeBlock adds a closing NUL. A SHA-256 MAC
  // of 32 bytes needs 44 characters and the NUL, well within four times the largest digest.
  unsigned char out[4 * EVP_MAX_MD_SIZE];
  // The returned length leaves out the NUL, so the string built from it ends at the last base64
  // character.
  int n = EVP_EncodeBlock(out, mac, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

// Copies a JSON string into a std::string for comparing; a value of another kind throws, which
// fails the test.
std::string S(const json::value& v) {
  return std::string(v.as_string());
}

// Turns "%2B" back into "+". A "%" with fewer than two characters after it is copied as it stands,
// and a literal "+" stays a plus instead of becoming a space, so a signature that was not encoded
// would show.
std::string percentDecoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The query parameters of a target ("/path?a=1&b=2").
std::map<std::string, std::string> queryOf(const std::string& target) {
  std::map<std::string, std::string> params;
  std::size_t q = target.find('?');
  if (q == std::string::npos) return params;
  std::string rest = target.substr(q + 1);
  // For "a=1&b=2" the first round takes 0 to 3 and the second 4 to 7; start then becomes 8, past
  // the size of 7, and the loop ends. Stepping past the end is what stops it, since the last pair
  // has no "&".
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find('&', start);
    if (end == std::string::npos) end = rest.size();
    std::string pair = rest.substr(start, end - start);
    std::size_t eq = pair.find('=');
    // Splits at the first "=", so later ones stay in the value. A name without "=" gets an empty
    // value, and a repeated name keeps its last one. Values remain percent-encoded.
    params[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    start = end + 1;
  }
  return params;
}

// The time is fixed at 1767322245 seconds, which is 2026-01-02T02:50:45Z, so the JSON body can be
// compared as a whole string.
const Alert kOffline{.Kind = AlertKind::kClientOffline,
                     .At = std::chrono::system_clock::time_point(std::chrono::seconds(1767322245)),
                     .Text = "客户端已离线: 办公室 (c1)",
                     .Details = {{"client_ids", "c1"}}};

// Builds a webhook in memory, without the store or the checks of Hooks.Create; the members not set
// here keep their defaults.
store::Webhook hookOf(const std::string& format, const std::string& url, const std::string& secret) {
  store::Webhook h;
  h.Format = format;
  h.URL = url;
  h.Secret = secret;
  return h;
}

TEST(WebhookFormat, PlainJsonCarriesTheEventAndItsDetails) {
  // The current time is passed as the sending time, yet the body below must show the fixed time of
  // kOffline: "time" says when the event happened, not when it was sent.
  WebhookRequest r = BuildWebhookRequest(hookOf("json", "https://hooks.example/x?k=1", ""), kOffline,
                                         std::chrono::system_clock::now());
  EXPECT_EQ(r.URL, "https://hooks.example/x?k=1");
  EXPECT_EQ(r.Body,
            "{\"event\":\"client_offline\",\"title\":\"客户端离线\",\"text\":\"客户端已离线: 办公室 (c1)\","
            "\"time\":\"2026-01-02T02:50:45Z\",\"details\":{\"client_ids\":\"c1\"}}\n");
}

TEST(WebhookFormat, RobotsAreSignedWithTheirSecrets) {
  // The odd 123 ms tell the two units apart: DingTalk must carry 1767322245123, Feishu the whole
  // seconds 1767322245.
  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767322245123));
  // Holds "+", "/" and "=" so that a secret decoded or escaped before use would give another
  // signature; its bytes are the key as they stand.
  const std::string secret = "SEC0123456789abcdef+/=";

  // DingTalk: timestamp in ms and its signature in the query, the text message in the body.
  WebhookRequest ding = BuildWebhookRequest(
      hookOf("dingtalk", "https://oapi.dingtalk.com/robot/send?access_token=T", secret), kOffline, now);
  auto params = queryOf(ding.URL.substr(ding.URL.find("/robot")));
  EXPECT_EQ(params["access_token"], "T");
  EXPECT_EQ(params["timestamp"], "1767322245123");
  // DingTalk's secret is the key and also part of the message. Feishu, further down, puts the same
  // timestamp, newline and secret into the key and signs nothing, so the two cannot share one
  // call.
  EXPECT_EQ(percentDecoded(params["sign"]), base64HmacSha256(secret, "1767322245123\n" + secret));
  EXPECT_EQ(params["sign"].find_first_of("+/="), std::string::npos) << "the sign must be URL-encoded";
  json::value dingBody = json::parse(ding.Body);
  EXPECT_EQ(dingBody.at("msgtype"), "text");
  EXPECT_EQ(S(dingBody.at("text").at("content")), MessageText(kOffline));

  // Without a secret DingTalk's URL stays as given.
  EXPECT_EQ(
      BuildWebhookRequest(hookOf("dingtalk", "https://d.example/s?access_token=T", ""), kOffline, now).URL,
      "https://d.example/s?access_token=T");

  // Feishu: seconds and the signature keyed by them, over an empty message, in the body.
  WebhookRequest feishu = BuildWebhookRequest(
      hookOf("feishu", "https://open.feishu.cn/open-apis/bot/v2/hook/H", secret), kOffline, now);
  EXPECT_EQ(feishu.URL, "https://open.feishu.cn/open-apis/bot/v2/hook/H");
  json::value fs = json::parse(feishu.Body);
  EXPECT_EQ(fs.at("timestamp"), "1767322245");
  EXPECT_EQ(S(fs.at("sign")), base64HmacSha256("1767322245\n" + secret, ""));
  EXPECT_EQ(fs.at("msg_type"), "text");
  EXPECT_EQ(S(fs.at("content").at("text")), MessageText(kOffline));

  // WeCom: the key is in the URL; nothing is signed.
  WebhookRequest wecom = BuildWebhookRequest(
      hookOf("wecom", "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=K", ""), kOffline, now);
  EXPECT_EQ(wecom.URL, "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=K");
  // WeCom takes the same text message as DingTalk, and both are built from kOffline, so the bodies
  // must match to the byte.
  EXPECT_EQ(wecom.Body, ding.Body);
}

TEST(WebhookFormat, AnswersThatAreNoDelivery) {
  // No fault means delivered. The status is judged first, and its text gets the body only when
  // there is one: "HTTP 500: boom" but "HTTP 404". A robot can refuse with status 200, so its code
  // must also be present and 0; an answer that is not JSON, or lacks the code, counts as a
  // failure.
  struct Case {
    std::string format;
    long status;
    std::string body;
    std::optional<std::string> fault;
  };
  const std::vector<Case> cases = {
      {"json", 204, "", std::nullopt},
      {"json", 500, "boom", "HTTP 500: boom"},
      {"json", 404, "", "HTTP 404"},
      {"dingtalk", 200, R"({"errcode":0,"errmsg":"ok"})", std::nullopt},
      {"dingtalk", 200, R"({"errcode":310000,"errmsg":"sign not match"})",
       R"(机器人返回错误: {"errcode":310000,"errmsg":"sign not match"})"},
      {"wecom", 200, R"({"errcode":93000,"errmsg":"invalid webhook url"})",
       R"(机器人返回错误: {"errcode":93000,"errmsg":"invalid webhook url"})"},
      {"feishu", 200, R"({"code":0,"msg":"success"})", std::nullopt},
      {"feishu", 200, R"({"code":19021,"msg":"sign match fail"})",
       R"(机器人返回错误: {"code":19021,"msg":"sign match fail"})"},
      {"feishu", 200, "ok", "应答不是 JSON: ok"},
      {"wecom", 200, "{}", "应答缺少错误码: {}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnswerFault(c.format, {c.status, c.body}), c.fault) << c.format << " " << c.body;
  }
}

class AlertDeliveryTest : public DomainTest {
 protected:
  // The base SetUp comes first because svc() belongs to that fixture. Pauses of a few milliseconds
  // let a delivery use up its four attempts quickly, while the 2 s time-out leaves a slow machine
  // room to answer.
  void SetUp() override {
    DomainTest::SetUp();
    svc().Alerts.Timings = {.timeout = 2000ms, .firstPause = 20ms, .longestPause = 80ms, .attempts = 4};
  }

  store::Webhook AddHook(const std::string& format, const std::string& url, std::vector<std::string> events,
                         const std::string& secret = "") {
    WebhookInput in{
        .Name = format + " hook", .Format = format, .URL = url, .Secret = secret, .Events = events};
    auto made = svc().Hooks.Create(in);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed Create is
    // reported here and a default webhook goes back to the caller.
    EXPECT_TRUE(made) << made.error().message();
    return made.value_or(store::Webhook{});
  }

  // Reads the row again, because the outcome of a delivery is written to the store and the copy
  // returned by AddHook does not change.
  store::Webhook Stored(std::int64_t id) { return st().GetWebhook(id).value(); }

  WebhookReceiver receiver;
};

TEST_F(AlertDeliveryTest, EachFormatArrivesSignedAtItsReceiver) {
  const std::string secret = "s3cret";
  AddHook("json", receiver.Url("/json"), {"client_offline"});
  AddHook("dingtalk", receiver.Url("/ding?access_token=T"), {"client_offline"}, secret);
  AddHook("wecom", receiver.Url("/wecom?key=K"), {"client_offline"});
  AddHook("feishu", receiver.Url("/feishu"), {"client_offline"}, secret);
  // One alert goes to four webhooks, so four posts are expected from a single call.
  svc().Alerts.Raise(AlertKind::kClientOffline, "客户端已离线: c1", {{"client_ids", "c1"}});
  ASSERT_TRUE(receiver.WaitForPosts(4));
  // The arrival of a post does not yet mean that its outcome is stored; the checks of LastError
  // and LastSuccessAt below need this second wait.
  ASSERT_TRUE(svc().Alerts.WaitIdle(10s));

  std::map<std::string, tollgard::testing::ReceivedPost> byPath;
  // Keyed by path without the query, since the order of arrival across webhooks is not fixed:
  // "/ding?access_token=T" and what follows it becomes "/ding". Four distinct keys also show that
  // no webhook was posted to twice in place of another.
  for (const auto& post : receiver.Posts()) byPath[post.target.substr(0, post.target.find('?'))] = post;
  ASSERT_EQ(byPath.size(), 4u);
  for (const auto& [path, post] : byPath)
    EXPECT_EQ(post.contentType, "application/json; charset=utf-8") << path;

  json::value plain = json::parse(byPath["/json"].body);
  EXPECT_EQ(plain.at("event"), "client_offline");
  EXPECT_EQ(plain.at("details").at("client_ids"), "c1");

  auto ding = queryOf(byPath["/ding"].target);
  EXPECT_EQ(ding["access_token"], "T");
  // The real clock was used here, so the signature is recomputed from the timestamp that arrived.
  EXPECT_EQ(percentDecoded(ding["sign"]), base64HmacSha256(secret, ding["timestamp"] + "\n" + secret));

  EXPECT_EQ(byPath["/wecom"].target, "/wecom?key=K");
  EXPECT_EQ(json::parse(byPath["/wecom"].body).at("msgtype"), "text");

  json::value fs = json::parse(byPath["/feishu"].body);
  EXPECT_EQ(S(fs.at("sign")),
            base64HmacSha256(std::string(fs.at("timestamp").as_string()) + "\n" + secret, ""));

  // The receiver's default answer has to count as success in all four formats, robot codes
  // included; changing that default would leave errors in these rows.
  const std::vector<store::Webhook> hooks = st().ListWebhooks().value();
  for (const store::Webhook& h : hooks) {
    EXPECT_EQ(h.LastError, "") << h.Format;
    EXPECT_EQ(h.Failures, 0) << h.Format;
    EXPECT_FALSE(h.LastSuccessAt.empty()) << h.Format;
  }
}

TEST_F(AlertDeliveryTest, OnlyChosenEventsOfEnabledWebhooksAreSent) {
  AddHook("json", receiver.Url("/offline"), {"client_offline"});
  AddHook("json", receiver.Url("/rules"), {"rule_failed", "frps_unreachable"});
  store::Webhook off = AddHook("json", receiver.Url("/disabled"), {"client_offline", "rule_failed"});
  WebhookInput disable;
  disable.Name = "off";
  disable.Format = "json";
  // The event stays chosen, so Enabled = false is the sole reason for this webhook's silence.
  disable.Events = {"client_offline"};
  disable.Enabled = false;
  ASSERT_TRUE(svc().Hooks.Update(off.ID, disable));

  svc().Alerts.Raise(AlertKind::kClientOffline, "a");
  svc().Alerts.Raise(AlertKind::kRuleFailed, "b");
  // None of the webhooks chose this event, so three alerts make just two posts.
  svc().Alerts.Raise(AlertKind::kFrpsVersionChanged, "c");
  ASSERT_TRUE(receiver.WaitForPosts(2));
  // Without this wait a wrongly sent third post could arrive after the check and go unnoticed.
  ASSERT_TRUE(svc().Alerts.WaitIdle(10s));
  std::vector<std::string> got;
  for (const auto& post : receiver.Posts())
    got.push_back(post.target + " " + std::string(json::parse(post.body).at("event").as_string()));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"/offline client_offline", "/rules rule_failed"}));
}

TEST_F(AlertDeliveryTest, FailedDeliveriesAreRetriedWithGrowingPauses) {
  store::Webhook hook = AddHook("dingtalk", receiver.Url("/ding"), {"rule_failed"});
  // The answers are used in order: an HTTP error, then status 200 with a robot's error code, then
  // success. Both kinds of failure must lead to another attempt.
  receiver.Queue({{.status = 502, .body = "bad gateway"},
                  {.status = 200, .body = R"({"errcode":310000,"errmsg":"keywords not in content"})"},
                  {.status = 200, .body = R"({"errcode":0})"}});
  svc().Alerts.Raise(AlertKind::kRuleFailed, "代理 c1.web 在 frps 运行失败");
  ASSERT_TRUE(receiver.WaitForPosts(3));
  ASSERT_TRUE(svc().Alerts.WaitIdle(10s));
  auto posts = receiver.Posts();
  ASSERT_EQ(posts.size(), 3u);
  // Pauses of at least 20 ms, then 40 ms.
  EXPECT_GE(posts[1].at - posts[0].at, 20ms);
  // Only lower bounds are checked, as a loaded machine may stretch a pause but must not shorten
  // it.
  EXPECT_GE(posts[2].at - posts[1].at, 40ms);
  store::Webhook after = Stored(hook.ID);
  // The success on the third attempt clears the error and the count left by the two failures
  // before it.
  EXPECT_EQ(after.LastError, "");
  EXPECT_EQ(after.Failures, 0);
}

TEST_F(AlertDeliveryTest, ADeliveryThatKeepsFailingStopsAtTheCapAndShows) {
  store::Webhook hook = AddHook("json", receiver.Url("/down"), {"disk_write_failed"});
  receiver.SetDefault({.status = 500, .body = "down"});
  svc().Alerts.Raise(AlertKind::kDiskWriteFailed, "disk");
  ASSERT_TRUE(receiver.WaitForPosts(4));
  ASSERT_TRUE(svc().Alerts.WaitIdle(10s));
  // Checked once the sender is idle, so a fifth attempt would have been seen. The cap is the
  // attempts = 4 set in SetUp.
  EXPECT_EQ(receiver.Posts().size(), 4u);
  store::Webhook after = Stored(hook.ID);
  EXPECT_EQ(after.LastError, "HTTP 500: down");
  // Failures counts attempts, not alerts: one alert that failed four times gives 4.
  EXPECT_EQ(after.Failures, 4);
  EXPECT_FALSE(after.LastAttemptAt.empty());
  EXPECT_EQ(after.LastSuccessAt, "");
}

TEST_F(AlertDeliveryTest, AHungReceiverCostsOneTimeOutAndNoCaller) {
  // Set before the first Raise. With a single attempt, three alerts give exactly three failures,
  // and a Raise that waited for the receiver would take at least these 300 ms and miss the bound
  // below.
  svc().Alerts.Timings.timeout = 300ms;
  svc().Alerts.Timings.attempts = 1;
  store::Webhook hook = AddHook("json", receiver.Url("/hung"), {"client_online"});
  receiver.SetDefault({.hang = true});
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) svc().Alerts.Raise(AlertKind::kClientOnline, "up");
  // Raising returns at once, whatever the receiver does.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
  ASSERT_TRUE(svc().Alerts.WaitIdle(10s));
  store::Webhook after = Stored(hook.ID);
  EXPECT_EQ(after.Failures, 3);
  // No answer came, so the error is the one for a failed send and not an "HTTP" status.
  EXPECT_NE(after.LastError.find("发送失败"), std::string::npos) << after.LastError;
}

TEST_F(AlertDeliveryTest, TheTestMessageIsSentOnceAndRecorded) {
  store::Webhook hook = AddHook("feishu", receiver.Url("/feishu"), {"client_offline"});
  receiver.Queue({{.status = 200, .body = R"({"code":19021,"msg":"sign match fail"})"}});
  // Test sends before it returns and hands back the outcome, so no wait is needed. It does not
  // retry even though four attempts are configured: two calls make exactly two posts.
  auto failed = svc().Hooks.Test(hook.ID);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), R"(机器人返回错误: {"code":19021,"msg":"sign match fail"})");
  EXPECT_EQ(Stored(hook.ID).Failures, 1);
  // The queue is now empty, so the receiver's default answer applies; this success sets the count
  // from 1 back to 0.
  ASSERT_TRUE(svc().Hooks.Test(hook.ID));
  EXPECT_EQ(Stored(hook.ID).Failures, 0);
  auto posts = receiver.Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_NE(std::string(json::parse(posts[1].body).at("content").at("text").as_string()).find("测试消息"),
            std::string::npos);
}

// The watch over a sender whose posts are only recorded: which changes alert.
class AlertWatchTest : public DomainTest {
 protected:
  void SetUp() override {
    DomainTest::SetUp();
    // Takes the place of the network call and must be set before the first alert. The lock is
    // needed because posts may run on another thread than the test. Status 200 with an empty body
    // counts as delivered in the json format, so nothing is retried and each alert is recorded
    // once.
    svc().Alerts.Post = [this](const std::string&, const std::string& body, std::chrono::milliseconds) {
      std::lock_guard lock(mu);
      json::value v = json::parse(body);
      sent.push_back(std::string(v.at("event").as_string()) + ": " + std::string(v.at("text").as_string()));
      return util::Result<util::PostAnswer>(util::PostAnswer{200, ""});
    };
    std::vector<std::string> every;
    // Chooses all the listed kinds, so an alert missing from a test was not raised, rather than
    // filtered out by the webhook.
    for (const AlertKindInfo& info : AlertKinds()) every.emplace_back(info.Name);
    WebhookInput all;
    all.Name = "all";
    all.Format = "json";
    all.URL = "http://x.test/";
    all.Events = every;
    ASSERT_TRUE(svc().Hooks.Create(all));
  }

  // The alerts sent since the last call.
  std::vector<std::string> Sent() {
    // Waits before taking the lock: the recorder needs the same mutex, so waiting while holding it
    // would block the very posts being waited for.
    EXPECT_TRUE(svc().Alerts.WaitIdle(10s));
    std::lock_guard lock(mu);
    // Empties the record as it returns it, so the next call starts from nothing.
    return std::exchange(sent, {});
  }

  static FrpsRuntime Reachable(std::string version) {
    FrpsRuntime r;
    r.Reachable = true;
    r.Version = std::move(version);
    return r;
  }
  static FrpsRuntime Unreachable() {
    FrpsRuntime r;
    r.LastError = "frps 不可达: refused";
    return r;
  }

  AlertWatch& watch() { return svc().Alerting; }

  // Guards sent, which the recorder fills and Sent() empties.
  std::mutex mu;
  std::vector<std::string> sent;
};

TEST_F(AlertWatchTest, FrpsAlertsOnlyWhenItsStateChanges) {
  struct Step {
    FrpsRuntime seen;
    std::vector<std::string> alerts;
  };
  // The order matters, as each step is judged against the one before. The first sight sets a
  // baseline and alerts nothing. The version outlives the outage: coming back with 0.70.0 reports
  // the return alone, and only 0.71.0 counts as a change.
  const std::vector<Step> steps = {
      {Reachable("0.70.0"), {}},
      {Reachable("0.70.0"), {}},
      {Unreachable(), {"frps_unreachable: frps 不可达: refused"}},
      {Unreachable(), {}},
      {Reachable("0.70.0"), {"frps_reachable: frps 已恢复可达，版本 0.70.0"}},
      {Reachable("0.71.0"), {"frps_version_changed: frps 版本由 0.70.0 变为 0.71.0"}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    watch().FrpsSeen(steps[i].seen);
    EXPECT_EQ(Sent(), steps[i].alerts) << "step " << i;
  }
}

TEST_F(AlertWatchTest, ClientsAlertOnceEachWayPerPass) {
  // Knows a name for c1 alone. An empty name makes the alert show the bare id, hence "办公室 (c1)"
  // next to "c2".
  auto names = [](const std::string& id) { return id == "c1" ? std::string("办公室") : std::string(); };
  using Seen = AlertWatch::ClientSeen;
  watch().ClientsSeen({{"c1", true}, {"c2", true}, {"c3", false}}, names);
  EXPECT_EQ(Sent(), std::vector<std::string>{}) << "first sight alerts nothing";
  // Two clients went and one came in the same pass: one alert for each direction, with the clients
  // joined in it, not one per client.
  watch().ClientsSeen({{"c1", false}, {"c2", false}, {"c3", true}}, names);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"client_offline: 客户端已离线: 办公室 (c1)、c2",
                                              "client_online: 客户端已恢复在线: c3"}));
  watch().ClientsSeen({Seen{"c1", false}, Seen{"c2", false}, Seen{"c3", true}}, names);
  EXPECT_EQ(Sent(), std::vector<std::string>{}) << "an unchanged pass alerts nothing";
  watch().ClientLoggedIn("c1", "办公室");
  watch().ClientLoggedIn("c1", "办公室");
  watch().ClientLoggedIn("c9", "new");
  // Three logins, one alert: the first turns c1 from offline to online, the second changes
  // nothing, and c9 had not been seen before, so it has no earlier state to return from.
  EXPECT_EQ(Sent(), std::vector<std::string>{"client_online: 客户端已恢复在线: 办公室 (c1)"});

  // frps unreachable forgets who was connected: its return alerts nothing per client.
  watch().FrpsSeen(Unreachable());
  (void)Sent();
  // Both states differ from the last known ones, c1 online and c2 offline, so either would alert
  // if the outage had not cleared them.
  watch().ClientsSeen({{"c1", false}, {"c2", true}}, names);
  EXPECT_EQ(Sent(), std::vector<std::string>{});

  // A pass that turns many clients names the first ten and counts them all.
  std::vector<Seen> up, down;
  for (int i = 0; i < 12; ++i) {
    up.push_back({"m" + std::to_string(i), true});
    down.push_back({"m" + std::to_string(i), false});
  }
  // The first pass merely makes the twelve known; the second turns them all off. The 12 in the
  // text is the whole number, the ten named ones included.
  watch().ClientsSeen(up, names);
  watch().ClientsSeen(down, names);
  EXPECT_EQ(Sent(), std::vector<std::string>{
                        "client_offline: 客户端已离线: m0、m1、m2、m3、m4、m5、m6、m7、m8、m9 等 12 个"});
}

TEST_F(AlertWatchTest, RulesStaleFilesDroppedWritesAndThrottles) {
  watch().RuleFailed("c1.web", "frps", "远端端口不在允许范围");
  watch().RuleFailed("c1.web", "frps", "远端端口不在允许范围");
  // An agent's report alerts only for the enabled rules of its own client.
  store::Client c1 = AddClient("c1");
  store::Client c2 = AddClient("c2");
  ASSERT_TRUE(svc().CreateProxy(c1.ID, Tcp("ssh", 6001)));
  ASSERT_TRUE(svc().CreateProxy(c2.ID, Tcp("ssh", 6002)));
  // Just the first entry may alert. The second belongs to c2, which has a rule of the same name,
  // so the client prefix must be checked; the third names a rule that does not exist.
  const std::vector<shared::ProxyStatus> report = {{"c1.ssh", "error", "port already used"},
                                                   {"c2.ssh", "error", "port already used"},
                                                   {"c1.made-up", "error", "x"}};
  watch().FrpcReported(c1.ID, report, *svc().Rules.Current());
  // The same report again adds nothing: a rule that has already failed stays quiet until it is
  // seen running.
  watch().FrpcReported(c1.ID, report, *svc().Rules.Current());
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{"rule_failed: 代理 c1.web 在 frps 运行失败: 远端端口不在允许范围",
                                      "rule_failed: 代理 c1.ssh 在 frpc 运行失败: port already used"}));
  watch().RuleRunning("c1.web");
  watch().RuleFailed("c1.web", "frps", "远端端口不在允许范围");
  EXPECT_EQ(Sent().size(), 1u) << "a rule that ran in between fails anew";

  // A file that matches alerts nothing. The change to stale alerts once, and the repeat is silent.
  watch().ConfigStaleSeen(false);
  watch().ConfigStaleSeen(true);
  watch().ConfigStaleSeen(true);
  EXPECT_EQ(Sent(), std::vector<std::string>{
                        "frps_config_stale: frps 配置文件与当前设置不一致，请在“服务端设置”重新保存并应用"});

  store::DroppedWrites::Summary dropped;
  watch().WritesDroppedSeen(dropped);
  // The empty summary before this has no episode and alerts nothing. This one is still open, with
  // no end time, and alerts at first sight; passing the same episode again does not.
  dropped.Last = store::DroppedWrites::Episode{
      .Writes = 3, .StartedAt = "2026-01-01T00:00:00Z", .EndedAt = "", .Error = "disk I/O error"};
  watch().WritesDroppedSeen(dropped);
  watch().WritesDroppedSeen(dropped);
  EXPECT_EQ(Sent(), std::vector<std::string>{
                        "disk_write_failed: 记录写入失败，新的日志与状态正在丢弃: disk I/O error"});

  auto now = std::chrono::steady_clock::now();
  // The function reads now by reference, so adding to it below moves the watch's time without
  // sleeping. It is set before the first throttle, so the quiet time is measured on this clock.
  watch().steadyNow = [&now] { return now; };
  watch().LoginThrottled("管理员", "203.0.113.9", "来源地址失败次数过多");
  watch().LoginThrottled("管理员", "203.0.113.9", "来源地址失败次数过多");
  watch().LoginThrottled("frpc", "203.0.113.9", "客户端 c1");
  // Two of three: the repeat is held back, while the frpc login alerts on its own although it
  // comes from the same address.
  EXPECT_EQ(Sent().size(), 2u);
  // Moves by exactly the quiet time, which is already enough for the same throttle to alert again.
  now += AlertWatch::kThrottleQuiet;
  watch().LoginThrottled("管理员", "203.0.113.9", "来源地址失败次数过多");
  EXPECT_EQ(Sent(), std::vector<std::string>{
                        "login_throttled: 管理员登录失败次数过多，已限制 203.0.113.9: 来源地址失败次数过多"});
}

}  // namespace
}  // namespace tollgard::service
