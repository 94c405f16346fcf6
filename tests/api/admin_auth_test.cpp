// Admin sign-in over real HTTP against the App: the session cookie, CSRF, the
// login throttles, the cost of a refusal, logout, me and the password change.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "api/app_fixture.h"
#include "api/route_table.h"
#include "support/run_handler.h"

namespace tollgard::api::testing {
namespace {

using namespace std::chrono_literals;

// The tests compare these texts in full with the error in the answer, or look for them in the raw
// body, so a change of wording in the server has to be made here too.
constexpr char kNotSignedIn[] = "未登录或登录已过期";
constexpr char kCSRFRefused[] = "CSRF 校验失败，请刷新页面";
constexpr char kLoginRefused[] = "用户名或密码错误";
constexpr char kThrottled[] = "登录失败次数过多，请 5 分钟后再试";
constexpr char kAccountThrottled[] = "该账号登录失败次数过多，请 15 分钟后再试";

// Headers of a request that a reverse proxy on this host passes on for `address`.
Headers From(const std::string& address) {
  // A single entry is also the last one in the list, and the last entry is what the throttle keys
  // on when the request comes through the local proxy.
  return {{"X-Forwarded-For", address}};
}

// Reads the real wall clock in whole seconds, not the fixture's `clock`. The tests that compare
// expires_at with it therefore do not advance `clock`.
std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class AdminAuthTest : public AppTest {};

// Follows one login to its three effects: the JSON answer, a cookie that a later request can
// present, and the last login kept in the store. /me has to repeat the same csrf_token and
// expires_at, so both belong to the session and are not made anew for each request.
TEST_F(AdminAuthTest, LoginAnswersTheSessionAndSetsItsCookie) {
  // The blanks are a space and a tab in front and an ideographic space, U+3000, behind, so
  // trimming ASCII blanks alone would leave the name unknown and give 401.
  HttpReply reply = Login(" \tadmin\u3000", kAdminPassword);  // the name is trimmed
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8");
  json::value v = ParseJson(reply);
  EXPECT_EQ(KeysOf(v), (std::vector<std::string>{"csrf_token", "expires_at", "username"}));
  EXPECT_TRUE(std::regex_match(std::string(v.at("csrf_token").as_string()), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(v.at("username").as_string(), "admin");
  std::int64_t expires = v.at("expires_at").as_int64();
  // 86400 seconds are 24 hours. The 60 seconds below allow for a slow run. The upper bound needs
  // no slack, because UnixNow is read after the login: a login at T expires at T+86400, and a
  // check two seconds later allows up to T+86402.
  EXPECT_GE(expires, UnixNow() + 86400 - 60);
  EXPECT_LE(expires, UnixNow() + 86400);

  std::string cookie = reply.Header("Set-Cookie");
  // regex_match has to cover the whole header, so the order of the attributes counts and a
  // trailing "; Secure" would fail here. Max-Age is one second short of the 86400 that expires_at
  // allows.
  EXPECT_TRUE(std::regex_match(cookie, std::regex("tollgard_session=[0-9a-f]{48}; Path=/; Max-Age=86399; "
                                                  "HttpOnly; SameSite=Lax")))
      << cookie;

  // "tollgard_session=" is 17 characters long and the token after it is 48 hex digits, which gives
  // the two numbers for substr.
  AdminSession s{cookie.substr(17, 48), std::string(v.at("csrf_token").as_string())};
  // Another cookie stands in front, so the session cookie has to be found by its name and not by
  // its place in the header.
  HttpReply me = Call("GET", "/api/admin/me", {}, {{"Cookie", "other=1; tollgard_session=" + s.token}});
  ASSERT_EQ(me.status, 200) << me.body;
  json::value m = ParseJson(me);
  EXPECT_EQ(KeysOf(m), (std::vector<std::string>{"csrf_token", "expires_at", "role", "username"}));
  EXPECT_EQ(m.at("csrf_token"), v.at("csrf_token"));
  EXPECT_EQ(m.at("expires_at"), v.at("expires_at"));
  EXPECT_EQ(m.at("role").as_string(), "admin");

  auto stored = st().GetAdminByID(adminID);
  ASSERT_TRUE(stored);
  // The login carried no X-Forwarded-For, so the address recorded is that of the loopback
  // connection itself.
  EXPECT_EQ(stored->LastLoginIP, "127.0.0.1");
  EXPECT_FALSE(stored->LastLoginAt.empty());
}

// A configured lifetime in hours and the Max-Age in seconds that the cookie must then carry, one
// second less than the lifetime: 2 hours give 2 * 3600 - 1 = 7199.
struct LifetimeCase {
  std::int64_t sessionHours;
  std::int64_t maxAge;
};

class SessionLifetimeTest : public AppTest, public ::testing::WithParamInterface<LifetimeCase> {
  // The lifetime is a setting of the App, so it goes in through the configuration hook and not
  // through the login request.
  void Configure(config::Config& c) override { c.SessionHours = GetParam().sessionHours; }
};

TEST_P(SessionLifetimeTest, FollowsSessionTTLHoursOrTwentyFour) {
  HttpReply reply = Login(kAdminName, kAdminPassword);
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The separators on both sides make the number match as a whole: 7199 would not be found in
  // "Max-Age=71990;".
  EXPECT_NE(reply.Header("Set-Cookie").find("; Max-Age=" + std::to_string(GetParam().maxAge) + ";"),
            std::string::npos)
      << reply.Header("Set-Cookie");
  std::int64_t expires = ParseJson(reply).at("expires_at").as_int64();
  EXPECT_GE(expires, UnixNow() + GetParam().maxAge - 60);
  // The extra second makes up for the one Max-Age lacks: for 2 hours, 7199 + 1 is the full 7200
  // that expires_at may lie ahead.
  EXPECT_LE(expires, UnixNow() + GetParam().maxAge + 1);
}

// Zero and negative hours both fall back to 24 hours, while a positive number is taken as it is.
INSTANTIATE_TEST_SUITE_P(Hours, SessionLifetimeTest,
                         ::testing::Values(LifetimeCase{0, 86399}, LifetimeCase{-3, 86399},
                                           LifetimeCase{2, 7199}));

// The limit at the end proves what was counted. Four refused logins come first, then five
// malformed bodies, then a fifth failure that still gets 401 and a sixth that gets 429. Had a
// malformed body counted, that fifth failure would already have been throttled.
TEST_F(AdminAuthTest, EveryLoginFailureGetsOneAnswerAndBadBodiesAreNotCounted) {
  auto off = st().CreateAdmin("off", AdminPasswordHash(), "admin");
  ASSERT_TRUE(off);
  // The account is switched off directly in the table. It keeps the right password, so its 401
  // below can come only from the enabled flag.
  Exec("UPDATE admins SET enabled=0 WHERE username='off'");

  struct Case {
    const char* what;
    std::string username;
    std::string password;
  };
  // These logins carry no forwarded address and so share one count. The end of the test relies on
  // there being exactly four of them: one more row would use up the fifth failure allowed.
  const std::vector<Case> failures = {
      {"unknown name", "nobody", kAdminPassword},
      {"wrong password", kAdminName, "wrong-pass"},
      {"password with a trailing space, compared as sent", kAdminName, std::string(kAdminPassword) + " "},
      {"disabled admin", "off", kAdminPassword},
  };
  for (const Case& c : failures) {
    HttpReply reply = Login(c.username, c.password);
    EXPECT_EQ(reply.status, 401) << c.what;
    EXPECT_EQ(ErrorOf(reply), kLoginRefused) << c.what;
  }

  // The first body is well-formed JSON with both credentials and fails only for its extra member,
  // so unknown members are refused and not ignored.
  for (const char* body : {R"({"username":"admin","password":"x","x":1})", "", "[1]", R"({"username":5})",
                           R"({"username":"admin")"}) {
    HttpReply reply = Call("POST", "/api/admin/login", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(ErrorOf(reply), "请求格式错误") << body;
  }

  // Four failures so far: one more is still answered, the next is throttled.
  EXPECT_EQ(Login("nobody", "x").status, 401);
  EXPECT_EQ(Login("nobody", "x").status, 429);
}

// Behind a reverse proxy on this host every caller comes from loopback: the
// throttle keys on the forwarded address, so one address's failures lock out
// no other.
TEST_F(AdminAuthTest, FiveFailuresRefuseEveryAttemptFromTheirClientAddress) {
  const Headers throttled = From("198.51.100.1");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Login("nobody", "x", throttled).status, 401) << i;
  const std::vector<std::pair<std::string, Headers>> attempts = {
      {"the right password", throttled},
      {"the address the proxy added last", {{"X-Forwarded-For", "10.9.9.9, 198.51.100.1"}}},
  };
  for (const auto& [what, headers] : attempts) {
    HttpReply reply = Login(kAdminName, kAdminPassword, headers);
    EXPECT_EQ(reply.status, 429) << what;
    EXPECT_EQ(ErrorOf(reply), kThrottled) << what;
  }
  // Refused before the body is looked at.
  HttpReply malformed = Call("POST", "/api/admin/login", "{", throttled);
  EXPECT_EQ(malformed.status, 429);
  EXPECT_EQ(ErrorOf(malformed), kThrottled);

  // The empty headers stand for a caller connecting directly from loopback, whose count is
  // separate from that of the forwarded addresses.
  for (const Headers& other : {From("198.51.100.2"), Headers{}}) {
    EXPECT_EQ(Login(kAdminName, kAdminPassword, other).status, 200)
        << (other.empty() ? "no header" : other[0].second);
  }
}

// A caller that is not on this host cannot choose its throttle key: what it
// claims in X-Forwarded-For is not taken.
TEST_F(AdminAuthTest, ARemoteCallerCannotEscapeTheThrottleByForwardedFor) {
  // The handler is called without a socket, because a real connection from the test would come
  // from loopback and remote_addr has to be a remote one here.
  Handler handler = api().Handler().handler;
  auto login = [&](int attempt, const std::string& password) {
    Request req = MakeRequest("POST", "/api/admin/login");
    req.remote_addr = "203.0.113.5:40000";
    req.headers.Set("X-Forwarded-For", "10.0.0." + std::to_string(attempt));
    req.body = json::serialize(json::object{{"username", kAdminName}, {"password", password}});
    return RunHandler(handler, req);
  };
  for (int i = 0; i < 5; ++i) ASSERT_EQ(login(i, "wrong").status, 401u) << i;
  Response refused = login(5, kAdminPassword);
  EXPECT_EQ(refused.status, 429u);
  EXPECT_NE(refused.body.find(kThrottled), std::string::npos) << refused.body;
  // Only that caller is refused.
  EXPECT_EQ(Login(kAdminName, kAdminPassword).status, 200);
}

TEST_F(AdminAuthTest, ACallerBehindTheLocalProxyCannotEscapeTheThrottleByForwardedFor) {
  Handler handler = api().Handler().handler;
  // The proxy appends the address it saw to whatever the caller sent.
  auto login = [&](int attempt, const std::string& password) {
    Request req = MakeRequest("POST", "/api/admin/login");
    req.remote_addr = "127.0.0.1:40000";
    req.headers.Set("X-Forwarded-For", "10.0.0." + std::to_string(attempt) + ", 198.51.100.4");
    req.body = json::serialize(json::object{{"username", kAdminName}, {"password", password}});
    return RunHandler(handler, req);
  };
  for (int i = 0; i < 5; ++i) ASSERT_EQ(login(i, "wrong").status, 401u) << i;
  EXPECT_EQ(login(5, kAdminPassword).status, 429u);
}

// Two failures precede the success. If they were still counted, the window would be full after
// three more and the fourth round of the loop would get 429. The success is for another name than
// the failures, so it clears the count of the address.
TEST_F(AdminAuthTest, ASuccessfulLoginClearsTheCount) {
  EXPECT_EQ(Login("nobody", "x").status, 401);
  EXPECT_EQ(Login("nobody", "x").status, 401);
  EXPECT_EQ(Login(kAdminName, kAdminPassword).status, 200);
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(Login("nobody", "x").status, 401) << "failure " << i << " of the new window";
  EXPECT_EQ(Login("nobody", "x").status, 429);
}

// A check of the limit that was separate from the counting could let several attempts through
// before the first failure was recorded. Eight wrong logins at once must still give exactly five
// 401 and three 429.
TEST_F(AdminAuthTest, AttemptsAtTheSameTimeNeverPassFiveFailures) {
  std::vector<std::future<int>> attempts;
  for (int i = 0; i < 8; ++i) {
    // launch::async gives each login its own thread. With the default policy the calls could be
    // deferred until get() and then run one after another, and the test would no longer show the
    // race.
    attempts.push_back(std::async(std::launch::async, [this] { return Login(kAdminName, "wrong").status; }));
  }
  int refused = 0;
  int throttled = 0;
  for (auto& a : attempts) {
    int status = a.get();
    if (status == 401) ++refused;
    if (status == 429) ++throttled;
  }
  // The two numbers add up to the eight attempts, so an answer with a different status makes one
  // of these checks fail.
  EXPECT_EQ(refused, 5);
  EXPECT_EQ(throttled, 3);
}

// With the first failure at minute 0 and four more at minute 1, the window must end at minute 5.
// Exactly at minute 5 a login is still refused, one millisecond later it is answered. A window
// measured from the last failure would run to minute 6 and fail the 200.
TEST_F(AdminAuthTest, TheWindowEndsFiveMinutesAfterTheFirstFailure) {
  ASSERT_EQ(Login("nobody", "x").status, 401);
  clock.Advance(1min);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Login("nobody", "x").status, 401);
  ASSERT_EQ(Login(kAdminName, kAdminPassword).status, 429);
  // Refused attempts do not extend the window.
  clock.Advance(4min);
  ASSERT_EQ(Login(kAdminName, kAdminPassword).status, 429) << "at the window's end";
  clock.Advance(1ms);
  EXPECT_EQ(Login(kAdminName, kAdminPassword).status, 200);
  // The count is gone: five new failures before the next refusal.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Login("nobody", "x").status, 401);
  EXPECT_EQ(Login("nobody", "x").status, 429);
}

// Guessing one account's password from many addresses is slowed down too:
// past twenty failures of a name, the addresses that failed for it are
// refused. The right password from an address that has not failed still
// signs in, so nobody can lock the admin out. Unknown names count alike, so
// the refusal tells no names apart.
TEST_F(AdminAuthTest, PastTwentyFailuresOfANameTheAddressesThatFailedForItAreRefused) {
  // The colleague shares the admin's password, so the case below can sign this account in from an
  // address that failed for the admin.
  ASSERT_TRUE(st().CreateAdmin("colleague", AdminPasswordHash(), "admin"));
  // Each name fails from its own block, 198.51.100.x for the admin and 198.51.101.x otherwise.
  // With a shared block each address would collect two failures and count as failed for both
  // names.
  auto failing = [](const std::string& name, int i) {
    return From((name == kAdminName ? "198.51.100." : "198.51.101.") + std::to_string(i));
  };
  // After this each name stands at twenty failures and each address at one of its five, so a 429
  // below comes from the limit on names.
  for (const char* name : {kAdminName, "nobody"}) {
    // One failure from each of twenty addresses: no address limit is near.
    for (int i = 0; i < 20; ++i)
      ASSERT_EQ(Login(name, "wrong", failing(name, i)).status, 401) << name << " " << i;
  }
  struct Case {
    const char* what;
    std::string name;
    std::string password;
    Headers from;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the right password from an address that failed", kAdminName, kAdminPassword, failing(kAdminName, 3),
       429, kAccountThrottled},
      {"the name as typed with blanks", " admin ", kAdminPassword, failing(kAdminName, 4), 429,
       kAccountThrottled},
      {"an unknown name from an address that failed for it", "nobody", "x", failing("nobody", 3), 429,
       kAccountThrottled},
      {"another account from an address that failed", "colleague", kAdminPassword, failing(kAdminName, 3),
       200, ""},
      {"a wrong password from a fresh address", kAdminName, "wrong", From("203.0.113.1"), 401, kLoginRefused},
      {"which is then refused as well", kAdminName, kAdminPassword, From("203.0.113.1"), 429,
       kAccountThrottled},
      {"the right password from a fresh address", kAdminName, kAdminPassword, From("203.0.113.2"), 200, ""},
  };
  for (const Case& c : cases) {
    HttpReply reply = Login(c.name, c.password, c.from);
    EXPECT_EQ(reply.status, c.status) << c.what;
    // An empty error marks a row that signs in, where there is no refusal text to read.
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorOf(reply), c.error) << c.what;
    }
  }

