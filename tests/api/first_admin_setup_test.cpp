// The first admin created in the browser over real HTTP: open only while no
// admin exists, the one-time token (not needed in a browser on this host),
// its throttle, racing creations, and the token's death after use or after an
// admin appears by another way (init).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "api/app_fixture.h"
#include "support/latch.h"

namespace tollgard::api::testing {
namespace {

using namespace std::chrono_literals;

// Drives /api/admin/setup through the real server, started over a database without an admin. SetUp
// opens the setup once and keeps its token; the tests send SetupBody through Post and judge the
// outcome by status, error text, Needed and the row count from Admins. The manual clock inherited
// from AppTest moves the throttle's window without real waiting. A second fixture keeps AppTest's
// default admin to cover the closed state.
constexpr char kTaken[] = "已有管理员，请直接登录";
constexpr char kWrongToken[] = "设置令牌无效";
constexpr char kThrottled[] = "设置令牌错误次数过多，请 5 分钟后再试";
constexpr char kSetupPassword[] = "setup-pass-1";

// The JSON library escapes the values, so a name such as "ro\not" arrives as valid JSON and is
// refused by the name rule, not by the parser.
std::string SetupBody(const std::string& token, const std::string& username,
                      const std::string& password = kSetupPassword) {
  return json::serialize(json::object{{"token", token}, {"username", username}, {"password", password}});
}

class FirstAdminSetupTest : public AppTest {
 protected:
  // With an admin in place OpenFirstAdminSetup gives no token, and the assertion in SetUp would
  // fail.
  bool StartsWithAdmin() override { return false; }

  void SetUp() override {
    AppTest::SetUp();
    auto opened = app->OpenFirstAdminSetup();
    ASSERT_TRUE(opened);
    // Kept for the whole test, because a second call to OpenFirstAdminSetup yields nothing.
    token = *opened;
  }

  // Asks without a session, as a fresh browser would. The exact key list makes the test fail if
  // this public answer starts to carry anything more.
  bool Needed() {
    HttpReply reply = Call("GET", "/api/admin/setup");
    EXPECT_EQ(reply.status, 200) << reply.body;
    json::value v = ParseJson(reply);
    EXPECT_EQ(KeysOf(v), std::vector<std::string>{"needed"});
    return v.at("needed").as_bool();
  }

  // From another host, relayed by a reverse proxy on this one.
  HttpReply Post(const std::string& body, const Headers& headers = {{"X-Forwarded-For", "203.0.113.7"}}) {
    // The socket is always loopback, so the forwarded address is what makes the request count as
    // remote and need the token. Headers given by a caller replace this default; they are not
    // added to it.
    return Call("POST", "/api/admin/setup", body, headers);
  }

  std::int64_t Admins() { return st().CountAdmins().value(); }

