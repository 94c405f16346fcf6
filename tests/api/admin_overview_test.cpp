// The admin API's overview, runtime, traffic and log pages over real HTTP
// against the App.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/page_rows.h"
#include "util/fs.h"

namespace tollgard::api::testing {
namespace {

// Seeds the store through fixture helpers or st(), sends requests with AsAdmin, and compares
// status, key order and numbers in the parsed JSON. KeysOf results are compared as vectors, so a
// reordered field fails just as a missing one does. The key list below is shared because the
// overview embeds the same runtime object under frps. A second fixture plants a configuration file
// in its Configure hook, so that the stale flag can be watched before and after a save.
const std::vector<std::string> kRuntimeKeys = {
    "reachable",        "version",           "client_counts", "proxy_counts", "cur_conns",
    "total_traffic_in", "total_traffic_out", "last_sync",     "last_error",   "frps_config_stale"};

using AdminOverviewTest = PageRowsTest;

TEST_F(AdminOverviewTest, EmptyTablesGiveZerosAndTheSnapshotInFieldOrder) {
  HttpReply overview = AsAdmin("GET", "/api/admin/overview");
  ASSERT_EQ(overview.status, 200) << overview.body;
  json::value v = ParseJson(overview);
  EXPECT_EQ(KeysOf(v), (std::vector<std::string>{"clients_online", "clients_total", "frps", "proxies_enabled",
                                                 "proxies_total", "today_traffic_in", "today_traffic_out",
                                                 "write_failure"}));
  // Absent rows must come out as the integer 0: as_int64 throws on null, so a sum over no rows may
  // not leak through as null.
  for (const char* key : {"clients_online", "clients_total", "proxies_enabled", "proxies_total",
                          "today_traffic_in", "today_traffic_out"}) {
    EXPECT_EQ(v.at(key).as_int64(), 0) << key;
  }
  EXPECT_TRUE(v.at("write_failure").is_null());
  // The runtime object keeps its own field order, while the keys around it are alphabetical.
  EXPECT_EQ(KeysOf(v.at("frps")), kRuntimeKeys);
  EXPECT_FALSE(v.at("frps").at("reachable").as_bool());

  HttpReply runtime = AsAdmin("GET", "/api/admin/runtime");
  ASSERT_EQ(runtime.status, 200);
  EXPECT_EQ(KeysOf(ParseJson(runtime)), kRuntimeKeys);
}

// frps's file in place was written while the plug-in listened elsewhere.
class StaleFrpsConfigTest : public AppTest {
 protected:
  // Writes the file while the configuration is still being set up, so it is in place for the first
  // request. The data directory has to exist before the write. The ASSERT macros return from this
  // function alone, which works because it is void.
  void Configure(config::Config& c) override {
    ASSERT_TRUE(util::MakeDirs(dir / "data"));
    ASSERT_TRUE(util::WriteFile(c.FrpsConfigPath,
                                "[[httpPlugins]]\nname = \"tollgard\"\naddr = \"127.0.0.1:7100\"\n"
                                "path = \"/plugin\"\n",
                                0600));
  }

