// The paged forms of the clients, proxies and traffic lists: asked for with
// `page`, answered with one page of items and the count of all that match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/page_rows.h"

namespace tollgard::api::testing {
namespace {

// Writes rows straight into the store, then reads them back through the admin API as one page and
// a total. Page() reduces an answer to one member of each item, so a case can compare plain lists
// of names. The lists come newest first, so the order in which a test adds its rows decides what
// each page holds.
class PagedListsTest : public PageRowsTest {
 protected:
  // The answer's items' `key` values, and its total.
  std::pair<std::vector<std::string>, std::int64_t> Page(const std::string& target, const char* key) {
    HttpReply reply = AsAdmin("GET", target);
    EXPECT_EQ(reply.status, 200) << target << " " << reply.body;
    json::value v = ParseJson(reply);
    std::vector<std::string> values;
    // The member asked for has to be a string in every item; as_string throws for other kinds.
    for (const auto& item : v.at("items").as_array()) values.emplace_back(item.at(key).as_string());
    return {values, v.at("total").as_int64()};
  }
};

TEST_F(PagedListsTest, ClientsComeAPageAtATimeNewestFirstAndMatchTheSearchText) {
  for (int i = 1; i <= 7; ++i) AddClient("cli_" + std::to_string(i), "host-" + std::to_string(i));
  // Added last, so it leads every unfiltered list. Its name holds % and _, which SQL's LIKE would
  // read as wildcards.
  AddClient("cli_pct", "50%_off", "Office NAS");

  struct Case {
    std::string query;
    std::vector<std::string> names;
    std::int64_t total;
  };
  // Eight clients at three a page leave host-2 and host-1 for page 3. A page past the end is empty
  // but keeps the total, and a page size of 0 falls back to one that holds at least these eight.
  // In a query, %25 is a percent sign and %20 a space.
  const std::vector<Case> cases = {
      {"page=1&page_size=3", {"50%_off", "host-7", "host-6"}, 8},
      {"page=3&page_size=3", {"host-2", "host-1"}, 8},
      {"page=9&page_size=3", {}, 8},
      {"page=0&page_size=2", {"50%_off", "host-7"}, 8},  // a page below 1 is the first
      {"page=1&page_size=0",
       {"50%_off", "host-7", "host-6", "host-5", "host-4", "host-3", "host-2", "host-1"},
       8},
      {"page=1&q=host-3", {"host-3"}, 1},
      {"page=1&q=cli_5", {"host-5"}, 1},    // client_id
      {"page=1&q=office", {"50%_off"}, 1},  // remark, any case
      {"page=1&q=%25", {"50%_off"}, 1},     // % and _ match themselves, not any text
      {"page=1&q=%25_", {"50%_off"}, 1},
      {"page=1&q=%20%20&page_size=1", {"50%_off"}, 8},  // a blank text filters nothing
      {"page=abc&page_size=1", {"50%_off"}, 8},
  };
  for (const Case& k : cases) {
    auto [names, total] = Page("/api/admin/clients?" + k.query, "name");
    EXPECT_EQ(names, k.names) << k.query;
    EXPECT_EQ(total, k.total) << k.query;
  }
  // Without a page: the whole list as an array, as before.
  EXPECT_TRUE(ParseJson(AsAdmin("GET", "/api/admin/clients?q=host-3")).is_array());
}

TEST_F(PagedListsTest, ProxiesArePagedWithinTheirClientAndCarryTheirClientsNames) {
  std::int64_t a = AddClient("cli_a", "alpha");
  std::int64_t b = AddClient("cli_b", "beta");
  for (int i = 1; i <= 4; ++i) AddRule(a, "cli_a.r" + std::to_string(i), "r" + std::to_string(i));
  AddRule(b, "cli_b.web", "web");

  // Newest first, r4, r3 and r2 fill the first page and leave r1 for the second. The total of 4
  // leaves out the other client's rule.
  auto [names, total] =
      Page("/api/admin/proxies?client_id=" + std::to_string(a) + "&page=2&page_size=3", "name");
  EXPECT_EQ(names, (std::vector<std::string>{"r1"}));
  EXPECT_EQ(total, 4);
  // The rule is named web; the text is found in its frp name and its client's ID.
  auto [found, matching] = Page("/api/admin/proxies?page=1&q=cli_b", "client_name");
  EXPECT_EQ(found, (std::vector<std::string>{"beta"}));
  EXPECT_EQ(matching, 1);
}

TEST_F(PagedListsTest, TrafficPagesCarryTheDailyAndOverallTotalsOfEveryMatchingRow) {
  std::int64_t a = AddClient("cli_a", "alpha");
  AddRule(a, "cli_a.web", "web");
  Sample(a, "cli_a.web", 0, 10, 20);
  // No rule has this frp name, so the row is listed with an empty proxy name below.
  Sample(a, "cli_a.ssh", 0, 1, 2);
  Sample(a, "cli_a.web", 2, 100, 200);

  // One item to a page, while the totals still cover all three rows.
  HttpReply reply = AsAdmin("GET", "/api/admin/traffic?days=7&page=1&page_size=1");
  ASSERT_EQ(reply.status, 200) << reply.body;
  json::value v = ParseJson(reply);
  EXPECT_EQ(KeysOf(v), (std::vector<std::string>{"days", "items", "total", "total_in", "total_out"}));
  EXPECT_EQ(v.at("total").as_int64(), 3);
  // 10 + 1 + 100 in, and 20 + 2 + 200 out.
  EXPECT_EQ(v.at("total_in").as_int64(), 111);
  EXPECT_EQ(v.at("total_out").as_int64(), 222);
  const json::array& days = v.at("days").as_array();
  // Only days with traffic are listed: two entries, not seven.
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].at("stat_date").as_string(), DaysAgo(2));  // oldest first
  EXPECT_EQ(days[0].at("bytes_in").as_int64(), 100);
  // Both of today's rows together, 10 + 1.
  EXPECT_EQ(days[1].at("bytes_in").as_int64(), 11);
  const json::array& items = v.at("items").as_array();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].at("frp_name").as_string(), "cli_a.ssh");
  EXPECT_EQ(items[0].at("client_name").as_string(), "alpha");
  EXPECT_EQ(items[0].at("proxy_name").as_string(), "");

  // Matches today's web row and the one from two days ago, and leaves out ssh.
  auto [names, total] = Page("/api/admin/traffic?days=7&page=1&q=web", "proxy_name");
  EXPECT_EQ(names, (std::vector<std::string>{"web", "web"}));
  EXPECT_EQ(total, 2);
}

}  // namespace
}  // namespace tollgard::api::testing
