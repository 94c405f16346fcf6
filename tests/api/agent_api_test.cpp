// The agent API over real HTTP against the App: authentication and its
// throttle, the configuration long-poll and reports.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "api/app_fixture.h"
#include "http/shutdown_signal.h"

namespace tollgard::api::testing {
namespace {

using namespace std::chrono_literals;

// Both agent endpoints give this same text for a missing, malformed, unknown or expired token, so
// the answer does not tell which it was.
constexpr char kNoToken[] = "客户端未认证";
// The text names the same five minutes that the throttle test moves the clock by, so a changed
// window has to change both.
constexpr char kAuthThrottled[] = "认证失败次数过多，请 5 分钟后再试";

class AgentApiTest : public AppTest {
 protected:
  HttpReply Auth(const std::string& body) { return Call("POST", "/api/client/v1/auth", body); }

  // Starts a configuration request on its own thread.
  std::future<HttpReply> PollAsync(const std::string& token, std::int64_t version) {
    // The explicit launch policy matters: by default the call could be deferred until get(), and
    // the change a test makes meanwhile would come before any request. The token and version are
    // copied because the thread outlives this call's arguments. The fixture is captured by
    // pointer, which holds because the future of std::async blocks in its destructor until the
    // request has ended.
    return std::async(std::launch::async, [this, token, version] {
      return AsAgent(token, "GET", "/api/client/v1/config?version=" + std::to_string(version));
    });
  }

  // Reads the store at the moment of the call, so a poll started with the result is up to date and
  // has to wait until something changes.
  std::int64_t VersionOf(const NewClient& c) { return st().GetClientByID(c.id).value().ConfigVersion; }

