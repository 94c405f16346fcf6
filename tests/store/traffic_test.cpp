/*
 * Checks how the store turns cumulative byte readings into one row per name and day, and how it
 * lists and sums those rows. The tests write through AddTrafficSample and read back through
 * ListTraffic, SumTrafficToday or, for a count or a single row's columns, a raw query. Where the
 * window or today's sum is under test, DaysAgo builds the dates, because both are measured from
 * the current local date.
 */
#include <ctime>

#include "store/fixture.h"
#include "util/local_time.h"

namespace tollgard::store {
namespace {

using TrafficTest = StoreTest;

// The local date `n` calendar days before today.
std::string DaysAgo(int n) {
  std::time_t secs = std::time(nullptr);
  std::tm tm = util::LocalTime(secs);
  // The day may drop to zero or below, and mktime carries it into earlier months: 3 March less 5
  // is day -2, which becomes 26 February in a common year.
  tm.tm_mday -= n;
  // Noon keeps a daylight-saving shift between the two dates from pushing the result over
  // midnight.
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  tm = util::LocalTime(t);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

TEST_F(TrafficTest, UpsertSurvivesCounterResets) {
  struct Step {
    std::int64_t in, out, conns;
    // The totals accumulate, while the last pair holds the latest raw reading, the base for the
    // next difference.
    std::int64_t want_in, want_out, want_conns, want_last_in, want_last_out;
  } steps[] = {
      {1000, 50, 2, 1000, 50, 2, 1000, 50},  // first sample counts the whole value
      {1500, 80, 1, 1500, 80, 3, 1500, 80},  // growth adds the difference
      {200, 10, 0, 1700, 90, 3, 200, 10},    // frps restarted: the whole new value is new
      {200, 10, 4, 1700, 90, 7, 200, 10},    // same reading adds nothing but the connections
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(st().AddTrafficSample(7, "cli_a.web", "2025-03-01", s.in, s.out, s.conns));
    // A window of 100000 days, over 270 years, keeps the fixed date listed however late the test
    // runs.
    auto rows = *st().ListTraffic(0, 100000);
    ASSERT_EQ(rows.size(), 1u);
    const auto& r = rows[0];
    EXPECT_EQ(r.ClientID, 7);
    EXPECT_EQ(r.FrpName, "cli_a.web");
    EXPECT_EQ(r.StatDate, "2025-03-01");
    EXPECT_EQ(r.BytesIn, s.want_in) << "in=" << s.in;
    EXPECT_EQ(r.BytesOut, s.want_out) << "in=" << s.in;
    EXPECT_EQ(r.Conns, s.want_conns) << "in=" << s.in;
    EXPECT_EQ(r.LastIn, s.want_last_in) << "in=" << s.in;
    EXPECT_EQ(r.LastOut, s.want_last_out) << "in=" << s.in;
    EXPECT_FALSE(r.UpdatedAt.empty());
  }
}

TEST_F(TrafficTest, KeyIsNameAndDayAndTheFirstClientStays) {
  ASSERT_TRUE(st().AddTrafficSample(1, "p", "2025-03-01", 10, 10, 0));
  ASSERT_TRUE(st().AddTrafficSample(1, "p", "2025-03-02", 5, 5, 0));
  // Growth from 5 to 8 adds 3 to the row client 1 created, hence 1:8 below, and no fourth row.
  ASSERT_TRUE(st().AddTrafficSample(2, "p", "2025-03-02", 8, 8, 0));
  ASSERT_TRUE(st().AddTrafficSample(1, "q", "2025-03-02", 1, 1, 0));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM traffic_logs"), "3");
  EXPECT_EQ(Scalar("SELECT client_id || ':' || bytes_in FROM traffic_logs WHERE frp_name='p' AND "
                   "stat_date='2025-03-02'"),
            "1:8");
}

TEST_F(TrafficTest, ListWindowOrderAndClientFilter) {
  struct Row {
    std::int64_t client;
    const char* name;
    int ago;
  } rows[] = {
      {1, "b", 0}, {1, "a", 0}, {2, "c", 0}, {1, "a", 1}, {2, "c", 30}, {1, "a", 31}, {1, "z", 45},
  };
  for (const auto& r : rows) ASSERT_TRUE(st().AddTrafficSample(r.client, r.name, DaysAgo(r.ago), 1, 1, 1));

  auto keys = [](const std::vector<TrafficLog>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.FrpName + "@" + t.StatDate);
    return out;
  };
  std::string d0 = DaysAgo(0), d1 = DaysAgo(1), d30 = DaysAgo(30), d31 = DaysAgo(31), d45 = DaysAgo(45);
  // Newest date first, then by name within a date, whatever the insertion order.
  std::vector<std::string> all = {"a@" + d0,  "b@" + d0,  "c@" + d0, "a@" + d1,
                                  "c@" + d30, "a@" + d31, "z@" + d45};
  struct Case {
    std::int64_t client;
    // Must stay 64 bits wide: cut to 32, 1 << 40 would become 0 and so mean 30 days, and
    // 4294967297 would become 1.
    std::int64_t days;
    std::vector<std::string> want;
  } cases[] = {
      // days 30 covers 31 dates, today included; <= 0 means 30.
      {0, 30, {"a@" + d0, "b@" + d0, "c@" + d0, "a@" + d1, "c@" + d30}},
      {0, 0, {"a@" + d0, "b@" + d0, "c@" + d0, "a@" + d1, "c@" + d30}},
      {-3, -7, {"a@" + d0, "b@" + d0, "c@" + d0, "a@" + d1, "c@" + d30}},
      {0, 1, {"a@" + d0, "b@" + d0, "c@" + d0, "a@" + d1}},
      {0, 31, {"a@" + d0, "b@" + d0, "c@" + d0, "a@" + d1, "c@" + d30, "a@" + d31}},
      {1, 30, {"a@" + d0, "b@" + d0, "a@" + d1}},
      {2, 7, {"c@" + d0}},
      {3, 30, {}},
      // Windows past the int range still cover everything instead of wrapping around.
      {0, std::int64_t{1} << 40, all},
      {0, std::int64_t{4294967296} + 1, all},
  };
  for (const auto& c : cases) {
    auto list = st().ListTraffic(c.client, c.days);
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(keys(*list), c.want) << "client " << c.client << " days " << c.days;
  }
}

TEST_F(TrafficTest, SumToday) {
  auto none = *st().SumTrafficToday();
  EXPECT_EQ(none.bytes_in, 0);
  EXPECT_EQ(none.bytes_out, 0);
  ASSERT_TRUE(st().AddTrafficSample(1, "a", DaysAgo(0), 100, 10, 0));
  ASSERT_TRUE(st().AddTrafficSample(2, "b", DaysAgo(0), 200, 20, 0));
  // Yesterday's 999 must stay out of both sums, so 100 + 200 gives 300.
  ASSERT_TRUE(st().AddTrafficSample(1, "a", DaysAgo(1), 999, 999, 0));
  auto sum = *st().SumTrafficToday();
  EXPECT_EQ(sum.bytes_in, 300);
  EXPECT_EQ(sum.bytes_out, 30);
}

}  // namespace
}  // namespace tollgard::store