  // The failures happened without the clock being advanced, so this lands exactly on the end of
  // the fifteen minutes, which still counts as inside. Address 5 had a single failure and made no
  // attempt since.
  clock.Advance(15min);
  EXPECT_EQ(Login(kAdminName, kAdminPassword, failing(kAdminName, 5)).status, 429) << "at the window's end";
  clock.Advance(1ms);
  EXPECT_EQ(Login(kAdminName, kAdminPassword, failing(kAdminName, 5)).status, 200);
}

// An unknown, disabled or broken account is checked against the stand-in hash
// of the same cost: its refusal takes as long as a wrong password's.
TEST_F(AdminAuthTest, EveryRefusedLoginCostsOneCheckOfTheSameCost) {
  const std::string standIn(service::kStandInPasswordHash);
  ASSERT_TRUE(st().CreateAdmin("off", AdminPasswordHash(), "admin"));
  Exec("UPDATE admins SET enabled=0 WHERE username='off'");
  // This text is no usable hash, so a check against it would end early and its refusal would be
  // told apart by its time.
  ASSERT_TRUE(st().CreateAdmin("broken", "not-a-hash", "admin"));
  ASSERT_TRUE(st().CreateAdmin("stand-in", standIn, "admin"));
  struct Case {
    const char* what;
    std::string username;
    std::string password;
    std::string checkedAgainst;
  };
  const std::vector<Case> cases = {
      {"unknown name", "nobody", "wrong", standIn},
      {"unknown name with the stand-in's password", "nobody", "tollgard-stand-in", standIn},
      {"disabled admin with the right password", "off", kAdminPassword, standIn},
      {"unusable stored hash", "broken", "wrong", standIn},
      {"the stand-in's hash stored", "stand-in", "tollgard-stand-in", standIn},
      {"wrong password", kAdminName, "wrong", AdminPasswordHash()},
  };
  int address = 0;
  for (const Case& c : cases) {
    // Throws away the checks recorded so far, so that the Take after the login returns those of
    // this login alone. Comparing that with a list of one hash demands exactly one check.
    passwordChecks.Take();
    HttpReply reply = Login(c.username, c.password, From("198.51.100." + std::to_string(address++)));
    EXPECT_EQ(reply.status, 401) << c.what;
    EXPECT_EQ(ErrorOf(reply), kLoginRefused) << c.what;
    EXPECT_EQ(passwordChecks.Take(), std::vector<std::string>{c.checkedAgainst}) << c.what;
  }
}