  // Until `n` agent requests wait for a raise (bounded, for a broken server).
  void AwaitWaitingAgents(std::size_t n) {
    // Real time on purpose: the fixture's clock moves only when a test advances it, so a bound
    // taken from it would never be reached.
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (app->Service().Versions.Waiting() != n && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(1ms);
    }
    // The count is read again because the loop may have ended by its time bound. A failed
    // assertion leaves only this helper, and the calling test runs on.
    ASSERT_EQ(app->Service().Versions.Waiting(), n);
  }
};

TEST_F(AgentApiTest, AuthenticationGivesATokenForADayAndRecordsTheAgent) {
  NewClient c = CreateClient("box");
  // The id is sent with two blanks before it and a newline after it and must still match, so
  // surrounding white space is trimmed before the lookup.
  HttpReply reply = Auth(json::serialize(json::object{{"client_id", "  " + c.clientID + "\n"},
                                                      {"client_key", c.secret},
                                                      {"agent_version", "1.2.3"},
                                                      {"hostname", "h"},
                                                      {"os", "linux"}}));
  ASSERT_EQ(reply.status, 200) << reply.body;
  json::value v = ParseJson(reply);
  // Comparing vectors pins the order of the members as well as their names.
  EXPECT_EQ(KeysOf(v), (std::vector<std::string>{"token", "expires_at", "config_version"}));
  EXPECT_TRUE(std::regex_match(std::string(v.at("token").as_string()), std::regex("[0-9a-f]{48}")));
  std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // `now` is read after the answer came, so the expiry cannot lie beyond now + 86400. An answer
  // made two seconds earlier reads as now + 86398; the 60 seconds of slack allow for a slow run.
  EXPECT_GE(v.at("expires_at").as_int64(), now + 86400 - 60);
  EXPECT_LE(v.at("expires_at").as_int64(), now + 86400);
  EXPECT_EQ(v.at("config_version").as_int64(), 1);

  store::Client stored = st().GetClientByID(c.id).value();
  EXPECT_EQ(stored.ClientVersion, "1.2.3");
  EXPECT_EQ(stored.LastIP, "127.0.0.1");
  EXPECT_FALSE(stored.LastSeenAt.empty());
  // A second token does not end the first.
  std::string second = AgentToken(c);
  // The first token is used only after the second was issued, which is what shows that both live
  // side by side.
  EXPECT_EQ(AsAgent(std::string(v.at("token").as_string()), "POST", "/api/client/v1/report", "{}").status,
            200);
  EXPECT_EQ(AsAgent(second, "POST", "/api/client/v1/report", "{}").status, 200);
}

TEST_F(AgentApiTest, AuthenticationRefusalsLogTheIdAsSent) {
  NewClient c = CreateClient("box");
  NewClient off = CreateClient("off");
  Exec("UPDATE clients SET enabled=0 WHERE id=" + std::to_string(off.id));

  // An unknown member, an empty body and an array are all refused as badly formed. None of them
  // writes a log row: the total checked below counts just the three refusals that follow.
  for (const char* body : {R"({"client_id":"a","client_key":"b","arch":"x64"})", "", "[]"}) {
    HttpReply reply = Auth(body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(ErrorOf(reply), "请求格式错误") << body;
  }
  // A wrong key, an unknown id and a disabled client with its right key must all give the same
  // status and text, so a caller cannot learn which ids exist.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {" " + c.clientID + " ", "sk_wrong"},
      {"cli_unknown", c.secret},
      {off.clientID, off.secret},
  };
  for (const auto& [id, key] : refusals) {
    HttpReply reply = Auth(json::serialize(json::object{{"client_id", id}, {"client_key", key}}));
    EXPECT_EQ(reply.status, 401) << id;
    EXPECT_EQ(ErrorOf(reply), "客户端认证失败") << id;
  }
  auto logs = st().ListLogs(0, "auth_fail", "warn", 10, 0);
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->total, 3);
  // Rows come newest first, so index 2 is the first refusal. Its message has two blanks after the
  // colon: one belongs to the message, the other to the id, which is logged untrimmed.
  EXPECT_EQ(logs->logs[2].Message, "客户端密钥错误或客户端已禁用:  " + c.clientID + " ");
  EXPECT_EQ(logs->logs[1].Message, "客户端密钥错误或客户端已禁用: cli_unknown");
  for (const auto& row : logs->logs) {
    // The row is tied to no client, even where the id sent names an existing one.
    EXPECT_EQ(row.ClientID, 0);
    EXPECT_EQ(row.FrpName, "");
    EXPECT_EQ(row.IP, "127.0.0.1");
  }
}

TEST_F(AgentApiTest, OnlyAnExactBearerWithALiveTokenIsAccepted) {
  NewClient c = CreateClient("box");
  std::string token = AgentToken(c);
  // The last entry has extra blanks, which alone would be accepted, and a wrong final character,
  // so it is the token comparison that has to refuse it. The empty entry stands for a request
  // without the header.
  const std::vector<std::string> headersSent = {
      "", "bearer " + token, token, "Bearer", "Bearer nope", "Basic " + token, "Bearer  " + token + "x"};
  for (const std::string& header : headersSent) {
    Headers headers;
    if (!header.empty()) headers.emplace_back("Authorization", header);
    for (const auto& [method, path] :
         {std::pair{"GET", "/api/client/v1/config"}, std::pair{"POST", "/api/client/v1/report"}}) {
      // The body is not valid JSON, yet a report answers 401 and not 400: the token is checked
      // before the body is decoded.
      HttpReply reply = Call(method, path, "not json", headers);
      EXPECT_EQ(reply.status, 401) << header << " " << path;
      EXPECT_EQ(ErrorOf(reply), kNoToken) << header << " " << path;
    }
  }
  // White space around the token is ignored.
  EXPECT_EQ(Call("GET", "/api/client/v1/config", {}, {{"Authorization", "Bearer   " + token + "  "}}).status,
            200);

  ASSERT_EQ(api().Tokens().Count(), 1u);
  // Tokens live for 24 hours, and the extra second takes the clock clearly past the end.
  clock.Advance(24h + 1s);
  HttpReply expired = AsAgent(token, "GET", "/api/client/v1/config");
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(ErrorOf(expired), kNoToken);
  // The expired token is no longer held by then, not merely refused.
  EXPECT_EQ(api().Tokens().Count(), 0u);
}

TEST_F(AgentApiTest, AnAgentWithoutTheCurrentVersionGetsTheDocumentAtOnceAndIsSeen) {
  NewClient c = CreateClient("box");
  std::string token = AgentToken(c);
  // Authentication has already recorded the agent as seen. Emptying both columns makes sure that
  // what is found at the end was written by the configuration requests.
  Exec("UPDATE clients SET last_seen_at='', last_ip=''");
  // A missing, zero, unreadable or negative version all count as not having version 1, so each is
  // answered without a wait.
  for (const char* query : {"", "?version=0", "?version=abc", "?version=-1"}) {
    HttpReply reply = AsAgent(token, "GET", std::string("/api/client/v1/config") + query);
    ASSERT_EQ(reply.status, 200) << query;
    json::value v = ParseJson(reply);
    EXPECT_EQ(KeysOf(v), (std::vector<std::string>{"version", "frp", "client", "proxies"})) << query;
    EXPECT_EQ(v.at("version").as_int64(), 1);
    EXPECT_EQ(v.at("frp").at("server_addr").as_string(), "frps.example.test");
    EXPECT_EQ(v.at("client").at("client_id").as_string(), c.clientID);
    // A client without proxies gets null here, not an empty array.
    EXPECT_TRUE(v.at("proxies").is_null());
  }
  store::Client stored = st().GetClientByID(c.id).value();
  EXPECT_FALSE(stored.LastSeenAt.empty());
  EXPECT_EQ(stored.LastIP, "127.0.0.1");
}

TEST_F(AgentApiTest, AnAgentWithTheCurrentVersionWaitsForTheDeadlineAndIsNotSeen) {
  NewClient c = CreateClient("box");
  std::string token = AgentToken(c);
  Exec("UPDATE clients SET last_seen_at='', last_ip=''");
  // Version 5 is ahead of the stored 1 and still waits: only a stored version above the one sent
  // brings a document. The answer names the server's version 1, not the 5 that was sent.
  for (std::int64_t version : {std::int64_t{1}, std::int64_t{5}}) {
    HttpReply reply = AsAgent(token, "GET", "/api/client/v1/config?version=" + std::to_string(version));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"unchanged\":true,\"version\":1}\n") << version;
  }
  // The column is still as it was emptied above, so a wait that ends unchanged writes nothing to
  // the client's row.
  EXPECT_EQ(st().GetClientByID(c.id).value().LastSeenAt, "");
}

