// frpc's /api/status answers as the agent reports them, read from the
// answers real frpc 0.70 gave.
#include <gtest/gtest.h>

#include "agent/frpc_admin.h"

namespace tollgard::agent {
namespace {

// Flattens the list into one string, so a single comparison covers the number of entries, their
// order and three fields of each. A running proxy without an error gives "web|running|;", with
// nothing after the second bar.
std::string Entries(const std::vector<shared::ProxyStatus>& list) {
  std::string out;
  for (const auto& p : list) out += p.Name + "|" + p.Status + "|" + p.Error + ";";
  return out;
}

// Entries of different types end up in one list, here tcp before udp. A type whose value is null
// adds nothing and is not an error.
TEST(FrpcStatus, ReadsEveryProxyOfEveryType) {
  struct Case {
    const char* what;
    const char* json;
    const char* want;
  } cases[] = {
      {"both running",
       R"({"tcp":[{"name":"web","type":"tcp","status":"running","err":"","local_addr":"127.0.0.1:27880",)"
       R"("plugin":"","remote_addr":"127.0.0.1:27402"}],"udp":[{"name":"dns","type":"udp","status":"running",)"
       R"("err":"","local_addr":"127.0.0.1:27853","plugin":"","remote_addr":"127.0.0.1:27403"}]})",
       "web|running|;dns|running|;"},
      {"refused by the plugin",
       R"({"tcp":[{"name":"web","type":"tcp","status":"running","err":"","local_addr":"127.0.0.1:27880",)"
       R"("plugin":"","remote_addr":"127.0.0.1:27402"}],"udp":[{"name":"dns","type":"udp","status":"start error",)"
       R"("err":"远端端口不在允许范围","local_addr":"127.0.0.1:27853","plugin":"","remote_addr":""}]})",
       "web|running|;dns|start error|远端端口不在允许范围;"},
      {"no proxies", "{}", ""},
      {"a type without list", R"({"http":null})", ""},
  };
  for (const Case& c : cases) {
    auto read = ReadFrpcStatus(c.json);
    ASSERT_TRUE(read) << c.what << ": " << read.error().message();
    EXPECT_EQ(Entries(*read), c.want) << c.what;
  }
}

// The rows go wrong one level deeper each time: no JSON, no object at the top, no array under a
// type, no object in the array, and a name that is no string.
TEST(FrpcStatus, RefusesWhatIsNoStatus) {
  for (const char* json : {"", "[]", R"({"tcp":{}})", R"({"tcp":[1]})", R"({"tcp":[{"name":5}]})"}) {
    EXPECT_FALSE(ReadFrpcStatus(json)) << json;
  }
}

}  // namespace
}  // namespace tollgard::agent
