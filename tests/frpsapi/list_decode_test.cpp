// The client and proxy lists are read straight into records, without a JSON
// document in between; these are the answers where that could go wrong.
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "frpsapi/decode.h"

namespace tollgard::frpsapi {
namespace {

TEST(ListDecode, ProxyListsReadAsAWholeDocumentWould) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> names;  // when read
    std::string error;               // otherwise
  };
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
    if (!c.error.empty()) {
      ASSERT_FALSE(proxies) << c.what;
      EXPECT_EQ(proxies.error().message(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(proxies) << c.what << ": " << proxies.error().message();
    std::vector<std::string> names;
    for (const ProxyInfo& p : *proxies) names.push_back(p.Name);
    EXPECT_EQ(names, c.names) << c.what;
  }
}

TEST(ListDecode, SyntaxErrorsComeBeforeMismatches) {
  // The error a whole document gives: its parse fails before any member is read.
  auto wholeDocumentError = [](std::string_view body) {
    boost::system::error_code ec;
    (void)boost::json::parse(body, ec);
    return ec.message();
  };
  for (const std::string body : {R"({"proxies":[{"curConns":"x"}],)", R"({"proxies":[{"curConns":"x"}]} {})",
                                 R"({"proxies":[{"curConns":"x"}],"a":tru})"}) {
    auto proxies = decodeProxies(body);
    ASSERT_FALSE(proxies) << body;
    EXPECT_EQ(proxies.error().message(), wholeDocumentError(body)) << body;
  }
  auto extra = decodeClients("[] []");
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message(), wholeDocumentError("[] []"));
}

TEST(ListDecode, ClientRecordsTakeEveryMember) {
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
  auto notList = decodeClients(R"({"clients":[]})");
  ASSERT_FALSE(notList);
  EXPECT_EQ(notList.error().message(), "cannot unmarshal object into []ClientInfo of type array");
}

}  // namespace
}  // namespace tollgard::frpsapi