// A deadline no test reaches: the answers must come from the changes.
class AgentLongWaitTest : public AgentApiTest {
 protected:
  // Set in the constructor because GoogleTest runs SetUp after it, so the value already stands
  // when the fixture is set up.
  AgentLongWaitTest() { timings.configDeadline = 60s; }
};

TEST_F(AgentLongWaitTest, AWaitingAgentIsWokenByEveryChangeOfItsClient) {
  NewClient c = CreateClient("box");
  NewClient gone = CreateClient("gone");
  std::string token = AgentToken(c);
  std::string goneToken = AgentToken(gone);

  // A raised version: the new document.
  std::future<HttpReply> poll = PollAsync(token, VersionOf(c));
  // There is no need to await the poll first. Its version was read before this call, so if the
  // request arrives only after the raise, say with 1 when the store has 2, it gets the new
  // document at once.
  HttpReply bumped = AsAdmin("POST", "/api/admin/clients/" + std::to_string(c.id) + "/reconnect");
  ASSERT_EQ(bumped.status, 200);
  HttpReply document = poll.get();
  ASSERT_EQ(document.status, 200) << document.body;
  EXPECT_EQ(ParseJson(document).at("version").as_int64(), ParseJson(bumped).at("config_version").as_int64());

  // Disabled: 403.
  poll = PollAsync(token, VersionOf(c));
  ASSERT_EQ(AsAdmin("PUT", "/api/admin/clients/" + std::to_string(c.id), R"({"name":"box","enabled":false})")
                .status,
            200);
  HttpReply disabled = poll.get();
  EXPECT_EQ(disabled.status, 403);
  EXPECT_EQ(ErrorOf(disabled), "客户端已被禁用");

  // Deleted under a waiting agent: 404, and the token is over.
  poll = PollAsync(goneToken, VersionOf(gone));
  // Here the order does matter. Deleting the client ends its token, so a poll that arrived
  // afterwards would be refused with 401 and never reach the 404 expected below.
  AwaitWaitingAgents(1);
  ASSERT_EQ(AsAdmin("DELETE", "/api/admin/clients/" + std::to_string(gone.id)).status, 200);
  HttpReply deleted = poll.get();
  EXPECT_EQ(deleted.status, 404);
  EXPECT_EQ(ErrorOf(deleted), "客户端不存在");
  HttpReply report = AsAgent(goneToken, "POST", "/api/client/v1/report", "{}");
  EXPECT_EQ(report.status, 401);
  EXPECT_EQ(ErrorOf(report), kNoToken);
}