  std::string token;
};

TEST_F(FirstAdminSetupTest, OpensOnceWithATokenWhileNoAdminExists) {
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
  EXPECT_FALSE(app->OpenFirstAdminSetup());  // printed once only
  EXPECT_TRUE(Needed());
}

TEST_F(FirstAdminSetupTest, CreatesTheAdminSignsItInAndTheTokenDies) {
  // The spaces around the name are trimmed: the answer and the later login both use "root".
  HttpReply reply = Post(SetupBody(token, "  root  "));
  ASSERT_EQ(reply.status, 200) << reply.body;
  json::value v = ParseJson(reply);
  EXPECT_EQ(KeysOf(v), (std::vector<std::string>{"csrf_token", "expires_at", "username"}));
  EXPECT_EQ(v.at("username").as_string(), "root");
  std::string cookie = reply.Header("Set-Cookie");
  ASSERT_TRUE(std::regex_search(cookie, std::regex("^tollgard_session=[0-9a-f]{48}; Path=/; "))) << cookie;

  // Cutting at the first ';' drops the attributes and leaves the name=value pair a browser would
  // send back.
  HttpReply me = Call("GET", "/api/admin/me", {}, {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(ParseJson(me).at("role").as_string(), "admin");
  // The cookie proves only the session; this login proves that the stored hash matches the
  // password.
  EXPECT_EQ(Login("root", kSetupPassword).status, 200);

  EXPECT_FALSE(Needed());
  // The answer is 409 rather than 403: an existing admin decides the outcome, even for a spent
  // token.
  HttpReply again = Post(SetupBody(token, "second"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(ErrorOf(again), kTaken);
  EXPECT_EQ(Admins(), 1);
}

TEST_F(FirstAdminSetupTest, AnAdminMadeElsewhereClosesIt) {
  // As init run beside the server would.
  ASSERT_TRUE(st().CreateAdmin("admin", AdminPasswordHash(), "admin"));
  // The admin went straight into the store after the setup was opened, so the server has to notice
  // the row by itself. The token was never used, yet it no longer helps.
  EXPECT_FALSE(Needed());
  HttpReply reply = Post(SetupBody(token, "root"));
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(ErrorOf(reply), kTaken);
  EXPECT_EQ(Admins(), 1);
}

struct TokenCase {
  const char* name;
  Headers headers;
  bool needsToken;
};

TEST_F(FirstAdminSetupTest, TokenNeededUnlessMadeInABrowserOnThisHost) {
  const std::string host = "127.0.0.1:" + std::to_string(adminPort);
  const std::vector<TokenCase> cases = {
      {"relayed by a proxy on this host", {{"Host", host}, {"X-Forwarded-For", "203.0.113.7"}}, true},
      {"relayed, X-Real-IP", {{"Host", host}, {"X-Real-IP", "203.0.113.7"}}, true},
      {"addressed by another name (DNS rebinding)",
       {{"Host", "evil.example:" + std::to_string(adminPort)}},
       true},
      {"posted by another site's page", {{"Host", host}, {"Origin", "http://evil.example"}}, true},
      {"no Host at all", {{"Host", ""}}, true},
      {"this host, the console's own page", {{"Host", host}, {"Origin", "http://" + host}}, false},
      {"this host by name, no Origin", {{"Host", "localhost:" + std::to_string(adminPort)}}, false},
  };
  for (const TokenCase& c : cases) {
    // An empty token and a well-formed wrong one are both tried, so a local request passes even
    // with a wrong token. The five-byte password then stops it, which keeps the setup open for the
    // next case.
    for (const std::string& sent : {std::string(), std::string("0123456789abcdef0123456789abcdef")}) {
      HttpReply reply = Post(SetupBody(sent, "root", "short"), c.headers);
      // A request that passes the token check meets the password rule instead.
      EXPECT_EQ(ErrorOf(reply), c.needsToken ? kWrongToken : "密码至少 8 位") << c.name << " token=" << sent;
      EXPECT_EQ(reply.status, c.needsToken ? 403 : 400) << c.name;
    }
    // Five wrong tokens lock an address and a case can send two, so cases sharing an address could
    // otherwise meet 429 instead of 403.
    clock.Advance(5min + 1s);  // past the wrong tokens' window, for the next case
  }
  EXPECT_EQ(Admins(), 0);
  // Has to come last, since success closes the setup. Passing only Host drops Post's forwarded
  // address, which makes the empty token acceptable.
  HttpReply local = Post(SetupBody("", "root"), {{"Host", host}});
  EXPECT_EQ(local.status, 200) << local.body;
}

TEST_F(FirstAdminSetupTest, WrongTokensAreThrottledPerAddress) {
  const Headers attacker = {{"X-Forwarded-For", "203.0.113.9"}};
  for (int i = 0; i < 5; ++i) {
    HttpReply reply = Post(SetupBody("wrong", "root"), attacker);
    EXPECT_EQ(reply.status, 403) << i;
  }
  // Five misses are answered 403 and the sixth request 429 although its token is right, so the
  // throttle is consulted before the token.
  HttpReply refused = Post(SetupBody(token, "root"), attacker);  // the right token, too late
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(ErrorOf(refused), kThrottled);
  EXPECT_EQ(Admins(), 0);

  clock.Advance(5min + 1s);
  // The same token still works, so neither the misses nor the throttled attempt used it up.
  HttpReply after = Post(SetupBody(token, "root"), attacker);
  EXPECT_EQ(after.status, 200) << after.body;
}

TEST_F(FirstAdminSetupTest, AnotherAddressIsNotHeldUpByTheThrottle) {
  // One more than the limit, so the address is surely locked. Both addresses arrive over loopback,
  // which shows that the count goes by the forwarded one.
  for (int i = 0; i < 6; ++i) Post(SetupBody("wrong", "root"), {{"X-Forwarded-For", "203.0.113.9"}});
  HttpReply reply = Post(SetupBody(token, "root"), {{"X-Forwarded-For", "198.51.100.4"}});
  EXPECT_EQ(reply.status, 200) << reply.body;
}

TEST_F(FirstAdminSetupTest, RacingCreationsMakeOneAdmin) {
  constexpr int kRacers = 6;
  // The count must equal the number of tasks below, or the waiting threads would not be released.
  tollgard::testing::Latch start(kRacers);
  std::vector<std::future<HttpReply>> replies;
  for (int i = 0; i < kRacers; ++i) {
    // A deferred task would run only inside get() and block there on the latch, hence
    // std::launch::async. The index is copied because the loop changes it.
    replies.push_back(std::async(std::launch::async, [&, i] {
      start.arrive_and_wait();
      // Each racer uses its own name, so a clash of usernames cannot be what stops the later ones.
      return Post(SetupBody(token, "root" + std::to_string(i)));
    }));
  }
  int created = 0;
  for (auto& f : replies) {
    HttpReply reply = f.get();
    if (reply.status == 200) {
      ++created;
    } else {
      EXPECT_EQ(reply.status, 409) << reply.body;
      EXPECT_EQ(ErrorOf(reply), kTaken);
    }
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(Admins(), 1);
}

struct RefusedInput {
  std::string body;
  int status;
  std::string error;
};

TEST_F(FirstAdminSetupTest, RefusedInputCreatesNothingAndKeepsTheToken) {
  // The lengths sit one past each limit: 65 characters of name, 7 and 73 bytes of password. An
  // extra "role" key is refused, not ignored.
  const std::vector<RefusedInput> cases = {
      {"{\"token\":", 400, "请求格式错误"},
      {json::serialize(json::object{
           {"token", token}, {"username", "root"}, {"password", kSetupPassword}, {"role", "admin"}}),
       400, "请求格式错误"},
      {SetupBody(token, " \t "), 400, "用户名不能为空"},
      {SetupBody(token, std::string(65, 'a')), 400, "用户名最多 64 个字符"},
      {SetupBody(token, "ro\not"), 400, "用户名不能包含控制字符"},
      {SetupBody(token, "root", "1234567"), 400, "密码至少 8 位"},
      {SetupBody(token, "root", std::string(73, 'p')), 400, "密码最多 72 字节"},
  };
  for (const RefusedInput& c : cases) {
    HttpReply reply = Post(c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(ErrorOf(reply), c.error) << c.body;
  }
  // Seven refusals from one address exceed the five wrong tokens allowed, yet the next post
  // succeeds: bad input sent with the right token does not count towards the throttle.
  EXPECT_EQ(Admins(), 0);
  EXPECT_TRUE(Needed());
  // The edges pass: 64 characters of name (Chinese counts as one each), 8 and 72 bytes of password.
  std::string name;
  // Each character takes three bytes in UTF-8, 192 in all, so a limit counted in bytes would
  // refuse this name.
  for (int i = 0; i < 64; ++i) name += "管";
  HttpReply reply = Post(SetupBody(token, name, std::string(72, 'p')));
  EXPECT_EQ(reply.status, 200) << reply.body;
}

class SetupWithAdminTest : public AppTest {};

TEST_F(SetupWithAdminTest, StaysClosedWhenAnAdminExists) {
  EXPECT_FALSE(app->OpenFirstAdminSetup());
  HttpReply state = Call("GET", "/api/admin/setup");
  EXPECT_EQ(state.body, "{\"needed\":false}\n");
  // A loopback Host lifts the need for a token, leaving the existing admin as the reason for the
  // refusal.
  HttpReply reply = Call("POST", "/api/admin/setup", SetupBody("", "root"),
                         {{"Host", "127.0.0.1:" + std::to_string(adminPort)}});
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(ErrorOf(reply), kTaken);
  EXPECT_EQ(st().CountAdmins().value(), 1);
}

}  // namespace
}  // namespace tollgard::api::testing
