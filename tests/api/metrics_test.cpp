// GET /metrics on the admin listener: who may read it, and what it counts.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "api/app_fixture.h"

namespace tollgard::api::testing {
namespace {

// The value of the sample named exactly `series` (name and labels), 0 when absent.
double Sample(const std::string& text, const std::string& series) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The space after the name makes the match exact, so a series whose name merely begins the
    // same is passed over. For "tollgard_clients_online 0" the name has 23 characters and the
    // number is read from offset 24.
    if (line.starts_with(series + " ")) return std::stod(line.substr(series.size() + 1));
  }
  // A counter not yet listed reads as 0, so its first appearance with 1 is a rise of 1.
  return 0;
}

class MetricsTest : public AppTest {
 protected:
  // A scrape is a request like others and raises the counter of GET /metrics itself.
  std::string Scrape() {
    HttpReply reply = Call("GET", "/metrics");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return reply.body;
  }
};

TEST_F(MetricsTest, FromThisHostWithoutASessionItCountsWhatHappened) {
  // Counters may already stand above zero, so the cases compare two scrapes instead of absolute
  // values.
  const std::string before = Scrape();
  EXPECT_EQ(Login(kAdminName, "wrong-password").status, 401);
  EXPECT_EQ(Call("GET", "/healthz").status, 200);
  // Counted under the route "unmatched" and not under its path, so made-up paths add no series.
  EXPECT_EQ(Call("DELETE", "/no/such/route").status, 405);
  EXPECT_EQ(Call("POST", "/api/client/v1/auth", R"({"client_id":"nobody","client_key":"x"})").status, 401);
  // The plugin refuses with status 200 and says so in the body, so the decision has to be read
  // from there.
  HttpReply plugin =
      Fetch(pluginPort, "POST", "/plugin?op=Login", R"({"version":"0.1.0","op":"Login","content":{}})");
  ASSERT_EQ(plugin.status, 200);
  EXPECT_NE(plugin.body.find("\"reject\":true"), std::string::npos) << plugin.body;
  // This text does not yet count the scrape that fetched it: GET /metrics rises by 1, for the
  // first scrape, and not by 2.
  const std::string after = Scrape();

  struct Case {
    std::string series;
    double rise;
  };
  const Case cases[] = {
      {R"(tollgard_http_requests_total{route="POST /api/admin/login",status="401"})", 1},
      {R"(tollgard_http_requests_total{route="GET /healthz",status="200"})", 1},
      {R"(tollgard_http_requests_total{route="unmatched",status="405"})", 1},
      {R"(tollgard_http_requests_total{route="GET /metrics",status="200"})", 1},  // the first scrape
      {R"(tollgard_http_request_duration_seconds_count{route="GET /healthz"})", 1},
      {R"(tollgard_http_request_duration_seconds_bucket{route="GET /healthz",le="+Inf"})", 1},
      {R"(tollgard_admin_logins_total{result="failure"})", 1},
      {R"(tollgard_agent_auths_total{result="failure"})", 1},
      {R"(tollgard_plugin_decisions_total{op="Login",result="reject"})", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Sample(after, c.series) - Sample(before, c.series), c.rise) << c.series;

  // The values read at the scrape.
  EXPECT_EQ(Sample(after, "tollgard_frps_reachable"), 0);  // nothing listens at the dashboard address
  EXPECT_EQ(Sample(after, "tollgard_clients_online"), 0);
  EXPECT_EQ(Sample(after, "tollgard_agent_long_polls_waiting"), 0);
  EXPECT_GT(Sample(after, "tollgard_database_size_bytes"), 0);
  // A lower bound only, since the number of passes by now depends on timing.
  EXPECT_GE(Sample(after, "tollgard_sync_duration_seconds_count"), 1);

  // Every line is a comment or one sample.
  std::regex sample(R"(^[a-z_]+(\{[a-z_]+="[^"]*"(,[a-z_]+="[^"]*")*\})? -?[0-9.]+(e[+-][0-9]+)?$)");
  std::istringstream lines(after);
  for (std::string line; std::getline(lines, line);) {
    // regex_match has to cover the whole line. A sample like name{route="GET
    // /healthz",status="200"} 1 passes; a +Inf can stand only inside a label's quotes.
    EXPECT_TRUE(line.starts_with("# HELP ") || line.starts_with("# TYPE ") || std::regex_match(line, sample))
        << line;
  }
}

TEST_F(MetricsTest, ThroughAReverseProxyWithoutATokenItIsRefused) {
  // The test itself connects from this host; any one of these fields is enough for the request to
  // be taken as relayed.
  for (const char* relayed : {"X-Forwarded-For", "X-Real-IP", "Forwarded"}) {
    HttpReply reply = Call("GET", "/metrics", {}, {{relayed, "203.0.113.5"}});
    EXPECT_EQ(reply.status, 403) << relayed;
    EXPECT_EQ(ErrorOf(reply), "仅允许本机访问 /metrics（未配置 metrics_token）");
  }
}

// Repeats the setup with a token configured, which turns the refusal of relayed requests from 403
// into a 401 that the token can lift.
class MetricsTokenTest : public MetricsTest {
 protected:
  void Configure(config::Config& c) override { c.MetricsToken = "scrape-token-0123456789"; }
};

TEST_F(MetricsTokenTest, FromElsewhereOnlyTheBearerTokenOpensIt) {
  struct Case {
    std::string authorization;  // "" sends none
    unsigned status;
  };
  // The token has to match whole and under the right scheme: one character short is refused, and
  // so is the full token sent as Basic.
  const Case cases[] = {
      {"", 401},
      {"Bearer wrong", 401},
      {"Bearer scrape-token-012345678", 401},
      {"Basic scrape-token-0123456789", 401},
      {"Bearer scrape-token-0123456789", 200},
  };
  for (const Case& c : cases) {
    // Makes the request count as coming from elsewhere; without it no token would be asked for, as
    // the last check shows.
    Headers headers{{"X-Forwarded-For", "203.0.113.5"}};
    if (!c.authorization.empty()) headers.emplace_back("Authorization", c.authorization);
    HttpReply reply = Call("GET", "/metrics", {}, headers);
    EXPECT_EQ(reply.status, c.status) << c.authorization;
    if (c.status == 401) {
      EXPECT_EQ(ErrorOf(reply), "metrics_token 无效");
      // The refusal names the scheme a caller has to use.
      EXPECT_EQ(reply.Header("WWW-Authenticate"), "Bearer");
    } else {
      EXPECT_NE(reply.body.find("# TYPE tollgard_http_requests_total counter\n"), std::string::npos);
    }
  }
  // On this host, no token is needed.
  EXPECT_EQ(Call("GET", "/metrics").status, 200);
}

}  // namespace
}  // namespace tollgard::api::testing