TEST_F(AgentApiTest, ReportsAreAcknowledgedAndOnlyMarkTheClientSeen) {
  NewClient c = CreateClient("box");
  // The report below names this proxy, so its status is not ignored merely for want of a matching
  // proxy.
  ASSERT_EQ(AsAdmin("POST", "/api/admin/proxies",
                    json::serialize(json::object{{"client_id", c.id},
                                                 {"name", "ssh"},
                                                 {"type", "tcp"},
                                                 {"local_port", 22},
                                                 {"remote_port", 6000},
                                                 {"enabled", true}}))
                .status,
            200);
  std::string token = AgentToken(c);
  Exec("UPDATE clients SET last_seen_at='', last_ip=''");

  HttpReply ok = AsAgent(token, "POST", "/api/client/v1/report",
                         R"({"frpc_running":true,"proxies":[{"name":"ssh","status":"running","error":""}]})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body, "{\"ok\":true}\n");
  store::Client stored = st().GetClientByID(c.id).value();
  EXPECT_FALSE(stored.LastSeenAt.empty());
  EXPECT_EQ(stored.LastIP, "127.0.0.1");
  // The agent reported the proxy as running, but the admin list still says unknown: a report's
  // proxy states are accepted and not shown there.
  EXPECT_EQ(ParseJson(AsAdmin("GET", "/api/admin/proxies")).at(0).at("run_status").as_string(), "unknown");

  // A member of the wrong type, an unknown member inside a proxy and an empty body are each
  // refused as badly formed.
  for (const char* body : {R"({"frpc_running":"yes"})", R"({"proxies":[{"name":"a","pid":1}]})", ""}) {
    HttpReply reply = AsAgent(token, "POST", "/api/client/v1/report", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(ErrorOf(reply), "请求格式错误") << body;
  }
}

TEST_F(AgentApiTest, ReportsOfADisabledOrVanishedClientAreRefusedAndRecordNothing) {
  // Each client is changed behind the server before it first asks about it.
  struct Case {
    const char* what;
    const char* sql;  // {id} is the client's row
    int status;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"disabled", "UPDATE clients SET last_seen_at='', last_ip='', enabled=0 WHERE id={id}", 403,
       "客户端已被禁用"},
      // Gone without the admin API, so the token is still held.
      {"vanished", "DELETE FROM clients WHERE id={id}", 404, "客户端不存在"},
  };
  for (const Case& c : cases) {
    NewClient box = CreateClient(std::string("box-") + c.what);
    // The token has to be fetched before the row is changed, because a disabled or missing client
    // can no longer authenticate.
    std::string token = AgentToken(box);
    std::string sql = c.sql;
    // The 4 is the length of the placeholder, and only its first occurrence is replaced. A
    // statement without one would throw, since find then returns npos.
    sql.replace(sql.find("{id}"), 4, std::to_string(box.id));
    Exec(sql);
    // The unreadable body gets the same 403 or 404 as the valid one, so the client's state is
    // checked before the body is decoded.
    for (const char* body : {"{}", "not json"}) {
      HttpReply reply = AsAgent(token, "POST", "/api/client/v1/report", body);
      EXPECT_EQ(reply.status, c.status) << c.what << " " << body;
      EXPECT_EQ(ErrorOf(reply), c.error) << c.what << " " << body;
    }
    // Only the disabled client still has a row to look at; for the vanished one the lookup finds
    // nothing and the check is skipped.
    if (auto stored = st().GetClientByID(box.id)) {
      EXPECT_EQ(stored->LastSeenAt, "") << c.what;
    }
  }
}

TEST_F(AgentApiTest, DeletingAClientEndsItsTokens) {
  NewClient gone = CreateClient("gone");
  NewClient kept = CreateClient("kept");
  std::string goneToken = AgentToken(gone);
  std::string secondGoneToken = AgentToken(gone);
  std::string keptToken = AgentToken(kept);
  ASSERT_EQ(AsAdmin("DELETE", "/api/admin/clients/" + std::to_string(gone.id)).status, 200);

  for (const std::string& token : {goneToken, secondGoneToken}) {
    for (const auto& [method, path] :
         {std::pair{"GET", "/api/client/v1/config"}, std::pair{"POST", "/api/client/v1/report"}}) {
      HttpReply reply = AsAgent(token, method, path, "{}");
      // The answer is 401 and not 404: with the token gone, the request is refused before any
      // client is looked up.
      EXPECT_EQ(reply.status, 401) << path;
      EXPECT_EQ(ErrorOf(reply), kNoToken) << path;
    }
  }
  EXPECT_EQ(api().Tokens().Count(), 1u) << "only the kept client's token is held";
  EXPECT_EQ(AsAgent(keptToken, "POST", "/api/client/v1/report", "{}").status, 200);
}

// A failed authentication writes a row: without a limit, anyone could fill
// the disk. Ten failures of one client from one address refuse that client
// there; one stale agent behind a shared address holds up no other client.
TEST_F(AgentApiTest, TenFailuresRefuseThatClientAtTheAddressWithoutWritingRows) {
  NewClient c = CreateClient("box");
  NewClient neighbour = CreateClient("neighbour");
  // Connections in this test come from loopback, and the header supplies the address that failures
  // are counted under, so one machine can play several agents.
  const Headers from = {{"X-Forwarded-For", "198.51.100.1"}};
  auto auth = [&](const NewClient& client, const std::string& key, const Headers& headers) {
    return Call("POST", "/api/client/v1/auth",
                json::serialize(json::object{{"client_id", client.clientID}, {"client_key", key}}), headers);
  };
  auto rows = [&] { return st().ListLogs(0, "auth_fail", "", 10, 0)->total; };

  // Undecodable bodies do not count.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Call("POST", "/api/client/v1/auth", "{", from).status, 400);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(auth(c, "sk_wrong", from).status, 401) << i;
  ASSERT_EQ(rows(), 10);

  // Once the limit is reached, the right key is refused like a wrong one, so an answer gives no
  // hint about the key.
  for (const auto& [what, key] :
       {std::pair{"the right key", c.secret}, std::pair{"a wrong key", std::string("k")}}) {
    HttpReply reply = auth(c, key, from);
    EXPECT_EQ(reply.status, 429) << what;
    EXPECT_EQ(ErrorOf(reply), kAuthThrottled) << what;
  }
  EXPECT_EQ(rows(), 10);
  EXPECT_EQ(auth(c, c.secret, {{"X-Forwarded-For", "198.51.100.2"}}).status, 200) << "another address";
  EXPECT_EQ(auth(neighbour, neighbour.secret, from).status, 200) << "another client behind the same address";
  EXPECT_EQ(Call("POST", "/api/client/v1/auth", "{", from).status, 400) << "the body is read first";

  // The clock stood still during the failures, so all ten share one instant. Exactly five minutes
  // later they still count; one millisecond more and they have lapsed.
  clock.Advance(5min);
  EXPECT_EQ(auth(c, c.secret, from).status, 429) << "at the window's end";
  clock.Advance(1ms);
  EXPECT_EQ(auth(c, c.secret, from).status, 200);
}

// Nine wrong and one right, over and over, is throttled all the same: a
// success takes back its own attempt, never the failures before it.
TEST_F(AgentApiTest, ASuccessDoesNotClearTheFailuresBeforeIt) {
  NewClient c = CreateClient("box");
  auto auth = [&](const std::string& key) {
    return Call("POST", "/api/client/v1/auth",
                json::serialize(json::object{{"client_id", c.clientID}, {"client_key", key}}))
        .status;
  };
  // Nine failures leave room for one more. If the success counted as an attempt, the next wrong
  // key would answer 429 at once; if it cleared the count, the one after that would still answer
  // 401.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(auth("sk_wrong"), 401);
  ASSERT_EQ(auth(c.secret), 200);
  EXPECT_EQ(auth("sk_wrong"), 401) << "the tenth failure";
  EXPECT_EQ(auth("sk_wrong"), 429);
  EXPECT_EQ(auth(c.secret), 429);
}

// client_ids that name no client are counted by address, whatever the id:
// thirty failures refuse such ids there, and known clients still pass.
TEST_F(AgentApiTest, ThirtyFailuresForUnknownClientIDsRefuseThemAtTheAddress) {
  NewClient c = CreateClient("box");
  auto auth = [&](const std::string& id, const std::string& key) {
    return Call("POST", "/api/client/v1/auth",
                json::serialize(json::object{{"client_id", id}, {"client_key", key}}))
        .status;
  };
  // Each id is used once, so a count kept per id would never rise above one. The thirty-first,
  // with yet another id, is refused because they share the address.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(auth("cli_unknown" + std::to_string(i), "k"), 401) << i;
  EXPECT_EQ(auth("cli_unknown_next", "k"), 429);
  EXPECT_EQ(auth(c.clientID, c.secret), 200) << "a known client at that address";
}

TEST_F(AgentApiTest, RowsAndRecordsKeepAtMost256BytesOfWhatTheAgentSent) {
  NewClient c = CreateClient("box");
  const std::string forwarded(300, 'f');
  // The ellipsis takes three bytes in UTF-8, so 253 bytes and the mark make exactly 256.
  const std::string cutForwarded = std::string(253, 'f') + "…";
  HttpReply refused =
      Call("POST", "/api/client/v1/auth",
           json::serialize(json::object{{"client_id", std::string(3000, 'i')}, {"client_key", "k"}}),
           {{"X-Forwarded-For", forwarded}});
  ASSERT_EQ(refused.status, 401);
  auto logs = st().ListLogs(0, "auth_fail", "", 10, 0);
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->total, 1);
  // The limit applies to the id alone: the fixed text before it comes on top of the 256 bytes.
  EXPECT_EQ(logs->logs[0].Message, "客户端密钥错误或客户端已禁用: " + std::string(253, 'i') + "…");
  EXPECT_EQ(logs->logs[0].IP, cutForwarded);

  HttpReply accepted = Call(
      "POST", "/api/client/v1/auth",
      json::serialize(json::object{
          {"client_id", c.clientID}, {"client_key", c.secret}, {"agent_version", std::string(1000, 'v')}}),
      {{"X-Forwarded-For", forwarded}});
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  store::Client stored = st().GetClientByID(c.id).value();
  EXPECT_EQ(stored.ClientVersion, std::string(253, 'v') + "…");
  EXPECT_EQ(stored.LastIP, cutForwarded);
}