  // frps_config_stale of the runtime answer and of the two pages that show it.
  std::vector<bool> StaleAsAnswered() {
    // The braces fix the order of evaluation and of the answers: runtime, overview, settings. A
    // mismatch in the comparison therefore shows by its position which page disagrees.
    return {ParseJson(AsAdmin("GET", "/api/admin/runtime")).at("frps_config_stale").as_bool(),
            ParseJson(AsAdmin("GET", "/api/admin/overview")).at("frps").at("frps_config_stale").as_bool(),
            ParseJson(AsAdmin("GET", "/api/admin/settings/frps"))
                .at("runtime")
                .at("frps_config_stale")
                .as_bool()};
  }
};

TEST_F(StaleFrpsConfigTest, ShownUntilTheSettingsAreAppliedAgain) {
  EXPECT_EQ(StaleAsAnswered(), std::vector<bool>({true, true, true}));
  // An empty object changes no setting, yet the save must still clear the flag on every page that
  // shows it.
  HttpReply saved = AsAdmin("POST", "/api/admin/settings/frps", "{}");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(StaleAsAnswered(), std::vector<bool>({false, false, false}));
}

TEST_F(AdminOverviewTest, AFreshInstallationIsNotStale) {
  EXPECT_FALSE(ParseJson(AsAdmin("GET", "/api/admin/runtime")).at("frps_config_stale").as_bool());
}

TEST_F(AdminOverviewTest, OverviewCountsClientsRulesAndTodaysTraffic) {
  std::int64_t a = AddClient("cli_a", "alpha");
  AddClient("cli_b", "beta");
  // One client of the two goes online, so a count that ignored the state would read 2 instead of
  // 1.
  ASSERT_TRUE(st().SetClientOnline("cli_a", true, "10.0.0.1", "0.61.0", "online"));
  AddRule(a, "cli_a.on", "on", true);
  AddRule(a, "cli_a.off", "off", false);
  Sample(a, "cli_a.on", 0, 100, 200);
  // Traffic of a disabled rule still counts towards today: 100 + 1 = 101 in and 200 + 2 = 202 out.
  Sample(a, "cli_a.off", 0, 1, 2);
  // This row is one day old. Its 5000 would stand out in the sums if the overview did not stop at
  // today.
  Sample(a, "cli_a.on", 1, 5000, 5000);

  json::value v = ParseJson(AsAdmin("GET", "/api/admin/overview"));
  EXPECT_EQ(v.at("clients_total").as_int64(), 2);
  EXPECT_EQ(v.at("clients_online").as_int64(), 1);
  EXPECT_EQ(v.at("proxies_total").as_int64(), 2);
  EXPECT_EQ(v.at("proxies_enabled").as_int64(), 1);
  EXPECT_EQ(v.at("today_traffic_in").as_int64(), 101);
  EXPECT_EQ(v.at("today_traffic_out").as_int64(), 202);
}

TEST_F(AdminOverviewTest, TrafficCoversTheWindowWithNamesFromTheCurrentRecords) {
  std::int64_t a = AddClient("cli_a", "alpha");
  std::int64_t b = AddClient("cli_b", "beta");
  std::int64_t gone = AddClient("cli_gone", "gone");
  AddRule(a, "cli_a.web", "web", true);
  std::int64_t dropped = AddRule(b, "cli_b.old", "old", true);
  // The ages 0, 7, 8, 30 and 31 sit on the edges of the windows asked for below. The incoming
  // amounts use a different decimal digit for each row, so a wrong total tells which row was taken
  // or lost.
  Sample(a, "cli_a.web", 0, 10, 20);
  Sample(a, "cli_a.web", 7, 1, 2);
  Sample(b, "cli_b.old", 8, 100, 200);
  Sample(gone, "cli_gone.x", 30, 1000, 2000);
  Sample(a, "cli_a.web", 31, 9999, 9999);
  // The rule and the client are deleted after their traffic was recorded. The traffic rows must
  // outlive them, and the names, looked up at request time, turn empty.
  ASSERT_TRUE(st().DeleteProxy(dropped));
  ASSERT_TRUE(st().DeleteClient(gone));

  HttpReply all = AsAdmin("GET", "/api/admin/traffic");
  ASSERT_EQ(all.status, 200) << all.body;
  json::value v = ParseJson(all);
  EXPECT_EQ(KeysOf(v), (std::vector<std::string>{"items", "total_in", "total_out"}));
  const json::array& items = v.at("items").as_array();
  // Without a query the window reaches back 30 days inclusive: the row aged 30 is listed and the
  // one aged 31 is not.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(KeysOf(items[0]), (std::vector<std::string>{"bytes_in", "bytes_out", "client_id", "client_name",
                                                        "conns", "frp_name", "proxy_name", "stat_date"}));
  EXPECT_EQ(items[0].at("stat_date").as_string(), DaysAgo(0));
  EXPECT_EQ(items[0].at("client_id").as_int64(), a);
  EXPECT_EQ(items[0].at("client_name").as_string(), "alpha");
  EXPECT_EQ(items[0].at("proxy_name").as_string(), "web");
  // Rows come newest first, so index 2 is the one aged 8 days. Its rule is gone but its client
  // remains, hence an empty proxy_name beside a filled client_name.
  EXPECT_EQ(items[2].at("frp_name").as_string(), "cli_b.old");
  EXPECT_EQ(items[2].at("client_name").as_string(), "beta");
  EXPECT_EQ(items[2].at("proxy_name").as_string(), "");
  // The row keeps the id of the deleted client; only the name is lost.
  EXPECT_EQ(items[3].at("client_id").as_int64(), gone);
  EXPECT_EQ(items[3].at("client_name").as_string(), "");
  // 10 + 1 + 100 + 1000 = 1111 in, and twice that out.
  EXPECT_EQ(v.at("total_in").as_int64(), 1111);
  EXPECT_EQ(v.at("total_out").as_int64(), 2222);

  struct Case {
    std::string query;
    std::int64_t totalIn;
  };
  // A window of N days includes the row exactly N days old: 7 gives 10 + 1 = 11, and 8 adds 100.
  // Words, zero and negative numbers fall back to the default window, and an unreadable client_id
  // is ignored instead of matching nothing. With 31 days the 9999 joins in: 1111 + 9999 = 11110,
  // or 10 + 1 + 9999 = 10010 for the first client alone.
  const std::vector<Case> cases = {
      {"?days=7", 11},
      {"?days=8", 111},
      {"?days=abc", 1111},
      {"?days=0", 1111},
      {"?days=-5", 1111},
      {"?days=31", 11110},
      {"?client_id=" + std::to_string(b), 100},
      {"?client_id=zz", 1111},
      {"?client_id=" + std::to_string(a) + "&days=31", 10010},
  };
  for (const Case& k : cases) {
    HttpReply reply = AsAdmin("GET", "/api/admin/traffic" + k.query);
    ASSERT_EQ(reply.status, 200) << k.query;
    EXPECT_EQ(ParseJson(reply).at("total_in").as_int64(), k.totalIn) << k.query;
  }
  // A well-formed id that matches no row does filter, and the empty list is written as [] and not
  // null. The raw body also pins the closing newline.
  EXPECT_EQ(AsAdmin("GET", "/api/admin/traffic?client_id=4242").body,
            "{\"items\":[],\"total_in\":0,\"total_out\":0}\n");
}

