/*
 * Checks how one state for a proxy rule is worked out from several sources: the stored state, the
 * list frps gave in the last pass, the plugin's last decision and the agent's report. RuleStates
 * gathers these into a RuleEvidence, and DeriveRuleState turns that into a state with an error
 * text. The first test feeds hand-made evidence to the derivation alone; the later ones drive
 * RuleStates through allows, refusals, passes and failed passes. The last one covers Settle, which
 * compares derived states with the ones it remembers and reports the differences.
 */
#include "service/rule_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tollgard::service {
namespace {

using Kind = PluginEvent::Kind;

// sincePass tells whether the decision is newer than the last pass over frps's lists; the same
// decision can give a different state on either side of that pass.
std::optional<PluginEvent> plugin(Kind what, bool sincePass, std::string reason = "") {
  return PluginEvent{what, std::move(reason), sincePass};
}

// An agent's status for a proxy named "web"; DeriveRuleState gets evidence already matched to its
// rule, so the name plays no part in the cases.
std::optional<shared::ProxyStatus> agent(std::string status, std::string error = "") {
  return shared::ProxyStatus{"web", std::move(status), std::move(error)};
}

TEST(DeriveRuleState, PrecedenceOfTheSources) {
  // No value means that no pass has read the lists, while an empty string means that a pass ran
  // and did not find the rule. The first keeps the stored state, the second can turn it into
  // "stopped".
  const std::optional<std::string> noPass;
  // The evidence reads in order: stored state, stored error, frps's listing, plugin decision,
  // agent report. An agent failure wins over the rest, then a refusal, unless a later pass lists
  // the rule online. An allow since the pass gives "starting" only while the rule is not listed.
  // With no pass, an allow changes nothing, but a failure or refusal still counts.
  struct Case {
    const char* what;
    RuleEvidence evidence;
    RuleState want;
  } cases[] = {
      {"listed online", {"running", "", "running", std::nullopt, std::nullopt}, {"running", ""}},
      {"plugin allowed before the pass, frps does not list it",
       {"running", "", "", plugin(Kind::Allowed, false), std::nullopt},
       {"stopped", ""}},
      {"plugin allowed since the pass, not listed yet",
       {"running", "", "", plugin(Kind::Allowed, true), std::nullopt},
       {"starting", ""}},
      {"frps lists it offline", {"running", "", "stopped", std::nullopt, std::nullopt}, {"stopped", ""}},
      {"frps's own status text", {"running", "", "unknown", std::nullopt, std::nullopt}, {"unknown", ""}},
      {"agent failed beats frps listing it online",
       {"running", "", "running", plugin(Kind::Allowed, true), agent("start error", "port unavailable")},
       {"failed", "port unavailable"}},
      {"agent failed while frps does not list it",
       {"running", "", "", plugin(Kind::Allowed, true), agent("start error", "port unavailable")},
       {"failed", "port unavailable"}},
      {"agent failed without an error text",
       {"stopped", "", "", std::nullopt, agent("check failed")},
       {"failed", "check failed"}},
      {"agent running does not make frps list it",
       {"stopped", "", "", std::nullopt, agent("running")},
       {"stopped", ""}},
      {"agent waiting, plugin allowed since the pass",
       {"running", "", "", plugin(Kind::Allowed, true), agent("wait start")},
       {"starting", ""}},
      {"refused since the pass beats the listing",
       {"running", "", "running", plugin(Kind::Refused, true, "代理类型未授权"), std::nullopt},
       {"failed", "代理类型未授权"}},
      {"refused before the pass, listed online later",
       {"running", "", "running", plugin(Kind::Refused, false, "代理类型未授权"), std::nullopt},
       {"running", ""}},
      {"refused before the pass, still not listed",
       {"stopped", "", "", plugin(Kind::Refused, false, "远端端口不在允许范围"), std::nullopt},
       {"failed", "远端端口不在允许范围"}},
      {"closed since the pass that listed it",
       {"stopped", "", "running", plugin(Kind::Closed, true), std::nullopt},
       {"stopped", ""}},
      {"stale sync: the stored state stands",
       {"running", "", noPass, plugin(Kind::Allowed, true), std::nullopt},
       {"running", ""}},
      {"stale sync, stored error kept",
       {"error", "frps 说的", noPass, std::nullopt, std::nullopt},
       {"error", "frps 说的"}},
      {"stale sync, nothing stored", {"", "", noPass, std::nullopt, std::nullopt}, {"unknown", ""}},
      {"stale sync, agent failed",
       {"running", "", noPass, std::nullopt, agent("start error", "port unavailable")},
       {"failed", "port unavailable"}},
      {"stale sync, refused",
       {"running", "", noPass, plugin(Kind::Refused, true, "代理数量超过上限"), std::nullopt},
       {"failed", "代理数量超过上限"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeriveRuleState(c.evidence), c.want) << c.what;
  }
}

TEST(RuleStates, APassSupersedesEarlierAllowsButNotRefusals) {
  RuleStates states;
  states.Allowed("c1.web");
  states.Refused("c1.db", "远端端口不在允许范围");
  const auto none = std::nullopt;

  // No pass has read frps's lists: every decision counts as new.
  RuleEvidence before = states.Evidence("c1.web", "web", "running", "", none);
  // No value rather than an empty string, as Listed has not been called yet.
  EXPECT_EQ(before.Listed, std::nullopt);
  ASSERT_TRUE(before.Plugin);
  EXPECT_TRUE(before.Plugin->SincePass);

  // The pass lists only another rule, so c1.web counts as looked for and not found. Its time falls
  // after both decisions above, which makes them older than the pass.
  states.Listed({{"c1.other", "running"}}, RuleStates::Clock::now());
  RuleEvidence web = states.Evidence("c1.web", "web", "running", "", none);
  EXPECT_EQ(web.Listed, "");
  // The earlier allow is dropped altogether: had it been kept as new, the rule would read
  // "starting" instead of "stopped".
  EXPECT_FALSE(web.Plugin);
  EXPECT_EQ(DeriveRuleState(web), (RuleState{"stopped", ""}));
  RuleEvidence db = states.Evidence("c1.db", "db", "unknown", "", none);
  ASSERT_TRUE(db.Plugin);
  // The refusal outlives the pass but is marked as older, so it gives way only once frps lists the
  // rule online.
  EXPECT_FALSE(db.Plugin->SincePass);
  EXPECT_EQ(DeriveRuleState(db), (RuleState{"failed", "远端端口不在允许范围"}));

  // frpc retries: allowed after the pass began.
  states.Allowed("c1.web");
  EXPECT_EQ(DeriveRuleState(states.Evidence("c1.web", "web", "running", "", none)),
            (RuleState{"starting", ""}));

  // A failed pass: frps's lists are unknown again, the stored state stands.
  states.Unlisted();
  // The last list is thrown away and not reused, so c1.web falls back to the stored "running"
  // although the allow is still newer than the pass.
  EXPECT_FALSE(states.FrpsListed());
  EXPECT_EQ(DeriveRuleState(states.Evidence("c1.web", "web", "running", "", none)),
            (RuleState{"running", ""}));
}

TEST(RuleStates, TheAgentsReportNamesTheRuleAsFrpcDoes) {
  RuleStates states;
  states.Listed({{"c1.web", "running"}}, RuleStates::Clock::now());
  // The report holds plain proxy names, and the rule is looked up by its second name, "web", not
  // by "c1.web". The agent's failure then beats the "running" that frps listed.
  AgentReport report{true, {{"web", "start error", "port unavailable"}, {"db", "running", ""}}, "t"};
  EXPECT_EQ(DeriveRuleState(states.Evidence("c1.web", "web", "running", "", report)),
            (RuleState{"failed", "port unavailable"}));
  // Another client's report of a proxy of the same name is not read for it: the caller passes
  // the rule's own client's report only; a name frpc does not report leaves the agent out.
  EXPECT_FALSE(states.Evidence("c1.ssh", "ssh", "", "", report).Agent);
  // A report that uses the full name with its prefix is matched as well.
  AgentReport prefixed{true, {{"c1.ssh", "start error", "x"}}, "t"};
  EXPECT_TRUE(states.Evidence("c1.ssh", "ssh", "", "", prefixed).Agent);
}

// Settle remembers the last state of each rule by its full name and calls the listener just for
// differences.
TEST(RuleStates, SettleTellsEachChangeOnce) {
  RuleStates states;
  std::vector<RuleStateChange> seen;
  states.OnChange([&](const RuleStateChange& change) { seen.push_back(change); });
  const RuleState running{"running", ""};
  const RuleState failed{"failed", "port unavailable"};

  // The second argument marks a full settle, one that names all the rules there are. Both rules
  // are new here, so each is told once with no Before.
  states.Settle({{"c1.web", 1, running}, {"c1.db", 1, running}}, true);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].Before);

  seen.clear();
  states.Settle({{"c1.web", 1, running}, {"c1.db", 1, running}}, true);
  EXPECT_TRUE(seen.empty());

  // A partial settle: c1.db is not named, yet it stays remembered.
  states.Settle({{"c1.web", 1, failed}}, false);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].FrpName, "c1.web");
  EXPECT_EQ(seen[0].ClientRow, 1);
  EXPECT_EQ(seen[0].Before, running);
  EXPECT_EQ(seen[0].After, failed);

  // A full settle forgets the rules it no longer names (disabled or deleted):
  // they start afresh when they come back.
  seen.clear();
  states.Settle({{"c1.web", 1, failed}}, true);
  EXPECT_TRUE(seen.empty());
  // c1.db was last settled as running too, so without the forgetting above this call would tell
  // nothing. The change without a Before shows that it is treated as new.
  states.Settle({{"c1.db", 1, running}}, false);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].Before);
}

}  // namespace
}  // namespace tollgard::service