// An unknown or disabled client is checked against the stand-in hash of the
// same cost: its refusal takes as long as a wrong key's.
TEST_F(AgentApiTest, EveryRefusedAuthenticationCostsOneCheckOfTheSameCost) {
  const std::string standIn(service::kStandInPasswordHash);
  NewClient c = CreateClient("box");
  NewClient off = CreateClient("off");
  Exec("UPDATE clients SET enabled=0 WHERE id=" + std::to_string(off.id));
  struct Case {
    const char* what;
    std::string clientID;
    std::string key;
    std::string checkedAgainst;
  };
  const std::vector<Case> cases = {
      {"unknown client", "cli_unknown", "sk_x", standIn},
      {"unknown client with the stand-in's password", "cli_unknown", "tollgard-stand-in", standIn},
      {"disabled client with its key", off.clientID, off.secret, standIn},
      {"wrong key", c.clientID, "sk_x", st().GetClientByID(c.id).value().SecretHash},
  };
  for (const Case& k : cases) {
    // Empties the record, so that what is read after the request belongs to this case alone.
    passwordChecks.Take();
    HttpReply reply = Auth(json::serialize(json::object{{"client_id", k.clientID}, {"client_key", k.key}}));
    EXPECT_EQ(reply.status, 401) << k.what;
    // Comparing with a list of one catches both a skipped check, which would answer faster, and a
    // second one, which would answer slower.
    EXPECT_EQ(passwordChecks.Take(), std::vector<std::string>{k.checkedAgainst}) << k.what;
  }
}

