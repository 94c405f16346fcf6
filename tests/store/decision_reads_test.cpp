// What the access decisions read from memory: the same as the table says
// after every committed change of a client, a rule or a version, and never
// what a rolled back change wrote.
#include <functional>
#include <vector>

#include "store/fixture.h"

namespace tollgard::store {
namespace {

using DecisionReadsTest = StoreTest;

// One round of the table: a change, and what the decision reads must return after it. Each round
// starts from an enabled client with one enabled rule, so the expected values are relative to that
// state.
struct Change {
  const char* name;
  std::function<void(Store&, Client&, Proxy&)> apply;
  bool enabled;             // the client's, read afterwards
  const char* secret_hash;  // the client's, read afterwards
  std::int64_t enabled_rules;
  bool rules_generation_moves;  // a client or a rule changed, not only a version
};

// Each round fills memory by reading, applies one change, and reads again at once. A change that
// failed to refresh or discard what is kept would show the old value here.
TEST_F(DecisionReadsTest, EveryCommittedChangeIsSeenAtTheNextRead) {
  const Change changes[] = {
      {"client disabled",
       [](Store& st, Client& c, Proxy&) {
         c.Enabled = false;
         ASSERT_TRUE(st.UpdateClient(c));
       },
       false, "hash-cli_a", 1, true},
      {"secret reset",
       [](Store& st, Client& c, Proxy&) { ASSERT_TRUE(st.UpdateClientSecret(c.ID, "new", "w")); }, true,
       "new", 1, true},
      {"rule added",
       [this](Store& st, Client& c, Proxy&) {
         // A second enabled rule beside the first, so the count goes from 1 to 2.
         Proxy more = NewProxy(c.ID, "web", "cli_a.web");
         ASSERT_TRUE(st.CreateProxy(more));
       },
       true, "hash-cli_a", 2, true},
      {"rule disabled",
       [](Store& st, Client&, Proxy& p) {
         p.Enabled = false;
         ASSERT_TRUE(st.UpdateProxy(p));
       },
       true, "hash-cli_a", 0, true},
      {"rule deleted", [](Store& st, Client&, Proxy& p) { ASSERT_TRUE(st.DeleteProxy(p.ID)); }, true,
       "hash-cli_a", 0, true},
      {"change inside a transaction",
       [](Store& st, Client& c, Proxy&) {
         // The inner function returns a Result, and a GoogleTest ASSERT can only leave a function
         // returning void. Failures inside therefore go out through TRY and are asserted on here.
         ASSERT_TRUE(st.Transaction([&]() -> Result<void> {
           c.Enabled = false;
           TRY(st.UpdateClient(c));
           // Read inside: the transaction's own connection, not memory.
           EXPECT_FALSE(TRY(st.ClientForDecision("cli_a"))->Enabled);
           return {};
         }));
       },
       false, "hash-cli_a", 1, true},
      {"version raised", [](Store& st, Client& c, Proxy&) { ASSERT_TRUE(st.BumpConfigVersion(c.ID)); }, true,
       "hash-cli_a", 1, false},
      {"every version raised", [](Store& st, Client&, Proxy&) { ASSERT_TRUE(st.BumpAllConfigVersions()); },
       true, "hash-cli_a", 1, false},
      {"version raised by a queued write",
       [](Store& st, Client& c, Proxy&) {
         // Wait returns only after the writer thread has committed, so the reads that follow must
         // see the raise. The inner return drops the new version number, as this queued write
         // yields Result<void>.
         ASSERT_TRUE(st.Queue([&st, id = c.ID]() -> Result<void> {
                         TRY(st.BumpConfigVersion(id));
                         return {};
                       })->Wait());
       },
       true, "hash-cli_a", 1, false},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // Deletes behind the Store's back, on another connection. The next round reuses the name
    // cli_a, so creating it again must also replace whatever memory kept of the previous client.
    Exec("DELETE FROM proxies; DELETE FROM clients");
    Client c = NewClient("cli_a");
    ASSERT_TRUE(st().CreateClient(c));
    Proxy p = NewProxy(c.ID, "ssh", "cli_a.ssh");
    ASSERT_TRUE(st().CreateProxy(p));
    // Warm what is kept, then change.
    ASSERT_TRUE((*st().ClientForDecision("cli_a"))->Enabled);
    ASSERT_EQ(*st().EnabledProxiesForDecision(c.ID), 1);
    ASSERT_TRUE(st().StandingForAgent(c.ID));
    // Taken after the client and the rule are created, so that only the change under test can
    // account for a move.
    const std::uint64_t rulesBefore = st().RulesGeneration();
    // An ASSERT that fails inside the change returns from that function alone, and the checks
    // below still run.
    change.apply(st(), c, p);
    // Only whether the number moved is compared, not by how much. The three version raises must
    // leave it where it was.
    EXPECT_EQ(st().RulesGeneration() != rulesBefore, change.rules_generation_moves);

    auto client = st().ClientForDecision("cli_a");
    ASSERT_TRUE(client);
    EXPECT_EQ((*client)->Enabled, change.enabled);
    EXPECT_EQ((*client)->SecretHash, change.secret_hash);
    EXPECT_EQ(*st().EnabledProxiesForDecision(c.ID), change.enabled_rules);
    auto standing = st().StandingForAgent(c.ID);
    ASSERT_TRUE(standing);
    // The expected version is read from the stored row, so the table needs no column for it. After
    // a secret reset, for example, both must say 2.
    Client stored = st().GetClientByID(c.ID).value();
    EXPECT_EQ(standing->ClientID, "cli_a");
    EXPECT_EQ(standing->Enabled, change.enabled);
    EXPECT_EQ(standing->ConfigVersion, stored.ConfigVersion);
  }
}

// A woken agent asks for its client's standing at once: by then memory must
// hold the raised version, inside a transaction or not.
TEST_F(DecisionReadsTest, WhoIsToldOfARaiseReadsTheRaisedVersion) {
  Client c = NewClient("cli_a");
  ASSERT_TRUE(st().CreateClient(c));
  const std::int64_t before = st().StandingForAgent(c.ID)->ConfigVersion;
  std::vector<std::int64_t> seen;
  // Reads the standing from within the notification itself, which is the earliest moment a woken
  // agent could ask.
  st().SetVersionListener([&](std::int64_t) { seen.push_back(st().StandingForAgent(c.ID)->ConfigVersion); });
  ASSERT_TRUE(st().BumpConfigVersion(c.ID));
  ASSERT_TRUE(st().Transaction([&]() -> Result<void> {
    TRY(st().BumpConfigVersion(c.ID));
    return {};
  }));
  // A new client is at version 1, so this is 2 and then 3, with one notification for each raise.
  // The list is read without waiting, so the listener must have run before each call returned.
  EXPECT_EQ(seen, (std::vector<std::int64_t>{before + 1, before + 2}));
}

TEST_F(DecisionReadsTest, ARolledBackChangeIsNeverKeptAndADeletedClientIsGone) {
  Client c = NewClient("cli_a");
  ASSERT_TRUE(st().CreateClient(c));
  // Puts the enabled client in memory first, so the rolled back change has an entry it could
  // wrongly alter.
  ASSERT_TRUE(st().ClientForDecision("cli_a"));

  auto undone = st().Transaction([&]() -> Result<void> {
    // A copy is changed, so the original record stays enabled like the row after the rollback.
    Client off = c;
    off.Enabled = false;
    TRY(st().UpdateClient(off));
    return util::fail("undone");
  });
  ASSERT_FALSE(undone);
  EXPECT_TRUE((*st().ClientForDecision("cli_a"))->Enabled);

  ASSERT_TRUE(st().DeleteClient(c.ID));
  // The client was in memory until the deletion, and a leftover entry would still let it be found
  // here.
  auto gone = st().ClientForDecision("cli_a");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code(), util::ErrorCode::kNotFound);
  auto noStanding = st().StandingForAgent(c.ID);
  ASSERT_FALSE(noStanding);
  EXPECT_EQ(noStanding.error().code(), util::ErrorCode::kNotFound);
}

}  // namespace
}  // namespace tollgard::store