TEST_F(AdminOverviewTest, LogsArePagedAndFiltered) {
  EXPECT_EQ(AsAdmin("GET", "/api/admin/logs").body,
            "{\"items\":[],\"page\":1,\"page_size\":50,\"total\":0}\n");

  std::int64_t a = AddClient("cli_a", "alpha");
  // Sixty identical entries stay separate in the total: with the two added below it is 62.
  for (int i = 0; i < 60; ++i)
    ASSERT_TRUE(st().AddLog(a, "cli_a.web", "proxy_start", "info", "m", "10.0.0.1"));
  // Client 0 stands for an entry without a client, so its client_name is expected to be empty.
  ASSERT_TRUE(st().AddLog(0, "", "auth_fail", "warn", "<bad> & co", "10.0.0.2"));
  ASSERT_TRUE(st().AddLog(a, "", "client_login", "info", "hello", "10.0.0.3"));

  HttpReply first = AsAdmin("GET", "/api/admin/logs");
  ASSERT_EQ(first.status, 200);
  json::value v = ParseJson(first);
  EXPECT_EQ(KeysOf(v), (std::vector<std::string>{"items", "page", "page_size", "total"}));
  EXPECT_EQ(v.at("total").as_int64(), 62);
  const json::array& items = v.at("items").as_array();
  ASSERT_EQ(items.size(), 50u);
  EXPECT_EQ(KeysOf(items[0]),
            (std::vector<std::string>{"client_id", "client_name", "count", "created_at", "event", "frp_name",
                                      "id", "ip", "last_at", "level", "message"}));
  // Entries come newest first: the login was added last and leads, with the failed sign-in right
  // behind it.
  EXPECT_EQ(items[0].at("event").as_string(), "client_login");
  EXPECT_EQ(items[0].at("client_name").as_string(), "alpha");
  EXPECT_EQ(items[1].at("client_name").as_string(), "");
  // Looks at the raw body because parsing would turn the escapes back into the characters and hide
  // whether they were sent.
  EXPECT_NE(first.body.find("\\u003cbad\\u003e \\u0026 co"), std::string::npos);

  struct Case {
    std::string query;
    std::int64_t page, pageSize, items, total;
  };
  // Page 2 holds the remaining 62 - 50 = 12. A page size of 200 is accepted, while 201 falls back
  // to 50 and is not cut to 200. The largest 64-bit page number must give an empty page, although
  // (page - 1) * 10 does not fit in 64 bits. Filters are trimmed and combined: info matches 60 + 1
  // = 61, but proxy_start with warn matches none. An unreadable client_id is ignored.
  const std::vector<Case> cases = {
      {"?page=2", 2, 50, 12, 62},
      {"?page=0", 1, 50, 50, 62},
      {"?page=x&page_size=y", 1, 50, 50, 62},
      {"?page_size=200", 1, 200, 62, 62},
      {"?page_size=201", 1, 50, 50, 62},
      {"?page_size=0", 1, 50, 50, 62},
      {"?page_size=-3", 1, 50, 50, 62},
      {"?page=9&page_size=10", 9, 10, 0, 62},
      {"?page=9223372036854775807&page_size=10", 9223372036854775807, 10, 0, 62},
      {"?event=%20auth_fail%20", 1, 50, 1, 1},
      {"?level=info", 1, 50, 50, 61},
      {"?event=proxy_start&level=warn", 1, 50, 0, 0},
      {"?event=nothing", 1, 50, 0, 0},
      {"?client_id=" + std::to_string(a) + "&event=client_login", 1, 50, 1, 1},
      {"?client_id=abc&event=auth_fail", 1, 50, 1, 1},
  };
  for (const Case& k : cases) {
    HttpReply reply = AsAdmin("GET", "/api/admin/logs" + k.query);
    ASSERT_EQ(reply.status, 200) << k.query << ": " << reply.body;
    json::value page = ParseJson(reply);
    EXPECT_EQ(page.at("page").as_int64(), k.page) << k.query;
    EXPECT_EQ(page.at("page_size").as_int64(), k.pageSize) << k.query;
    EXPECT_EQ(static_cast<std::int64_t>(page.at("items").as_array().size()), k.items) << k.query;
    EXPECT_EQ(page.at("total").as_int64(), k.total) << k.query;
  }
}

TEST_F(AdminOverviewTest, StorageFailuresAreServerErrorsWithTheirText) {
  // Dropping tables under the running App makes the queries fail for real, with the database's own
  // message in the answer.
  Exec("DROP TABLE traffic_logs");
  Exec("DROP TABLE connection_logs");
  for (const char* path : {"/api/admin/overview", "/api/admin/traffic", "/api/admin/logs"}) {
    HttpReply reply = AsAdmin("GET", path);
    EXPECT_EQ(reply.status, 500) << path;
    EXPECT_NE(ErrorOf(reply).find("no such table"), std::string::npos) << path << ": " << reply.body;
  }
  // The runtime page needs neither table, so it must go on answering.
  EXPECT_EQ(AsAdmin("GET", "/api/admin/runtime").status, 200);
}

}  // namespace
}  // namespace tollgard::api::testing