// The long-poll at shutdown, with a deadline far longer than the test may
// take: the wait must end when the server says it stops.
class AgentShutdownTest : public AgentApiTest {
 protected:
  AgentShutdownTest() { timings.configDeadline = std::chrono::hours(1); }
};

TEST_F(AgentShutdownTest, AWaitingPollEndsAsSoonAsTheServerStops) {
  NewClient c = CreateClient("box");
  std::string token = AgentToken(c);
  // The request is built by hand and given straight to the handler, so that the test itself holds
  // the shutdown signal and can raise it.
  Request req;
  req.method = "GET";
  req.path = "/api/client/v1/config";
  // Version 1 is what a fresh client has, so the handler has nothing newer to send and must wait.
  req.raw_query = "version=1";
  req.headers.Set("Authorization", "Bearer " + token);
  req.remote_addr = "127.0.0.1:40000";
  req.shutdown = std::make_shared<http::ShutdownSignal>();

  asio::io_context io;
  std::optional<Response> answer;
  // An exception from the handler would be dropped by asio::detached; it would show as an answer
  // that is still empty at the check further down.
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { answer = co_await api().Agent().Config(req); }, asio::detached);
  io.poll();  // runs the request until it waits for a newer version
  // The message is built only when the assertion fails, and then the optional holds a value, so
  // reading it is valid.
  ASSERT_FALSE(answer) << answer->body;

  req.shutdown->Raise();
  io.run_for(std::chrono::seconds(30));  // a bound for a broken wait, not a measure
  ASSERT_TRUE(answer);
  // Shutdown gives the same answer as a deadline that passes, so the agent sees an ordinary
  // unchanged reply and no error.
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, "{\"unchanged\":true,\"version\":1}\n");
}

}  // namespace
}  // namespace tollgard::api::testing
