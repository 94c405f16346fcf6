// The names of clients and rules: which characters, how many, and the words
// of each refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/domain_fixture.h"
#include "service/rules.h"

namespace tollgard::service {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kRuleChars = "代理名称只能包含中文、英文字母、数字、下划线、横线";

TEST(ProxyName, AllowedCharactersAndLength) {
  struct Case {
    std::string name;
    std::string result;  // the trimmed name, or the refusal
  };
  const std::vector<Case> cases = {
      {"路由器管理", "路由器管理"},
      {" web_01-a ", "web_01-a"},
      {repeat("路", 40), repeat("路", 40)},  // characters, not bytes (120 bytes)
      {repeat("路", 41), "代理名称不能超过 40 个字符"},
      {std::string(200, 'a'), "代理名称不能超过 40 个字符"},
      {"", "代理名称不能为空"},
      {" \u3000 ", "代理名称不能为空"},
      // The dot separates client_id and name at frps; blanks, quotes, slashes
      // and other scripts stay out.
      {"a.b", kRuleChars},
      {"路由器 管理", kRuleChars},
      {"a\"b", kRuleChars},
      {"a/b", kRuleChars},
      {"a\\b", kRuleChars},
      {"a%2F", kRuleChars},
      {"é", kRuleChars},
      {"ｱ", kRuleChars},
      {"a\nb", kRuleChars},
      {"bad\xff", kRuleChars},
  };
  for (const Case& c : cases) {
    auto checked = checkProxyName(c.name);
    EXPECT_EQ(checked ? *checked : checked.error().message(), c.result) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error().field(), "name");
    }
  }
}

using NamesTest = DomainTest;

TEST_F(NamesTest, AHanRuleNameReachesFrpsUnderItsClient) {
  store::Client c = AddClient("cli_00000000000a");
  auto rule = svc().CreateProxy(c.ID, Tcp(" 路由器管理 ", 6000));
  ASSERT_TRUE(rule) << rule.error().message();
  EXPECT_EQ(rule->Name, "路由器管理");
  EXPECT_EQ(rule->FrpName, "cli_00000000000a.路由器管理");
  auto again = svc().CreateProxy(c.ID, Tcp("路由器管理", 6001));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "代理名称 路由器管理 已存在");
}

TEST_F(NamesTest, ClientNamesMayRepeat) {
  // Names are for display; the client_id tells clients apart.
  ASSERT_TRUE(svc().CreateClient("办公室 NAS", ""));
  ASSERT_TRUE(svc().CreateClient("办公室 NAS", ""));
  EXPECT_EQ(st().ListClients()->size(), 2u);
}

}  // namespace
}  // namespace tollgard::service