// Runs through the route table with no cookie, an unknown token and an empty one. The three have
// to get the same answer, so a caller cannot tell a missing session from a wrong one.
TEST_F(AdminAuthTest, EveryAdminRouteNeedsALiveSession) {
  for (const Route& r : kAdminRoutes) {
    for (const Headers& headers : {Headers{}, Headers{{"Cookie", "tollgard_session=unknown"}},
                                   Headers{{"Cookie", "tollgard_session="}}}) {
      HttpReply reply = Call(r.method, r.path, "{}", headers);
      EXPECT_EQ(reply.status, 401) << r.method << " " << r.path;
      EXPECT_EQ(ErrorOf(reply), kNotSignedIn) << r.method << " " << r.path;
    }
  }
}

// The cookie is valid throughout and only the token varies: missing, empty, that of another live
// session, and the right one with a character added. The other session is the same admin's, so a
// token holds for one session, not for the account. The last form catches a comparison that stops
// at the length of the stored token.
TEST_F(AdminAuthTest, EveryStateChangingAdminRouteNeedsTheSessionsCSRFToken) {
  AdminSession mine = SignIn();
  AdminSession other = SignIn();
  for (const Route& r : kAdminRoutes) {
    if (std::string_view(r.method) == "GET") continue;
    for (const Headers& csrf :
         {Headers{}, Headers{{"X-CSRF-Token", ""}}, Headers{{"X-CSRF-Token", other.csrf}},
          Headers{{"X-CSRF-Token", mine.csrf + "0"}}}) {
      Headers headers = csrf;
      headers.emplace_back("Cookie", "tollgard_session=" + mine.token);
      HttpReply reply = Call(r.method, r.path, "{}", headers);
      EXPECT_EQ(reply.status, 403) << r.method << " " << r.path;
      EXPECT_EQ(ErrorOf(reply), kCSRFRefused) << r.method << " " << r.path;
    }
  }
  // Nothing was done: the session lives on and no client was made.
  HttpReply me = Call("GET", "/api/admin/me", {}, {{"Cookie", "tollgard_session=" + mine.token}});
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(As(mine, "GET", "/api/admin/clients").body, "[]\n");
}

