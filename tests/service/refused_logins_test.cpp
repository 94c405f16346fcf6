// Logins refused without a secret check, summed for the event log: a row at
// once, then a row a minute for each reason, client and source with the count.
#include "service/refused_logins.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tollgard::service {
namespace {

using namespace std::chrono_literals;
using Clock = RefusedLogins::Clock;

// The address includes the port, while the source is passed to Refused() separately without it.
LoginRefusalRow unknown(const std::string& id, const std::string& address) {
  return {.ClientRow = 0, .Message = "客户端不存在或已禁用: " + id, .Address = address};
}

TEST(RefusedLogins, OneRowAMinuteForEachReasonClientAndSource) {
  RefusedLogins refusals;
  // Time is passed in, so the minutes below are simulated from one fixed start and nothing waits.
  const Clock::time_point t0 = Clock::now();
  const std::string reason = "客户端不存在或已禁用";
  auto first = refusals.Refused(reason, "198.51.100.1", unknown("cli_a", "198.51.100.1:1"), t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Message, "客户端不存在或已禁用: cli_a");
  EXPECT_EQ(first->Address, "198.51.100.1:1");

  // The first three rows each differ from the first refusal in reason, source or client and are
  // written at once. The last two share all of these and differ only in message and port, so they
  // are merely counted.
  struct Case {
    const char* what;
    std::string reason;
    std::string source;
    LoginRefusalRow row;
    bool written;
  };
  const Case cases[] = {
      {"another source", reason, "198.51.100.2", unknown("cli_a", "198.51.100.2:1"), true},
      {"another reason",
       "缺少客户端标识",
       "198.51.100.1",
       {0, "客户端未上报 client_id/client_key", "198.51.100.1:2"},
       true},
      {"another client",
       "登录失败次数过多，请稍后再试",
       "198.51.100.1",
       {7, "登录失败次数过多: cli_k", "198.51.100.1:3"},
       true},
      {"the same again", reason, "198.51.100.1", unknown("cli_b", "198.51.100.1:4"), false},
      {"and again", reason, "198.51.100.1", unknown("cli_c", "198.51.100.1:5"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusals.Refused(c.reason, c.source, c.row, t0).has_value(), c.written) << c.what;

  EXPECT_TRUE(refusals.Due(t0 + 59s).empty());
  // The minute ends at exactly 60 seconds. Only one entry has counted refusals, those of cli_b and
  // cli_c; the others were already written in full and give no row.
  auto due = refusals.Due(t0 + 60s);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].Message, "客户端不存在或已禁用: cli_c（2 次）") << "the last refusal's text and the count";
  EXPECT_EQ(due[0].Address, "198.51.100.1:5");
  EXPECT_EQ(due[0].ClientRow, 0);
  // The summary opened a new minute: a refusal within it is counted, not written.
  EXPECT_FALSE(refusals.Refused(reason, "198.51.100.1", unknown("cli_d", "198.51.100.1:6"), t0 + 61s));
  ASSERT_EQ(refusals.Due(t0 + 130s).size(), 1u);
  // Quiet entries are forgotten; their next refusal is written at once.
  EXPECT_TRUE(refusals.Due(t0 + 300s).empty());
  EXPECT_TRUE(refusals.Refused(reason, "198.51.100.1", unknown("cli_e", "198.51.100.1:7"), t0 + 301s));
}

TEST(RefusedLogins, AFloodOfSourcesSharesOneEntryPerReason) {
  RefusedLogins refusals;
  const auto t0 = Clock::now();
  std::size_t written = 0;
  for (std::size_t i = 0; i < RefusedLogins::kMostFollowed + 100; ++i) {
    // Each i gives its own address: 300 becomes 10.0.1.44.
    const std::string source = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    written += refusals.Refused("客户端不存在或已禁用", source, unknown("cli_x", source + ":1"), t0) ? 1 : 0;
  }
  // Each followed source writes its first row. The remaining 100 share one entry, whose first
  // refusal is written and whose other 99 are counted.
  EXPECT_EQ(written, RefusedLogins::kMostFollowed + 1) << "the rest under one row of other sources";
  // With true, the counted rows are handed out before their minute has passed.
  auto due = refusals.Due(t0, true);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].Message, "客户端不存在或已禁用: cli_x（其他来源 99 次）");
  // The shared entry stands for many sources, so it names no address.
  EXPECT_EQ(due[0].Address, "");
}

}  // namespace
}  // namespace tollgard::service
