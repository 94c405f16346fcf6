// The client and proxy lists are read straight into records, without a JSON
// document in between; these are the answers where that could go wrong.
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "frpsapi/decode.h"

namespace tollgard::frpsapi {
namespace {

// A row passes when decodeProxies returns the listed Name values in order, or fails with exactly
// the given text. That text names the JSON kind found, the record and member it was meant for, and
// the expected type, so {"proxies":[{"user":1}]} has to blame a number at ProxyInfo.user.
TEST(ListDecode, ProxyListsReadAsAWholeDocumentWould) {
  struct Case {
    const char* what;
    std::string body;
    // A missing or null name shows up as an empty string. The null element in
    // [null,{"name":"b.db"}] therefore still takes a place, and the row expects {"", "b.db"}.
    std::vector<std::string> names;  // when read
    // An empty text marks a row that must decode, which keeps a successful empty list apart from a
    // failure: both leave names empty.
    std::string error;               // otherwise
  };
  // Several rows sit right on a boundary. 9223372036854775808 is 2^63, one more than int64 can
  // hold, so it must be refused and not wrap. The skipped member x holds a proxies list of its
  // own, whose "no" would appear if names were matched at any depth. A repeated list replaces the
  // earlier one, giving {"b"} and not {"a", "b"}.
  const Case cases[] = {
      {"members in any order, unknown ones of any depth skipped",
       R"({"x":{"proxies":[{"name":"no"}]},"proxies":[{"conf":{"a":[1,{"b":null}]},"name":"a.web",)"
       R"("todayTrafficIn":7}],"y":[[]]})",
       {"a.web"},
       ""},
      {"a null list and a null answer", R"({"proxies":null})", {}, ""},
      {"null", "null", {}, ""},
      {"a null element is a zero record", R"({"proxies":[null,{"name":"b.db"}]})", {"", "b.db"}, ""},
      {"a list given twice: the last one",
       R"({"proxies":[{"name":"a"}],"proxies":[{"name":"b"}]})",
       {"b"},
       ""},
      {"white space around the answer", " \n{\"proxies\":[]}\t", {}, ""},
      {"a string where a number goes",
       R"({"proxies":[{"name":"a","curConns":"3"}]})",
       {},
       "cannot unmarshal string into ProxyInfo.curConns of type int64"},
      {"a fraction",
       R"({"proxies":[{"todayTrafficOut":1.5}]})",
       {},
       "cannot unmarshal number into ProxyInfo.todayTrafficOut of type int64"},
      {"a number past int64",
       R"({"proxies":[{"todayTrafficIn":9223372036854775808}]})",
       {},
       "cannot unmarshal number into ProxyInfo.todayTrafficIn of type int64"},
      {"an object where a string goes",
       R"({"proxies":[{"status":{"a":"b"}}]})",
       {},
       "cannot unmarshal object into ProxyInfo.status of type string"},
      {"the first mismatch in the answer",
       R"({"proxies":[{"user":1},{"name":false}]})",
       {},
       "cannot unmarshal number into ProxyInfo.user of type string"},
      {"an element that is not an object",
       R"({"proxies":["a"]})",
       {},
       "cannot unmarshal string into ProxyInfo of type object"},
      {"a list that is not an array",
       R"({"proxies":{}})",
       {},
       "cannot unmarshal object into proxy list.proxies of type array"},
      {"an answer that is not an object", "[]", {}, "cannot unmarshal array into proxy list of type object"},
  };
  for (const Case& c : cases) {
    auto proxies = decodeProxies(c.body);
    // The ASSERT macros return from the test, so an unexpected success stops here before error()
    // is asked for. The EXPECT below only records a failure and lets the remaining rows run.
    if (!c.error.empty()) {
      ASSERT_FALSE(proxies) << c.what;
      EXPECT_EQ(proxies.error().message(), c.error) << c.what;
      continue;
    }
    // The streamed operands are evaluated only when the assertion fails, so error() is not called
    // on a successful result.
    ASSERT_TRUE(proxies) << c.what << ": " << proxies.error().message();
    std::vector<std::string> names;
    for (const ProxyInfo& p : *proxies) names.push_back(p.Name);
    // Comparing whole vectors checks the number of records and their order as well as the names.
    EXPECT_EQ(names, c.names) << c.what;
  }
}

TEST(ListDecode, BandwidthLimitsComeFromConfTransport) {
  // The defaulted comparison is what lets EXPECT_EQ compare two vectors of these pairs.
  struct Limit {
    std::string limit;
    std::string mode;
    bool operator==(const Limit&) const = default;
  };
  struct Case {
    const char* what;
    std::string body;
    // {{}} means one proxy with both texts empty, while {} means no proxies at all and appears
    // only in the rows that expect an error.
    std::vector<Limit> limits;  // when read
    std::string error;          // otherwise
  };
  // Only conf, then transport, then bandwidthLimit counts: the row with 1KB to 5KB in other places
  // must give 6KB. Limit and mode are read independently, so a null limit beside "server" gives
  // {"", "server"}. A null conf gives empty texts even right after a proxy with 1MB, so nothing
  // may carry over from the record before.
  const Case cases[] = {
      {"frps 0.70 after a plugin set 100KB in server mode",
       R"({"proxies":[{"name":"c1.sink","conf":{"name":"c1.sink","type":"tcp","transport":{"bandwidthLimit":)"
       R"("100KB","bandwidthLimitMode":"server"},"loadBalancer":{"group":""},"healthCheck":{"type":"",)"
       R"("intervalSeconds":0},"localIP":"127.0.0.1","plugin":null,"remotePort":45001},"user":"c1",)"
       R"("clientID":"d4099b6a5c72d4c0","todayTrafficIn":0,"todayTrafficOut":0,"curConns":0,)"
       R"("lastStartTime":"12-18 04:11:53","lastCloseTime":"","status":"online"}]})",
       {{"100KB", "server"}},
       ""},
      {"frps 0.70 with no limit: the default mode",
       R"({"proxies":[{"name":"c1.site","conf":{"name":"c1.site","type":"http","transport":{"useEncryption":)"
       R"(true,"useCompression":true,"bandwidthLimit":"","bandwidthLimitMode":"client"},"loadBalancer":)"
       R"({"group":""},"customDomains":["www.example.org"],"locations":["/","/api"]},"status":"online"}]})",
       {{"", "client"}},
       ""},
      {"an offline proxy: conf null",
       R"({"proxies":[{"name":"c1.web","conf":null,"status":"offline"}]})",
       {{}},
       ""},
      {"no conf, no transport, a null transport, a null limit",
       R"({"proxies":[{},{"conf":{}},{"conf":{"transport":null}},)"
       R"({"conf":{"transport":{"bandwidthLimit":null,"bandwidthLimitMode":"server"}}}]})",
       {{}, {}, {}, {"", "server"}},
       ""},
      {"one proxy's limit stays with it",
       R"({"proxies":[{"conf":{"transport":{"bandwidthLimit":"1MB"}},"name":"a"},{"conf":null,"name":"b"}]})",
       {{"1MB", ""}, {}},
       ""},
      {"the same names elsewhere are not the limit",
       R"({"proxies":[{"bandwidthLimit":"1KB","transport":{"bandwidthLimit":"2KB"},"conf":{"bandwidthLimit":)"
       R"("3KB","plugin":{"transport":{"bandwidthLimit":"4KB"}},"transport":{"x":{"bandwidthLimit":"5KB"},)"
       R"("bandwidthLimit":"6KB"}},"status":"online"}]})",
       {{"6KB", ""}},
       ""},
      {"a conf that is not an object",
       R"({"proxies":[{"conf":"x"}]})",
       {},
       "cannot unmarshal string into ProxyInfo.conf of type object"},
      {"a transport that is not an object",
       R"({"proxies":[{"conf":{"transport":[]}}]})",
       {},
       "cannot unmarshal array into ProxyInfo.conf.transport of type object"},
      {"a limit that is not a string",
       R"({"proxies":[{"conf":{"transport":{"bandwidthLimit":100}}}]})",
       {},
       "cannot unmarshal number into ProxyInfo.conf.transport.bandwidthLimit of type string"},
  };
  for (const Case& c : cases) {
    auto proxies = decodeProxies(c.body);
    if (!c.error.empty()) {
      ASSERT_FALSE(proxies) << c.what;
      EXPECT_EQ(proxies.error().message(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(proxies) << c.what << ": " << proxies.error().message();
    std::vector<Limit> limits;
    // Each proxy adds one pair, even without a conf, so a dropped record changes the length and
    // fails the comparison.
    for (const ProxyInfo& p : *proxies) limits.push_back({p.BandwidthLimit, p.BandwidthLimitMode});
    EXPECT_EQ(limits, c.limits) << c.what;
  }
}

// Here conf comes first, so name, status and curConns are met only after two nested objects have
// closed. They must land in the proxy again, and the "inner" name inside conf must not end up as
// its Name.
TEST(ListDecode, MembersAfterANestedObjectBelongToTheRecord) {
  auto proxies = decodeProxies(
      R"({"proxies":[{"conf":{"transport":{"bandwidthLimit":"1MB"},"name":"inner"},"name":"c1.web",)"
      R"("status":"online","curConns":2}]})");
  ASSERT_TRUE(proxies) << proxies.error().message();
  // This has to be an ASSERT, because front() on an empty vector is undefined.
  ASSERT_EQ(proxies->size(), 1u);
  const ProxyInfo& p = proxies->front();
  EXPECT_EQ(std::tie(p.Name, p.Status, p.BandwidthLimit), std::tie("c1.web", "online", "1MB"));
  // Compared separately because std::tie takes lvalues: string literals qualify, the number 2 does
  // not.
  EXPECT_EQ(p.CurConns, 2);
}

TEST(ListDecode, SyntaxErrorsComeBeforeMismatches) {
  // The error a whole document gives: its parse fails before any member is read.
  auto wholeDocumentError = [](std::string_view body) {
    // Passing an error code makes the parse report a failure through it and not throw. Only the
    // code matters here, so the parsed value is dropped.
    boost::system::error_code ec;
    (void)boost::json::parse(body, ec);
    return ec.message();
  };
  // Every body has a string in curConns before its syntax error, so a reader that stopped at the
  // first mismatch would give the wrong message. The syntax errors are an object cut off after a
  // comma, a second value after the document, and the broken literal tru.
  for (const std::string body : {R"({"proxies":[{"curConns":"x"}],)", R"({"proxies":[{"curConns":"x"}]} {})",
                                 R"({"proxies":[{"curConns":"x"}],"a":tru})"}) {
    auto proxies = decodeProxies(body);
    ASSERT_FALSE(proxies) << body;
    EXPECT_EQ(proxies.error().message(), wholeDocumentError(body)) << body;
  }
  // The first [] is a complete, valid client list, so only the check for trailing text can refuse
  // this body.
  auto extra = decodeClients("[] []");
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message(), wholeDocumentError("[] []"));
}

TEST(ListDecode, ClientRecordsTakeEveryMember) {
  // The values in the first record all differ, so two swapped members would show. The second
  // record has nulls, which must neither fail the read nor set anything: online stays false.
  auto clients = decodeClients(
      R"([{"key":"k","user":"c1","clientID":"id","runID":"r","version":"0.70.0","hostname":"h",)"
      R"("clientIP":"10.0.0.2","firstConnectedAt":1,"lastConnectedAt":2,"online":true,"metas":{"a":"b"}},)"
      R"({"user":"c2","online":null,"clientIP":null}])");
  ASSERT_TRUE(clients) << clients.error().message();
  ASSERT_EQ(clients->size(), 2u);
  const ClientInfo& c = clients->front();
  EXPECT_EQ(std::tie(c.Key, c.User, c.ClientID, c.RunID, c.Version, c.Hostname, c.ClientIP),
            std::tie("k", "c1", "id", "r", "0.70.0", "h", "10.0.0.2"));
  EXPECT_EQ(c.FirstConnectedAt, 1);
  EXPECT_EQ(c.LastConnectedAt, 2);
  EXPECT_TRUE(c.Online);
  EXPECT_EQ(clients->back().User, "c2");
  EXPECT_FALSE(clients->back().Online);

  auto wrong = decodeClients(R"([{"online":"yes"}])");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "cannot unmarshal string into ClientInfo.online of type bool");
  // Clients come as a bare array, unlike proxies, which sit inside an object. A wrapped list is
  // therefore refused at the top level, and the error names the list type and not a record.
  auto notList = decodeClients(R"({"clients":[]})");
  ASSERT_FALSE(notList);
  EXPECT_EQ(notList.error().message(), "cannot unmarshal object into []ClientInfo of type array");
}

}  // namespace
}  // namespace tollgard::frpsapi