// The account is looked up again on each request. Disabling it leaves the session in place, which
// is why the same session works once the flag is back, and the message differs from that for a
// missing session.
TEST_F(AdminAuthTest, AnAdminDisabledOrDeletedWhileSignedInIsRefusedUntilEnabledAgain) {
  AdminSession s = SignIn();
  Exec("UPDATE admins SET enabled=0");
  HttpReply refused = As(s, "GET", "/api/admin/me");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(ErrorOf(refused), "账号不可用");

  Exec("UPDATE admins SET enabled=1");
  EXPECT_EQ(As(s, "GET", "/api/admin/me").status, 200);

  Exec("DELETE FROM admins");
  refused = As(s, "POST", "/api/admin/clients", R"({"name":"x"})");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(ErrorOf(refused), "账号不可用");
}

TEST_F(AdminAuthTest, ASessionPresentedAfterItsExpiryIsRefusedAndRemoved) {
  AdminSession s = SignIn();
  ASSERT_EQ(api().Sessions().Count(), 1u);
  // One second past the default lifetime of 24 hours. The session has to be gone from the table
  // after the refusal, so the count falls from 1 to 0.
  clock.Advance(24h + 1s);
  HttpReply reply = As(s, "GET", "/api/admin/me");
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(ErrorOf(reply), kNotSignedIn);
  EXPECT_EQ(api().Sessions().Count(), 0u);
}

