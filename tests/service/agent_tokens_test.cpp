// The agent tokens held in memory: their values, life, ending and bound.
#include "service/agent_tokens.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "support/manual_clock.h"

namespace tollgard::service {
namespace {

using namespace std::chrono_literals;
using tollgard::testing::ManualClock;

// Checks the life of agent tokens against a clock moved by hand, which the tokens read by
// reference through wallOf and which must therefore outlive them. Issue ties a token to a client's
// numeric id and its text id; Find and Count then show whether it is accepted and whether it is
// still held. Tokens end by expiry, alone by value, together by client, or by pushing a client
// over its bound.
WallClock wallOf(const ManualClock& clock) {
  return [&clock] { return clock.Wall(); };
}

TEST(AgentTokensTest, ATokenLivesTwentyFourHoursAndIsThenRemoved) {
  ManualClock clock;
  AgentTokens tokens(wallOf(clock));
  clientSession s = tokens.Issue(9, "cli_box");
  EXPECT_TRUE(std::regex_match(s.Token, std::regex("[0-9a-f]{48}"))) << s.Token;
  EXPECT_EQ(s.DBID, 9);
  EXPECT_EQ(s.ClientID, "cli_box");
  EXPECT_EQ(s.Expires, clock.Wall() + 24h);

  // The expiry instant itself is still valid, so the token is found at 24h and refused 1 ms later;
  // by then it has also left memory, as the count of 0 shows.
  clock.Advance(24h);
  auto found = tokens.Find(s.Token);
  ASSERT_TRUE(found) << "alive at its expiry";
  EXPECT_EQ(found->ClientID, "cli_box");
  clock.Advance(1ms);
  EXPECT_FALSE(tokens.Find(s.Token));
  EXPECT_EQ(tokens.Count(), 0u);
}

// Deleting a client or resetting its secret ends its tokens; a secret reset
// that raced an authentication ends the one token issued meanwhile.
TEST(AgentTokensTest, EndingAClientEndsOnlyItsTokens) {
  ManualClock clock;
  AgentTokens tokens(wallOf(clock));
  clientSession first = tokens.Issue(1, "cli_a");
  clientSession second = tokens.Issue(1, "cli_a");
  clientSession other = tokens.Issue(2, "cli_b");
  clientSession raced = tokens.Issue(2, "cli_b");

  // EndClient takes the numeric id given to Issue, End a token's value. Client 2 has two tokens
  // and loses just the raced one, which proves that End does not reach its sibling.
  tokens.EndClient(1);
  tokens.End(raced.Token);
  struct Case {
    const char* what;
    const clientSession& s;
    bool live;
  } cases[] = {{"the client's first", first, false},
               {"the client's second", second, false},
               {"another client's", other, true},
               {"the one ended alone", raced, false}};
  for (const Case& k : cases) EXPECT_EQ(tokens.Find(k.s.Token).has_value(), k.live) << k.what;
  EXPECT_EQ(tokens.Count(), 1u);
}

TEST(AgentTokensTest, OneMoreTokenThanTheBoundEndsTheClientsOldest) {
  ManualClock clock;
  AgentTokens tokens(wallOf(clock));
  clientSession other = tokens.Issue(2, "cli_b");
  std::vector<clientSession> issued;
  for (std::size_t i = 0; i <= AgentTokens::kMostPerClient; ++i) {
    // A second between issues gives the tokens distinct ages, so the one to drop is certain.
    clock.Advance(1s);
    issued.push_back(tokens.Issue(1, "cli_a"));
  }
  // Client 1 is held at its bound after one issue too many; the extra one is client 2's token,
  // which does not count against client 1.
  EXPECT_EQ(tokens.Count(), AgentTokens::kMostPerClient + 1);
  EXPECT_FALSE(tokens.Find(issued.front().Token)) << "the oldest";
  for (std::size_t i = 1; i < issued.size(); ++i) EXPECT_TRUE(tokens.Find(issued[i].Token)) << i;
  EXPECT_TRUE(tokens.Find(other.Token)) << "another client's";
}

}  // namespace
}  // namespace tollgard::service
