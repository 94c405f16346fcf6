/*
 * Runs sync passes against a local dashboard server and checks what each leaves in the store and
 * in the FrpsRuntime snapshot. A pass reads its credentials from the store, asks for the server
 * info, then for the client list and one proxy list per type, and turns the answers into online
 * states, run states and traffic rows. Failures show up in the snapshot's LastError, since
 * SyncOnce returns nothing to the tests. Answers are either fixed JSON or, after AnswerFromModel,
 * come from a model of frps; they have to be in place before SyncOnce is called.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <stop_token>
#include <unordered_map>

#include "fixtures/dashboard_standin.h"
#include "service/frps_fixture.h"

namespace tollgard::service {
namespace {

using tollgard::testing::DashboardAnswer;
using tollgard::testing::DashboardStandin;

// The proxy types a pass asks for, one request each. Together with the server info and the client
// list this makes eight requests per pass, a number the background test relies on.
const char* const kProxyTypes[] = {"tcp", "udp", "http", "https", "stcp", "sudp"};

class FrpsSyncTest : public FrpsServiceTest {
 protected:
  void SetUp() override {
    FrpsServiceTest::SetUp();
    // The seeding has to come before a pass, which takes its user and password from the store.
    // They must match the pair given to the frps member below, or requests are answered with 401.
    SeededSettings();  // dashboard user "frps", password "dash-pass"
    cfg.FrpsDashboard = frps.url();
    frps.SetAnswer("/api/serverinfo",
                   {200, R"({"version":"0.70.1","clientCounts":3,"curConns":4,"totalTrafficIn":500,)"
                         R"("totalTrafficOut":600,"proxyTypeCount":{"tcp":2}})"});
    frps.SetAnswer("/api/clients", {200, "[]"});
    // The starting point is a reachable frps with no clients and no proxies, so a test sets just
    // the lists it cares about.
    for (const char* type : kProxyTypes) Proxies(type, "");
  }

  void Proxies(const std::string& type, const std::string& elements) {
    // The elements are JSON objects already joined by commas, and an empty string gives an empty
    // list. A later call for the same type replaces the earlier answer.
    frps.SetAnswer("/api/proxy/" + type, {200, R"({"proxies":[)" + elements + "]}"});
  }

  // Leaves every answer to the stand-in's frps model.
  void AnswerFromModel() {
    // A fixed answer takes precedence over the model, so the ones from SetUp have to go first.
    frps.RemoveAnswer("/api/serverinfo");
    frps.RemoveAnswer("/api/clients");
    for (const char* type : kProxyTypes) frps.RemoveAnswer(std::string("/api/proxy/") + type);
  }

  // Reads the rule afresh on each call, so it shows the state after the latest pass. A missing
  // rule is recorded as a failure and an empty row is returned, because the fatal ASSERT macros
  // cannot be used in a function that returns a value.
  store::Proxy Rule(const std::string& frpName) {
    auto rules = st->ListProxies(0);
    EXPECT_TRUE(rules) << rules.error().message();
    for (const store::Proxy& p : rules.value_or(std::vector<store::Proxy>{})) {
      if (p.FrpName == frpName) return p;
    }
    ADD_FAILURE() << "no rule " << frpName;
    return {};
  }

  DashboardStandin frps{"frps", "dash-pass"};
};

TEST_F(FrpsSyncTest, ASuccessfulPassFillsTheSnapshot) {
  std::int64_t c1 = AddClient("c1");
  AddRule(c1, "c1.web", "tcp");
  AddRule(c1, "c1.off", "tcp", /*enabled=*/false);
  Proxies("tcp", R"({"name":"c1.web","user":"c1","status":"online"},)"
                 R"({"name":"c1.off","user":"c1","status":"online"},)"
                 R"({"name":"someone.else","user":"x","status":"online"})");
  svc->SyncOnce();

  service::FrpsRuntime snapshot = svc->FrpsRuntime();
  EXPECT_TRUE(snapshot.Reachable);
  EXPECT_EQ(snapshot.Version, "0.70.1");
  EXPECT_EQ(snapshot.ClientCounts, 3);
  EXPECT_EQ(snapshot.ProxyCounts, 2);  // disabled rules count, unknown proxies do not
  EXPECT_EQ(snapshot.CurConns, 4);
  EXPECT_EQ(snapshot.TotalTrafficIn, 500);
  EXPECT_EQ(snapshot.TotalTrafficOut, 600);
  EXPECT_EQ(snapshot.LastError, "");
  // Either "Z" or a numeric offset is accepted, so the check does not depend on the machine's time
  // zone.
  EXPECT_TRUE(
      std::regex_match(snapshot.LastSync, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << snapshot.LastSync;

  // The server first; then the lists, over two connections at once, in any order.
  std::vector<std::string> expectedPaths = {"/api/serverinfo", "/api/clients"};
  for (const char* type : kProxyTypes) expectedPaths.push_back(std::string("/api/proxy/") + type);
  std::vector<std::string> paths = frps.Paths();
  ASSERT_EQ(paths.size(), expectedPaths.size());
  EXPECT_EQ(paths.front(), expectedPaths.front());
  std::sort(paths.begin() + 1, paths.end());
  std::sort(expectedPaths.begin() + 1, expectedPaths.end());
  EXPECT_EQ(paths, expectedPaths);
  // Each request must carry the credentials itself, on both connections.
  for (const std::string& authorization : frps.Authorizations()) {
    EXPECT_EQ(authorization, tollgard::testing::BasicAuthorization("frps", "dash-pass"));
  }
}

TEST_F(FrpsSyncTest, UnreachableFrpsTakesEveryClientOfflineAndKeepsRunStates) {
  std::int64_t c1 = AddClient("c1");
  AddClient("c2");
  AddRule(c1, "c1.web", "tcp");
  ASSERT_TRUE(st->SetClientOnline("c1", true, "10.0.0.1", "0.70.1", "online"));
  ASSERT_TRUE(st->SetProxyStatus("c1.web", "running", ""));
  // An old fixed time makes writes visible: if the pass touched the column, the current time would
  // replace it. Other tests below use the same value for the same purpose.
  Exec("UPDATE clients SET last_seen_at='2024-01-02T03:04:05Z'");
  {
    // The server closes at the end of this block while its URL stays in the configuration, so the
    // next connection is refused.
    DashboardStandin gone("frps", "dash-pass");
    cfg.FrpsDashboard = gone.url();
  }  // nothing listens there any more

  svc->SyncOnce();
  service::FrpsRuntime snapshot = svc->FrpsRuntime();
  EXPECT_FALSE(snapshot.Reachable);
  // Just the start is compared, as the rest of the message is the connection error and differs
  // between platforms.
  EXPECT_TRUE(snapshot.LastError.starts_with("无法连接 frps 管理接口: Get \"" + cfg.FrpsDashboard +
                                             "/api/serverinfo\": "))
      << snapshot.LastError;
  EXPECT_EQ(snapshot.Version, "");
  EXPECT_EQ(snapshot.ClientCounts, 0);
  // LastSync marks the end of a failed pass too, so it does not mean that frps answered.
  EXPECT_FALSE(snapshot.LastSync.empty());

  // Taking a client offline is not a sighting, so the last seen time and address stay. The rule
  // stays "running" because without an answer nothing is known about its proxy.
  store::Client c = ClientRow("c1");
  EXPECT_FALSE(c.Online);
  EXPECT_EQ(c.RunState, "offline");
  EXPECT_EQ(c.LastSeenAt, "2024-01-02T03:04:05Z");
  EXPECT_EQ(c.LastIP, "10.0.0.1");
  EXPECT_EQ(Rule("c1.web").RunStatus, "running");
}

TEST_F(FrpsSyncTest, AWrongPasswordIsReportedWithFrpsAnswer) {
  // The dashboard still expects "dash-pass", so the stored password no longer fits. The message
  // differs from that of a failed connection: here frps was reached and its status and body are
  // quoted.
  ASSERT_TRUE(st->SetSettings({{"frps.dashboard_password", "wrong"}}));
  svc->SyncOnce();
  EXPECT_EQ(svc->FrpsRuntime().LastError, "frps 不可达: frps API /api/serverinfo 返回 401: Unauthorized");
}

TEST_F(FrpsSyncTest, ClientOnlineStatesFollowFrpsWithoutAFalseLastSeen) {
  for (const char* id : {"online", "listed-offline", "unlisted", "online-then-off", "off-then-online"}) {
    AddClient(id);
  }
  ASSERT_TRUE(st->SetClientOnline("unlisted", true, "9.9.9.9", "0.60.0", "online"));
  Exec("UPDATE clients SET last_seen_at='2024-01-02T03:04:05Z'");
  frps.SetAnswer(
      "/api/clients",
      {200, R"([{"user":"online","online":true,"clientIP":"10.0.0.1","version":"0.70.1"},)"
            R"({"user":"listed-offline","online":false,"clientIP":"10.0.0.2","version":"0.69.0"},)"
            R"({"user":"online-then-off","online":true,"clientIP":"10.0.0.3","version":"0.70.1"},)"
            R"({"user":"online-then-off","online":false,"clientIP":"10.0.0.4","version":"0.68.0"},)"
            R"({"user":"off-then-online","online":false,"clientIP":"10.0.0.5","version":"0.68.0"},)"
            R"({"user":"off-then-online","online":true,"clientIP":"10.0.0.6","version":"0.70.1"},)"
            R"({"user":"stranger","online":true,"clientIP":"10.0.0.7"}])"});
  svc->SyncOnce();

  struct Expected {
    std::string id;
    bool online;
    std::string ip;
    std::string version;
    // Tells whether LastSeenAt must have moved. It is true for "online-then-off" although that
    // client ends offline, because its first entry did report it online.
    bool seenNow;
  };
  const Expected expected[] = {
      {"online", true, "10.0.0.1", "0.70.1", true},
      {"listed-offline", false, "10.0.0.2", "0.69.0", false},
      {"unlisted", false, "9.9.9.9", "0.60.0", false},
      {"online-then-off", false, "10.0.0.4", "0.68.0", true},
      {"off-then-online", true, "10.0.0.6", "0.70.1", true},
  };
  // A client that frps does not list goes offline but keeps its stored address and version, as
  // there is nothing newer to replace them.
  for (const Expected& e : expected) {
    store::Client c = ClientRow(e.id);
    EXPECT_EQ(c.Online, e.online) << e.id;
    EXPECT_EQ(c.RunState, e.online ? "online" : "offline") << e.id;
    EXPECT_EQ(c.LastIP, e.ip) << e.id;
    EXPECT_EQ(c.ClientVersion, e.version) << e.id;
    if (e.seenNow) {
      EXPECT_NE(c.LastSeenAt, "2024-01-02T03:04:05Z") << e.id;
    } else {
      EXPECT_EQ(c.LastSeenAt, "2024-01-02T03:04:05Z") << e.id;
    }
  }
  // A user known to frps but not to the store must not create a client row.
  EXPECT_FALSE(st->GetClientByClientID("stranger"));
}

TEST_F(FrpsSyncTest, AnOfflineClientThatNothingChangedKeepsItsRow) {
  AddClient("idle");
  Exec("UPDATE clients SET updated_at='2024-01-02T03:04:05Z', last_ip='10.1.1.1'");
  frps.SetAnswer("/api/clients", {200, R"([{"user":"idle","online":false,"clientIP":"","version":""}])"});
  svc->SyncOnce();
  store::Client c = ClientRow("idle");
  EXPECT_EQ(c.UpdatedAt, "2024-01-02T03:04:05Z");
  EXPECT_EQ(c.LastIP, "10.1.1.1");
}

TEST_F(FrpsSyncTest, ProxyRunStatesFromFrpsAndStoppedOnce) {
  std::int64_t c1 = AddClient("c1");
  for (const char* name : {"c1.a", "c1.b", "c1.c", "c1.d", "c1.e"}) AddRule(c1, name, "tcp");
  AddRule(c1, "c1.u", "udp");
  AddRule(c1, "c1.gone", "tcp");
  AddRule(c1, "c1.idle", "http");
  ASSERT_TRUE(st->SetProxyStatus("c1.e", "running", ""));
  // This rule is in no list and must change from running to stopped, which also clears its old
  // error text. The idle rule is missing as well but already stopped, so its row must not be
  // written.
  ASSERT_TRUE(st->SetProxyStatus("c1.gone", "running", "old failure"));
  ASSERT_TRUE(st->SetProxyStatus("c1.idle", "stopped", ""));
  Exec("UPDATE proxies SET updated_at='2024-01-02T03:04:05Z' WHERE frp_name='c1.idle'");
  // The five entries cover the mapping of states: "online" and "Running" become "running", an
  // empty or absent status becomes "unknown", and "offline" becomes "stopped". Other words, such
  // as "Start Error" in the udp list, are kept in lower case.
  Proxies("tcp", R"({"name":"c1.a","status":"online"},{"name":"c1.b","status":""},)"
                 R"({"name":"c1.c","status":"Running"},{"name":"c1.d"},{"name":"c1.e","status":"offline"})");
  Proxies("udp", R"({"name":"c1.u","status":"Start Error"})");
  svc->SyncOnce();

  const std::pair<std::string, std::string> states[] = {
      {"c1.a", "running"}, {"c1.b", "unknown"},     {"c1.c", "running"},    {"c1.d", "unknown"},
      {"c1.e", "stopped"}, {"c1.u", "start error"}, {"c1.gone", "stopped"}, {"c1.idle", "stopped"},
  };
  for (const auto& [name, state] : states) EXPECT_EQ(Rule(name).RunStatus, state) << name;
  EXPECT_EQ(Rule("c1.gone").LastError, "");
  EXPECT_EQ(Rule("c1.idle").UpdatedAt, "2024-01-02T03:04:05Z");  // already stopped: not written
  // Five tcp rules and one udp rule were reported; the two that frps did not list are not counted.
  EXPECT_EQ(svc->FrpsRuntime().ProxyCounts, 6);
}

TEST_F(FrpsSyncTest, FrpcSessionsOfFrps070) {
  AnswerFromModel();
  std::int64_t c1 = AddClient("c1");
  std::int64_t c2 = AddClient("c2");
  AddRule(c1, "c1.web", "tcp");
  AddRule(c2, "c2.site", "http");
  tollgard::testing::FrpsModel& model = frps.Model();
  // The returned session id ties later proxies and the disconnect to this login.
  const std::string first = model.Login({.user = "c1", .version = "0.70.0", .clientIP = "10.0.0.1"});
  model.NewProxy(first, {.name = "c1.web", .type = "tcp", .remotePort = 6000});
  model.AddTraffic("c1.web", 700, 70);
  const std::string second = model.Login({.user = "c2", .clientID = "c2-fixed-id", .clientIP = "10.0.0.2"});
  model.NewProxy(second, {.name = "c2.site", .type = "http"});

  svc->SyncOnce();
  EXPECT_EQ(svc->FrpsRuntime().LastError, "");
  EXPECT_EQ(svc->FrpsRuntime().Version, "0.70.0");
  EXPECT_EQ(svc->FrpsRuntime().ClientCounts, 2);
  for (const char* id : {"c1", "c2"}) EXPECT_TRUE(ClientRow(id).Online) << id;
  EXPECT_EQ(ClientRow("c1").LastIP, "10.0.0.1");
  for (const char* name : {"c1.web", "c2.site"}) EXPECT_EQ(Rule(name).RunStatus, "running") << name;
  EXPECT_EQ(st->ListTraffic(0, 1).value().at(0).BytesIn, 700);

  // frps drops c1, which set no clientID, and keeps c2 as offline; both
  // proxies stay listed as offline.
  model.Disconnect(first);
  model.Disconnect(second);
  svc->SyncOnce();
  EXPECT_EQ(svc->FrpsRuntime().LastError, "");
  EXPECT_EQ(svc->FrpsRuntime().ClientCounts, 0);
  // One client is now missing from the list and the other is listed as offline; both ways must
  // lead to the same row state.
  for (const char* id : {"c1", "c2"}) {
    EXPECT_FALSE(ClientRow(id).Online) << id;
    EXPECT_EQ(ClientRow(id).RunState, "offline") << id;
  }
  for (const char* name : {"c1.web", "c2.site"}) EXPECT_EQ(Rule(name).RunStatus, "stopped") << name;
  // The second pass reads the same day counter again, and the stored 700 must not double to 1400.
  EXPECT_EQ(st->ListTraffic(0, 1).value().at(0).BytesIn, 700);
}

TEST_F(FrpsSyncTest, FrpsBefore067GivesOnlineStatesThroughTheProxies) {
  AnswerFromModel();
  tollgard::testing::FrpsModel& model = frps.Model();
  // With this version the pass has to work out who is online from the proxy lists. A client
  // without an online proxy then looks the same as an absent one, so "without-proxy" is expected
  // offline although it has logged in.
  model.SetVersion("0.66.0");
  struct Case {
    std::string id;
    std::string proxy;  // empty: none
    bool closeProxy;
    bool online;  // expected after the pass
  };
  const Case clients[] = {
      {"with-online-proxy", "with-online-proxy.web", false, true},
      {"with-closed-proxy", "with-closed-proxy.web", true, false},
      {"without-proxy", "", false, false},
      {"not-at-frps", "", false, false},
  };
  for (const Case& c : clients) {
    std::int64_t id = AddClient(c.id);
    // Starting online with a known address makes going offline a real change and lets the loop
    // below prove that address and version survive it.
    ASSERT_TRUE(st->SetClientOnline(c.id, true, "10.9.9.9", "0.60.0", "online"));
    if (c.id == "not-at-frps") continue;
    std::string session = model.Login({.user = c.id});
    if (c.proxy.empty()) continue;
    AddRule(id, c.proxy, "tcp");
    model.NewProxy(session, {.name = c.proxy, .type = "tcp"});
    // A closed proxy stays listed as offline, so it still counts in ProxyCounts but does not make
    // its client online.
    if (c.closeProxy) model.CloseProxy(c.proxy);
  }
  Exec("UPDATE clients SET last_seen_at='2024-01-02T03:04:05Z'");

  svc->SyncOnce();
  service::FrpsRuntime snapshot = svc->FrpsRuntime();
  EXPECT_TRUE(snapshot.Reachable);
  EXPECT_EQ(snapshot.Version, "0.66.0");
  EXPECT_EQ(snapshot.LastError, "");
  EXPECT_EQ(snapshot.ProxyCounts, 2);
  for (const Case& c : clients) {
    store::Client row = ClientRow(c.id);
    EXPECT_EQ(row.Online, c.online) << c.id;
    EXPECT_EQ(row.RunState, c.online ? "online" : "offline") << c.id;
    EXPECT_EQ(row.LastSeenAt != "2024-01-02T03:04:05Z", c.online) << c.id;  // seen now when online
    // The proxy list names no address or frpc version: the stored ones stay.
    EXPECT_EQ(row.LastIP, "10.9.9.9") << c.id;
    EXPECT_EQ(row.ClientVersion, "0.60.0") << c.id;
  }
  EXPECT_EQ(Rule("with-online-proxy.web").RunStatus, "running");
  EXPECT_EQ(Rule("with-closed-proxy.web").RunStatus, "stopped");
}

TEST_F(FrpsSyncTest, AFailingTypeCountsAsNotReported) {
  std::int64_t c1 = AddClient("c1");
  AddRule(c1, "c1.site", "http");
  AddRule(c1, "c1.ssh", "tcp");
  ASSERT_TRUE(st->SetProxyStatus("c1.site", "running", ""));
  // One failing list does not end the pass. Rules of that type are treated as if the list were
  // empty, so c1.site goes from running to stopped, while the tcp rule is updated as usual and
  // LastError stays empty.
  frps.SetAnswer("/api/proxy/http", {500, "boom"});
  Proxies("tcp", R"({"name":"c1.ssh","status":"online"})");
  svc->SyncOnce();

  EXPECT_EQ(Rule("c1.site").RunStatus, "stopped");
  EXPECT_EQ(Rule("c1.ssh").RunStatus, "running");
  service::FrpsRuntime snapshot = svc->FrpsRuntime();
  EXPECT_TRUE(snapshot.Reachable);
  EXPECT_EQ(snapshot.LastError, "");
  EXPECT_EQ(snapshot.ProxyCounts, 1);
}

TEST_F(FrpsSyncTest, TrafficAccumulatesThroughTheDayCounters) {
  std::int64_t c1 = AddClient("c1");
  AddRule(c1, "c1.web", "tcp");
  AddRule(c1, "c1.orphan", "tcp");
  // Sets new counters and runs one pass. The numbers are running totals for the day, not
  // increments: readings of 1000 and then 1500 must store 1500, not 2500. The orphan belongs to c1
  // in the store, but frps reports it under an unknown user.
  auto report = [&](int in, int out) {
    Proxies("tcp",
            R"({"name":"c1.web","user":"c1","status":"online","todayTrafficIn":)" + std::to_string(in) +
                R"(,"todayTrafficOut":)" + std::to_string(out) +
                R"(},{"name":"c1.orphan","user":"not-a-client","status":"online","todayTrafficIn":7})");
    svc->SyncOnce();
  };
  report(1000, 10);
  report(1500, 25);

  auto traffic = st->ListTraffic(0, 1);
  ASSERT_TRUE(traffic) << traffic.error().message();
  // The orphan's 7 bytes must not get a row, since its reported user matches no client.
  ASSERT_EQ(traffic->size(), 1u);
  EXPECT_EQ(traffic->at(0).FrpName, "c1.web");
  EXPECT_EQ(traffic->at(0).ClientID, c1);
  EXPECT_EQ(traffic->at(0).StatDate, store::LocalDate(std::chrono::system_clock::now()));
  EXPECT_EQ(traffic->at(0).BytesIn, 1500);
  EXPECT_EQ(traffic->at(0).BytesOut, 25);
  EXPECT_EQ(Rule("c1.orphan").RunStatus, "running");  // its status still follows frps
}

TEST_F(FrpsSyncTest, APassThatLearnsNothingNewWritesNoRuleOrTrafficRow) {
  std::int64_t c1 = AddClient("c1");
  AddRule(c1, "c1.web", "tcp");
  AddRule(c1, "c1.idle", "tcp");
  Proxies("tcp",
          R"({"name":"c1.web","user":"c1","status":"online","todayTrafficIn":900,"todayTrafficOut":90})");
  svc->SyncOnce();
  // The fixed times are set after the first pass, which had real changes to write. The second pass
  // sees identical answers, so a moved time would reveal a needless write.
  Exec("UPDATE proxies SET updated_at='2024-01-02T03:04:05Z'");
  Exec("UPDATE traffic_logs SET updated_at='2024-01-02T03:04:05Z'");

  svc->SyncOnce();
  EXPECT_EQ(Rule("c1.web").UpdatedAt, "2024-01-02T03:04:05Z");
  EXPECT_EQ(Rule("c1.idle").UpdatedAt, "2024-01-02T03:04:05Z");
  auto traffic = st->ListTraffic(0, 1).value();
  ASSERT_EQ(traffic.size(), 1u);
  EXPECT_EQ(traffic[0].UpdatedAt, "2024-01-02T03:04:05Z");
  EXPECT_EQ(traffic[0].BytesIn, 900);

  // A new reading is written again.
  Proxies("tcp",
          R"({"name":"c1.web","user":"c1","status":"online","todayTrafficIn":950,"todayTrafficOut":90})");
  svc->SyncOnce();
  EXPECT_EQ(st->ListTraffic(0, 1).value().at(0).BytesIn, 950);
}

TEST_F(FrpsSyncTest, AFailedClientListTouchesNothing) {
  AddClient("c1");
  ASSERT_TRUE(st->SetClientOnline("c1", true, "10.0.0.1", "0.70.1", "online"));
  // The server info succeeds and the client list then fails. An unread list does not say who is
  // offline, so c1 stays online, unlike when frps cannot be reached at all. The snapshot still
  // counts as unreachable, and the version already read is not kept.
  frps.SetAnswer("/api/clients", {500, "boom"});
  svc->SyncOnce();
  service::FrpsRuntime snapshot = svc->FrpsRuntime();
  EXPECT_FALSE(snapshot.Reachable);
  EXPECT_EQ(snapshot.Version, "");
  EXPECT_EQ(snapshot.LastError, "读取客户端失败: frps API /api/clients 返回 500: boom");
  EXPECT_TRUE(ClientRow("c1").Online);
}

TEST_F(FrpsSyncTest, StoreFailuresEndInTheSnapshot) {
  ASSERT_TRUE(st->Close());
  svc->SyncOnce();
  service::FrpsRuntime snapshot = svc->FrpsRuntime();
  EXPECT_FALSE(snapshot.Reachable);
  EXPECT_EQ(snapshot.LastError, "sql: database is closed");
  EXPECT_FALSE(snapshot.LastSync.empty());
  // Credentials and settings come from the store before frps is asked, so with the store closed no
  // request goes out.
  EXPECT_TRUE(frps.Paths().empty());
}

TEST_F(FrpsSyncTest, FrpsIsAskedWithoutHoldingTheStore) {
  std::int64_t c1 = AddClient("c1");
  AddRule(c1, "c1.web", "tcp");
  // frps answers only after a store call of its own: a pass that held the
  // store while asking would wait for every answer until its time-out.
  frps.SetResponder([&](const std::string& path) -> std::optional<DashboardAnswer> {
    // This runs while the pass is waiting for the answer. A failed store call is turned into a 500
    // so that it surfaces in LastError or in the states checked below.
    if (auto counted = st->CountClients(); !counted) return DashboardAnswer{500, counted.error().message()};
    if (path == "/api/serverinfo") return DashboardAnswer{200, R"({"version":"0.70.1"})"};
    if (path == "/api/clients") return DashboardAnswer{200, R"([{"user":"c1","online":true}])"};
    if (path == "/api/proxy/tcp") {
      return DashboardAnswer{200, R"({"proxies":[{"name":"c1.web","user":"c1","status":"online"}]})"};
    }
    return DashboardAnswer{200, R"({"proxies":[]})"};
  });
  svc->SyncOnce();
  EXPECT_EQ(svc->FrpsRuntime().LastError, "");
  EXPECT_TRUE(ClientRow("c1").Online);
  EXPECT_EQ(Rule("c1.web").RunStatus, "running");
}

TEST_F(FrpsSyncTest, RulesShowTheBandwidthLimitFrpsReportsWhileOnline) {
  AnswerFromModel();
  std::int64_t c1 = AddClient("c1");
  AddRule(c1, "c1.sink", "tcp");
  AddRule(c1, "c1.own", "tcp");
  AddRule(c1, "c1.web", "tcp");
  tollgard::testing::FrpsModel& model = frps.Model();
  const std::string session = model.Login({.user = "c1"});
  // A plugin's rewrite, frpc's own limit, and no limit.
  model.NewProxy(session, {.name = "c1.sink",
                           .type = "tcp",
                           .remotePort = 45001,
                           .bandwidthLimit = "100KB",
                           .bandwidthLimitMode = "server"});
  model.NewProxy(session, {.name = "c1.own", .type = "tcp", .remotePort = 45002, .bandwidthLimit = "1MB"});
  model.NewProxy(session, {.name = "c1.web", .type = "tcp", .remotePort = 45003});

  // What each way of reading rules shows, by frp name: limit and mode.
  using Shown = std::map<std::string, std::pair<std::string, std::string>>;
  // Checks that the three ways of reading rules agree: the full list, a page of it, and a single
  // view. The map comparison also fails on a missing or extra rule, not just on a wrong limit.
  auto viewsShow = [&](const Shown& expected) {
    auto list = svc->ListProxyViews(0);
    ASSERT_TRUE(list) << list.error().message();
    auto page = svc->ProxyViewsPage(0, ListQuery{});
    ASSERT_TRUE(page) << page.error().message();
    for (const std::vector<ProxyDTO>* views : {&*list, &page->rows}) {
      Shown shown;
      for (const ProxyDTO& v : *views) shown[v.FrpName] = {v.FrpsBandwidthLimit, v.FrpsBandwidthLimitMode};
      EXPECT_EQ(shown, expected);
    }
    for (const auto& [name, limit] : expected) {
      ProxyDTO one = svc->ProxyView(Rule(name));
      EXPECT_EQ(std::make_pair(one.FrpsBandwidthLimit, one.FrpsBandwidthLimitMode), limit) << name;
    }
  };

  svc->SyncOnce();
  ASSERT_EQ(svc->FrpsRuntime().LastError, "");
  // The limit of c1.own was given without a mode and is reported as "client". A proxy without a
  // limit gets no entry at all, which the views show as two empty strings.
  EXPECT_EQ(svc->FrpsRuntime().BandwidthLimits,
            (std::unordered_map<std::string, ReportedLimit>{{"c1.sink", {"100KB", "server"}},
                                                            {"c1.own", {"1MB", "client"}}}));
  viewsShow({{"c1.sink", {"100KB", "server"}}, {"c1.own", {"1MB", "client"}}, {"c1.web", {"", ""}}});

  // Offline, frps reports no conf and so no limit.
  model.CloseProxy("c1.sink");
  svc->SyncOnce();
  ASSERT_EQ(svc->FrpsRuntime().LastError, "");
  viewsShow({{"c1.sink", {"", ""}}, {"c1.own", {"1MB", "client"}}, {"c1.web", {"", ""}}});

  // An frps that does not answer reports nothing.
  {
    DashboardStandin gone("frps", "dash-pass");
    cfg.FrpsDashboard = gone.url();
  }
  svc->SyncOnce();
  // Limits must not outlive the pass that read them, or the views would show values frps no longer
  // confirms.
  EXPECT_TRUE(svc->FrpsRuntime().BandwidthLimits.empty());
}

TEST_F(FrpsSyncTest, TheProxyRuleJsonEndsWithFrpsLimitAndState) {
  AnswerFromModel();
  std::int64_t c1 = AddClient("c1");
  AddRule(c1, "c1.sink", "tcp");
  frps.Model().NewProxy(
      frps.Model().Login({.user = "c1"}),
      {.name = "c1.sink", .type = "tcp", .bandwidthLimit = "100KB", .bandwidthLimitMode = "server"});
  svc->SyncOnce();
  util::JsonWriter w;
  WriteJson(w, svc->ProxyView(Rule("c1.sink")));
  // Comparing just the end fixes the order of the last four fields and the closing newline,
  // without depending on the rule's id or times.
  EXPECT_TRUE(w.Finish().ends_with(R"(,"frps_bandwidth_limit":"100KB","frps_bandwidth_limit_mode":"server",)"
                                   R"("state":"running","state_reason":""})"
                                   "\n"));
}

TEST_F(FrpsSyncTest, BackgroundLoopPassesAtOncePrunesAtTheFirstTickAndStops) {
  // The two dates lie so far in the past and the future that the prune must remove the first and
  // keep the second, whatever the current date.
  Exec("INSERT INTO connection_logs(event,created_at) VALUES('client_login','2000-01-01T00:00:00Z')");
  Exec("INSERT INTO connection_logs(event,created_at) VALUES('client_login','2999-01-01T00:00:00Z')");
  auto logCount = [&] { return st->ListLogs(0, "", "", 100, 0).value().total; };

  // A long tick: only the pass at start happens, and it does not prune.
  svc->Timings.syncInterval = std::chrono::hours(1);
  std::stop_source stop;
  svc->StartBackground(stop.get_token());
  // A filled LastSync shows that the start pass is over. Counting earlier could miss a prune that
  // the pass was wrongly doing.
  ASSERT_TRUE(WaitFor([&] { return !svc->FrpsRuntime().LastSync.empty(); }));
  EXPECT_EQ(logCount(), 2);
  // Ends the loop without using the stop source, whose token therefore still works for the second
  // start. The loop must be over before the interval is changed.
  svc->StopBackground();

  // Short ticks: the first tick's pass is followed by the prune, before the second tick.
  svc->Timings.syncInterval = std::chrono::milliseconds(10);
  svc->StartBackground(stop.get_token());
  // One server info request, one client list and six proxy lists.
  const std::size_t perPass = 8;
  // Passes do not overlap, so by the 32nd request the first tick's pass and the prune after it are
  // long done. Waiting for the first tick's requests alone would not prove that the prune had run.
  ASSERT_TRUE(frps.WaitForRequests(perPass * 4));  // the start pass, then three ticks
  EXPECT_EQ(logCount(), 1);
  stop.request_stop();
  svc->StopBackground();
  // Counted after StopBackground, because a pass still under way could add requests. A remainder
  // would mean that the loop was cut off in the middle of a pass.
  std::size_t served = frps.Paths().size();
  EXPECT_EQ(served % perPass, 0u);  // the loop ended between passes
}

}  // namespace
}  // namespace tollgard::service