// Behind a reverse proxy on this host that took HTTPS, the cookie is Secure,
// at login and at logout alike; a remote caller cannot ask for it.
TEST_F(AdminAuthTest, TheCookieIsSecureWhenTheLocalProxyTookHttps) {
  // The second row shows that the scheme is compared without regard to case and surrounding
  // blanks. The last row sends the same header from a remote address, where it has no effect.
  const struct {
    const char* remote;
    const char* proto;
    bool secure;
  } cases[] = {{"127.0.0.1:4000", "https", true},
               {"127.0.0.1:4000", "HTTPS ", true},
               {"127.0.0.1:4000", "http", false},
               {"203.0.113.5:4000", "https", false}};
  Handler handler = api().Handler().handler;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.remote) + " " + c.proto);
    Request in = MakeRequest("POST", "/api/admin/login");
    in.remote_addr = c.remote;
    in.headers.Set("X-Forwarded-Proto", c.proto);
    in.body = json::serialize(json::object{{"username", kAdminName}, {"password", kAdminPassword}});
    Response login = RunHandler(handler, in);
    ASSERT_EQ(login.status, 200u) << login.body;
    std::string cookie(login.headers.Get("Set-Cookie"));
    // Secure comes last, so without it the cookie ends in SameSite=Lax and ends_with gives false,
    // as the row expects.
    EXPECT_EQ(cookie.ends_with("; HttpOnly; SameSite=Lax; Secure"), c.secure) << cookie;

    // The token lies between the first '=' and the first ';'. With '=' at 16 and ';' at 65 it
    // starts at 17 and is 65 - 16 - 1 = 48 characters long.
    std::string token = cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);
    json::value v = json::parse(login.body);
    Request out = MakeRequest("POST", "/api/admin/logout");
    out.remote_addr = c.remote;
    out.headers.Set("X-Forwarded-Proto", c.proto);
    out.headers.Set("Cookie", "tollgard_session=" + token);
    // Logout changes state, so it needs the CSRF token from the login answer. Without it the
    // request would get 403 and no cookie would be cleared.
    out.headers.Set("X-CSRF-Token", std::string(v.at("csrf_token").as_string()));
    Response logout = RunHandler(handler, out);
    ASSERT_EQ(logout.status, 200u) << logout.body;
    EXPECT_EQ(logout.headers.Get("Set-Cookie"),
              std::string("tollgard_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax") +
                  (c.secure ? "; Secure" : ""));
  }
}

