// The pieces behind what frps is made to enforce: the texts an admin types
// for limits and sources, the proxies a client runs, the summed refusals,
// and what the agent's frpc is told.
#include <gtest/gtest.h>

#include "service/domain_fixture.h"
#include "service/refused_sources.h"
#include "service/rules.h"
#include "service/running_proxies.h"
#include "service/source_list.h"
#include "shared/frpc_toml.h"

namespace tollgard::service {
namespace {

// A limit is digits, an optional dot with digits on both sides, then KB or MB in capitals, and it
// must be above zero. White space is trimmed around it but refused inside. Blank text gives an
// empty string; seven decimals or thirteen digits are too many.
TEST(BandwidthLimit, OnlyWhatFrpsReads) {
  struct Case {
    const char* in;
    const char* want;  // null: refused
  };
  const Case cases[] = {
      {"100KB", "100KB"}, {" 1.5MB ", "1.5MB"},     {"", ""},
      {"   ", ""},        {"0.25KB", "0.25KB"},     {"100kb", nullptr},
      {"100Kb", nullptr}, {"10 MB", nullptr},       {"0KB", nullptr},
      {"0.0MB", nullptr}, {"MB", nullptr},          {".5MB", nullptr},
      {"5.MB", nullptr},  {"-1MB", nullptr},        {"1GB", nullptr},
      {"100", nullptr},   {"1.1234567MB", nullptr}, {"1234567890123KB", nullptr},
  };
  for (const Case& c : cases) {
    auto got = normalizeBandwidthLimit(c.in);
    if (c.want == nullptr) {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().message(), "带宽限制格式错误: " + std::string(util::TrimSpace(c.in)));
    } else {
      ASSERT_TRUE(got) << c.in << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(AllowedSources, EntriesAreAddressesOrRanges) {
  // Commas, line ends and blanks all separate entries, and a repeated range is kept only at its
  // first place: three entries become two.
  EXPECT_EQ(normalizeAllowedSources(" 203.0.113.0/24,\n2001:db8::/32  203.0.113.0/24 ").value(),
            "203.0.113.0/24,2001:db8::/32");
  EXPECT_EQ(normalizeAllowedSources("").value(), "");
  for (const char* bad : {"1.2.3.4/33", "::/129", "abc", "1.2.3.4/", "1.2.3.4/-1", "[::1]", "1.2.3.4:80",
                          "1.2.3/24", "fe80::1%eth0", "1.2.3.4/+8"}) {
    // A good address goes first, so the message must pick out the bad entry and not quote the
    // whole list.
    auto got = normalizeAllowedSources(std::string("10.0.0.1, ") + bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().message(), std::string("来源地址格式错误: ") + bad);
  }
}

TEST(AllowedSources, AdmitsWhatTheRangesCover) {
  SourceList list = SourceList::Parse("203.0.113.0/24, 198.51.100.7, 2001:db8::/32, 10.1.2.3/8").value();
  struct Case {
    const char* remote;
    bool admitted;
  };
  const Case cases[] = {
      {"203.0.113.9:52734", true}, {"203.0.114.1:1", false}, {"198.51.100.7:9", true},
      {"198.51.100.8:9", false},   {"10.200.0.1:1", true},   {"[2001:db8::5]:56556", true},
      {"[2001:db9::5]:1", false},  {"[::1]:56556", false},   {"[::ffff:203.0.113.7]:1", true},
      {"[fe80::1%eth0]:1", false}, {"nonsense", false},      {"203.0.113.9", false},
  };
  for (const Case& c : cases) {
    auto address = ParseRemoteAddr(c.remote);
    EXPECT_EQ(address && list.Admits(*address), c.admitted) << c.remote;
  }
  // Everything, for each family.
  SourceList any = SourceList::Parse("0.0.0.0/0, ::/0").value();
  EXPECT_TRUE(any.Admits(*ParseRemoteAddr("192.0.2.1:1")));
  EXPECT_TRUE(any.Admits(*ParseRemoteAddr("[2001:db8::1]:1")));
  SourceList v4 = SourceList::Parse("0.0.0.0/0").value();
  EXPECT_FALSE(v4.Admits(*ParseRemoteAddr("[2001:db8::1]:1"))) << "an IPv4 range holds no IPv6 address";
  EXPECT_EQ(RemoteHost("[::1]:56556"), "::1");
  EXPECT_EQ(RemoteHost("127.0.0.1:52734"), "127.0.0.1");
}

TEST(RunningProxies, TheLimitCountsWhatRunsAndAPassSetsItRight) {
  using Clock = RunningProxies::Clock;
  // Start answers whether the proxy may run. A name already counted passes even at the limit, so
  // c1.a is accepted again while c1.c, a third name, is refused until Stop frees a place.
  RunningProxies running;
  EXPECT_TRUE(running.Start("c1", "c1.a", 2));
  EXPECT_TRUE(running.Start("c1", "c1.b", 2));
  EXPECT_TRUE(running.Start("c1", "c1.a", 2)) << "sent again";
  EXPECT_FALSE(running.Start("c1", "c1.c", 2));
  EXPECT_TRUE(running.Start("c2", "c2.a", 1)) << "another client's count";
  running.Stop("c1.b");
  EXPECT_TRUE(running.Start("c1", "c1.c", 2));
  EXPECT_EQ(running.Count("c1"), 2u);

  // A pass that began before c1.d started and lists c1.x (started by an
  // frps restart we missed) but not c1.a or c1.c.
  const Clock::time_point passStart = Clock::now();
  // A limit of 0 means none: c1 already runs two proxies.
  EXPECT_TRUE(running.Start("c1", "c1.d", 0));
  // The pass's list replaces what was known, except for proxies started since passStart: of c1.a,
  // c1.c and c1.d only c1.d survives, and c1.x joins it. Without the exception, a proxy starting
  // during a pass would drop out of the count.
  running.Reconcile({{"c1", "c1.x"}, {"c2", "c2.a"}}, passStart);
  EXPECT_EQ(running.Count("c1"), 2u) << "c1.x from the pass and c1.d started after it";
  EXPECT_EQ(running.Count("c2"), 1u);
  EXPECT_FALSE(running.Start("c1", "c1.e", 2));
  EXPECT_TRUE(running.Start("c1", "c1.d", 2));
}

TEST(RefusedSources, OneRowAMinuteForEachRuleAndSource) {
  using Clock = RefusedSources::Clock;
  RefusedSources refusals;
  const Clock::time_point t0 = Clock::now();
  // The first refusal of a rule and source pair comes back as a row to write at once; repeats
  // within the minute return nothing and are only counted.
  auto first = refusals.Refused(7, "c1.ssh", "198.51.100.1", t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Message, "来源 198.51.100.1 不在允许列表，连接被拒绝");
  EXPECT_EQ(first->ClientRow, 7);
  EXPECT_TRUE(refusals.Refused(7, "c1.ssh", "198.51.100.2", t0)) << "another source";
  EXPECT_TRUE(refusals.Refused(7, "c1.web", "198.51.100.1", t0)) << "another rule";
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(refusals.Refused(7, "c1.ssh", "198.51.100.1", t0));

  EXPECT_TRUE(refusals.Due(t0 + std::chrono::seconds(59)).empty());
  auto due = refusals.Due(t0 + std::chrono::seconds(60));
  // Three pairs are followed, but only the one with repeats yields a row. Its count leaves out the
  // first refusal, which had its own row.
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].Message, "来源 198.51.100.1 不在允许列表，连接被拒绝 3 次");
  EXPECT_EQ(due[0].Count, 3);
  // The summary opened a new minute: a refusal within it is counted, not written.
  EXPECT_FALSE(refusals.Refused(7, "c1.ssh", "198.51.100.1", t0 + std::chrono::seconds(61)));
  // Quiet pairs are forgotten; their next refusal is written at once.
  auto later = refusals.Due(t0 + std::chrono::seconds(130));
  // This row is for the refusal at 61 seconds, counted in the minute that opened at 60.
  ASSERT_EQ(later.size(), 1u);
  EXPECT_TRUE(refusals.Due(t0 + std::chrono::seconds(300)).empty());
  EXPECT_TRUE(refusals.Refused(7, "c1.ssh", "198.51.100.2", t0 + std::chrono::seconds(301)));
}

TEST(RefusedSources, AFloodOfSourcesSharesOneEntryPerRule) {
  RefusedSources refusals;
  const auto t0 = RefusedSources::Clock::now();
  std::size_t written = 0;
  // i / 256 and i % 256 give the last two octets, so each i makes its own address: 300 becomes
  // 10.0.1.44.
  for (std::size_t i = 0; i < RefusedSources::kMostFollowed + 100; ++i) {
    written +=
        refusals.Refused(1, "c1.ssh", "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), t0)
            ? 1
            : 0;
  }
  // Of the 100 sources beyond kMostFollowed, the first opens the shared entry and is written; the
  // other 99 are counted there.
  EXPECT_EQ(written, RefusedSources::kMostFollowed + 1) << "the rest under one row of other sources";
  // No minute has passed at t0; the true asks for the counts without waiting.
  auto due = refusals.Due(t0, true);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].Message, "来源 （其他来源） 不在允许列表，连接被拒绝 99 次");
}

using EnforcementRulesTest = DomainTest;

// All cases add to one client, so each has its own name and its own port or domain, leaving the
// limit or the sources as the thing to refuse.
TEST_F(EnforcementRulesTest, RuleChecksOfLimitsAndSources) {
  store::Client c = AddClient("cli_aaaaaaaaaaaa");
  struct Case {
    const char* what;
    ProxyInput in;
    const char* bandwidth;
    const char* sources;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {"tcp with both", Tcp("a", 6001), "512KB", "203.0.113.0/24", ""},
      {"https with sources", Http("b", "b.example.com"), "", "2001:db8::/32", ""},
      {"a bad limit", Tcp("c", 6002), "1 MB", "", "带宽限制格式错误: 1 MB"},
      {"a bad source", Tcp("d", 6003), "", "203.0.113.0/40", "来源地址格式错误: 203.0.113.0/40"},
      {"udp with sources", Tcp("e", 6004), "", "203.0.113.1",
       "UDP 代理不支持来源限制：frps 只在 TCP、HTTPS、TCPMUX、STCP、SUDP 代理有连接时询问插件"},
      {"http with sources", Http("f", "f.example.com"), "", "203.0.113.1",
       "HTTP 代理不支持来源限制：frps 只在 TCP、HTTPS、TCPMUX、STCP、SUDP 代理有连接时询问插件"},
      {"http with a limit", Http("g", "g.example.com"), "2MB", "", ""},
  };
  for (Case c2 : cases) {
    c2.in.BandwidthLimit = c2.bandwidth;
    c2.in.AllowedSources = c2.sources;
    // Tcp and Http build only their own types, so these two cases switch the type here, found by
    // their label: rewording a label above would quietly test tcp or http instead.
    if (std::string(c2.what) == "udp with sources") c2.in.Type = "udp";
    if (std::string(c2.what) == "https with sources") c2.in.Type = "https";
    auto made = svc().CreateProxy(c.ID, c2.in);
    if (c2.refusal.empty()) {
      ASSERT_TRUE(made) << c2.what << ": " << made.error().message();
      EXPECT_EQ(made->BandwidthLimit, c2.bandwidth) << c2.what;
    } else {
      ASSERT_FALSE(made) << c2.what;
      EXPECT_EQ(made.error().message(), c2.refusal) << c2.what;
    }
  }
}

TEST_F(EnforcementRulesTest, TheAgentsFrpcCarriesTheLimitFrpsEnforces) {
  store::Client c = AddClient("cli_aaaaaaaaaaaa");
  ClientInput edit;
  edit.Name = "host";
  // An update writes the whole input, not just what changed, so the flags for tcp rules are set
  // again beside the new limit.
  edit.Enabled = edit.AllowTCP = edit.AllowRemotePort = true;
  edit.BandwidthLimit = "10MB";
  edit.RegisteredOnly = true;
  ASSERT_TRUE(svc().UpdateClient(c.ID, edit));
  ProxyInput own = Tcp("own", 6001);
  own.BandwidthLimit = "512KB";
  ASSERT_TRUE(svc().CreateProxy(c.ID, own));
  // This rule has no limit of its own, so its block must carry the client's 10MB, while own keeps
  // 512KB.
  ASSERT_TRUE(svc().CreateProxy(c.ID, Tcp("inherits", 6002)));
  EXPECT_TRUE(svc().GetClient(c.ID)->RegisteredOnly);

  auto text = svc().FrpcConfig(c.ID);
  ASSERT_TRUE(text) << text.error().message();
  const std::string inherits = "name = \"inherits\"";
  const std::string ownRule = "name = \"own\"";
  // Each rule's block is found by the place of its name. The first slice ends where own begins, so
  // it cannot pass on the other rule's limit.
  const std::size_t i = text->find(inherits), o = text->find(ownRule);
  ASSERT_NE(i, std::string::npos);
  ASSERT_NE(o, std::string::npos);
  // Newest first: "inherits" comes before "own".
  EXPECT_NE(text->substr(i, o - i).find(
                "transport.bandwidthLimit = \"10MB\"\ntransport.bandwidthLimitMode = \"server\"\n"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->substr(o).find(
                "transport.bandwidthLimit = \"512KB\"\ntransport.bandwidthLimitMode = \"server\"\n"),
            std::string::npos)
      << *text;

  // The client's limit goes through the same check as a rule's, with the same message.
  edit.BandwidthLimit = "100kb";
  auto refused = svc().UpdateClient(c.ID, edit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "带宽限制格式错误: 100kb");
}

}  // namespace
}  // namespace tollgard::service