// Both sessions belong to the same admin. Repeating the logout gives 401, since the first one
// removed the session, while the second session goes on working.
TEST_F(AdminAuthTest, LogoutClearsTheCookieAndEndsOnlyThatSession) {
  AdminSession first = SignIn();
  AdminSession second = SignIn();
  HttpReply out = As(first, "POST", "/api/admin/logout");
  ASSERT_EQ(out.status, 200) << out.body;
  EXPECT_EQ(out.body, "{\"ok\":true}\n");
  EXPECT_EQ(out.Header("Set-Cookie"), "tollgard_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");

  HttpReply again = As(first, "POST", "/api/admin/logout");
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(ErrorOf(again), kNotSignedIn);
  EXPECT_EQ(As(second, "GET", "/api/admin/me").status, 200);
}

TEST_F(AdminAuthTest, PasswordChangeRefusals) {
  AdminSession s = SignIn();
  struct Case {
    const char* what;
    std::string body;
    int status;
    const char* error;
  };
  // Each row is meant to fail for one reason only: the wrong old password comes with a long enough
  // new one, and the two length rows send the right old one. 73 bytes pass the minimum and fail
  // only when the hash is made, hence 500 and not 400.
  const std::vector<Case> cases = {
      {"unknown member", R"({"old_password":"a","new_password":"b","x":1})", 400, "请求格式错误"},
      {"not an object", "[]", 400, "请求格式错误"},
      {"wrong old password", R"({"old_password":"nope","new_password":"long-enough"})", 400, "原密码错误"},
      {"seven bytes", std::string(R"({"old_password":")") + kAdminPassword + R"(","new_password":"1234567"})",
       400, "新密码至少 8 位"},
      {"73 bytes",
       std::string(R"({"old_password":")") + kAdminPassword + R"(","new_password":")" + std::string(73, 'a') +
           "\"}",
       500, "生成密码失败"},
  };
  for (const Case& c : cases) {
    HttpReply reply = As(s, "POST", "/api/admin/password", c.body);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(ErrorOf(reply), c.error) << c.what;
  }
  // None of these counted as failed logins, and the password is unchanged.
  auto stored = st().GetAdminByID(adminID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->PasswordHash, AdminPasswordHash());
}

TEST_F(AdminAuthTest, PasswordsOfEightBytesAreAcceptedWhateverTheirCharacters) {
  AdminSession s = SignIn();
  // The changes build on each other, as the second old password is the first new one. Both go
  // through the same session, which therefore has to outlive a change it made itself.
  const std::vector<std::pair<std::string, std::string>> changes = {
      {kAdminPassword, "12345678"}, {"12345678", "密码好"},  // three characters, nine bytes
  };
  for (const auto& [from, to] : changes) {
    HttpReply reply = As(s, "POST", "/api/admin/password",
                         json::serialize(json::object{{"old_password", from}, {"new_password", to}}));
    EXPECT_EQ(reply.status, 200) << to << ": " << reply.body;
    EXPECT_EQ(reply.body, "{\"ok\":true}\n");
  }
  EXPECT_EQ(Login(kAdminName, kAdminPassword).status, 401);
  EXPECT_EQ(Login(kAdminName, "密码好").status, 200);
}

TEST_F(AdminAuthTest, ChangingThePasswordEndsTheAdminsOtherSessions) {
  // The colleague has the same password but is another admin, which shows that sessions are ended
  // by account.
  auto colleague = st().CreateAdmin("colleague", AdminPasswordHash(), "admin");
  ASSERT_TRUE(colleague);
  AdminSession changer = SignIn();
  AdminSession elsewhere = SignIn();
  HttpReply theirs = Login("colleague", kAdminPassword);
  ASSERT_EQ(theirs.status, 200);
  // Cuts the cookie off before its attributes, leaving the name=value pair that a Cookie header
  // carries.
  std::string colleagueCookie = theirs.Header("Set-Cookie").substr(0, theirs.Header("Set-Cookie").find(';'));

  HttpReply changed =
      As(changer, "POST", "/api/admin/password",
         json::serialize(json::object{{"old_password", kAdminPassword}, {"new_password", "new-pass-9"}}));
  ASSERT_EQ(changed.status, 200) << changed.body;

  EXPECT_EQ(As(changer, "GET", "/api/admin/me").status, 200);
  HttpReply ended = As(elsewhere, "GET", "/api/admin/me");
  EXPECT_EQ(ended.status, 401);
  EXPECT_EQ(ErrorOf(ended), kNotSignedIn);
  EXPECT_EQ(Call("GET", "/api/admin/me", {}, {{"Cookie", colleagueCookie}}).status, 200);
}

}  // namespace
}  // namespace tollgard::api::testing
