// Operations that read, check and write are one decision: concurrent calls
// cannot pass a check together, and a late failure writes nothing.
#include <functional>
#include <thread>
#include <vector>

#include "service/domain_fixture.h"
#include "support/latch.h"
#include "support/raw_sql.h"

namespace tollgard::service {
namespace {

// Runs service operations against a real database under two kinds of stress: many threads released
// at once, and SQL triggers that make a chosen write fail midway. Exec plants the triggers through
// raw SQL, beside the service. Dump turns the stored state into text, so comparing it before and
// after a refused call shows whether anything was left behind.
class OneDecisionTest : public DomainTest {
 protected:
  void Exec(const std::string& sql) { tollgard::testing::ExecRawSql(dir_ / "tollgard.db", sql); }

  // The columns these operations write, of every client and rule.
  std::string Dump() {
    std::string out;
    std::vector<store::Client> clients = st().ListClients().value();
    // Client id 0 lists the rules of every client.
    std::vector<store::Proxy> rules = st().ListProxies(0).value();
    for (const store::Client& c : clients) {
      out += "client " + std::to_string(c.ID) + " " + c.Name + " v" + std::to_string(c.ConfigVersion) +
             " max" + std::to_string(c.MaxProxies) + "\n";
    }
    for (const store::Proxy& p : rules) {
      out += "rule " + std::to_string(p.ID) + " " + p.FrpName + (p.Enabled ? " on" : " off") + " " +
             std::to_string(p.RemotePort) + "\n";
    }
    return out;
  }
};

TEST_F(OneDecisionTest, ConcurrentCreatesPassEachCheckOnlyOnce) {
  struct Case {
    std::string what;
    std::string client_id;
    // 30 is above the 20 callers, so in the cases that use it the limit can't be what refuses a
    // call.
    std::int64_t max_proxies;
    bool one_name;
    bool one_port;
    int want_created;
    // "{port}" and "{winner}" stand for the shared port and the name of the rule created.
    std::string want_refusal;
  } cases[] = {
      {"distinct names over a limit of 3", "cli_limit", 3, false, false, 3, "已启用代理数达到上限 3"},
      {"one name, no limit reached", "cli_onename", 30, true, false, 1, "代理名称 web 已存在"},
      {"one remote port, distinct names", "cli_oneport", 30, false, true, 1,
       "远端端口 {port} 已被代理 {winner} 使用"},
  };
  // Also the width of each round's port range: case 1, round 2 starts at 10000 + (1 * 25 + 2) * 20
  // = 10540 and may use ports up to 10559.
  constexpr int kCallers = 20;
  // A lost race shows only in some interleavings, so each case runs several
  // times, on a fresh client each time.
  constexpr int kRounds = 25;
  for (std::size_t caseIndex = 0; caseIndex < std::size(cases); ++caseIndex) {
    const Case& tc = cases[caseIndex];
    for (int round = 0; round < kRounds; ++round) {
      store::Client c = AddClient(tc.client_id + std::to_string(round));
      c.MaxProxies = tc.max_proxies;
      ASSERT_TRUE(st().UpdateClient(c));
      // Remote ports are taken across clients: every round has ports of its own.
      const std::int64_t firstPort =
          10000 + static_cast<std::int64_t>(caseIndex * kRounds + round) * kCallers;

      // Holds the callers back until all threads exist; otherwise the early ones could finish
      // before the late ones start, and nothing would race.
      tollgard::testing::Latch go(1);
      // Sized beforehand, so each thread writes only its own element and needs no lock; the
      // results are read after the joins.
      std::vector<Result<store::Proxy>> results(kCallers);
      std::vector<std::thread> callers;
      for (int i = 0; i < kCallers; ++i) {
        // `i` is captured by value because the loop goes on changing it while the threads run.
        callers.emplace_back([&, i] {
          go.wait();
          results[i] = svc().CreateProxy(c.ID, Tcp(tc.one_name ? "web" : "p" + std::to_string(i),
                                                   tc.one_port ? firstPort : firstPort + i));
        });
      }
      go.count_down();
      for (std::thread& t : callers) t.join();

      // Keeps the last created name, which is unambiguous where {winner} is used: that case
      // creates only one rule.
      std::string winner;
      for (const auto& r : results) {
        if (r) winner = r->Name;
      }
      // A copy, since the placeholders must still be there for the next round's port and winner.
      std::string want_refusal = tc.want_refusal;
      if (auto at = want_refusal.find("{port}"); at != std::string::npos) {
        want_refusal.replace(at, 6, std::to_string(firstPort));
      }
      if (auto at = want_refusal.find("{winner}"); at != std::string::npos)
        want_refusal.replace(at, 8, winner);
      int created = 0;
      for (const auto& r : results) {
        if (r) {
          ++created;
        } else {
          EXPECT_EQ(r.error().message(), want_refusal) << tc.what;
        }
      }
      ASSERT_EQ(created, tc.want_created) << tc.what << ", round " << round;
      EXPECT_EQ(st().ListProxies(c.ID)->size(), static_cast<std::size_t>(tc.want_created)) << tc.what;
      // The version starts at 1 and rises once per created rule, so the limit case ends at 4; the
      // 17 refused calls must not raise it.
      EXPECT_EQ(Version(c.ID), 1 + tc.want_created) << tc.what;
    }
  }
}

TEST_F(OneDecisionTest, ANameClashTheDatabaseCatchesGetsTheCheckMessage) {
  store::Client c = AddClient("cli_aaaaaaaaaaaa");
  store::Proxy ssh = *svc().CreateProxy(c.ID, Tcp("ssh", 6000));
  // Right before a rule named "web" is written, another row takes its
  // frp_name: a write that got past the name check.
  Exec(
      "CREATE TRIGGER race_insert BEFORE INSERT ON proxies WHEN NEW.name='web' BEGIN "
      "INSERT INTO proxies(client_id,name,frp_name,type,local_port,created_at,updated_at) "
      "VALUES(NEW.client_id,'racer',NEW.frp_name,'tcp',1,'',''); END;"
      "CREATE TRIGGER race_update BEFORE UPDATE ON proxies WHEN NEW.name='web' BEGIN "
      "INSERT INTO proxies(client_id,name,frp_name,type,local_port,created_at,updated_at) "
      "VALUES(NEW.client_id,'racer',NEW.frp_name,'tcp',1,'',''); END;");
  // Taken with the triggers in place but not yet fired, so it holds only the ssh rule and its
  // client.
  const std::string before = Dump();

  struct Case {
    std::string what;
    std::function<Result<store::Proxy>()> call;
  } cases[] = {
      {"create", [&] { return svc().CreateProxy(c.ID, Tcp("web", 6001)); }},
      {"update", [&] { return svc().UpdateProxy(ssh.ID, Tcp("web", 6002)); }},
  };
  for (const Case& tc : cases) {
    auto r = tc.call();
    ASSERT_FALSE(r) << tc.what;
    EXPECT_EQ(r.error().message(), "代理名称 web 已存在") << tc.what;
    EXPECT_EQ(r.error().kind(), util::ErrorKind::kInvalid) << tc.what;
    // The racer row is inserted within the failing statement, so it must vanish with it; a
    // leftover row or a raised version would show here.
    EXPECT_EQ(Dump(), before) << tc.what;
  }
}

TEST_F(OneDecisionTest, AFailingLastWriteUndoesTheFirst) {
  constexpr const char* kRefuseVersionRaise =
      "CREATE TRIGGER refuse BEFORE UPDATE OF config_version ON clients BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END;";
  // Client and rule are made before any trigger exists, because creating a rule raises
  // config_version too and would be refused.
  store::Client c = AddClient("cli_aaaaaaaaaaaa");
  store::Proxy web = *svc().CreateProxy(c.ID, Tcp("web", 6000));
  ClientInput renamed;
  renamed.Name = "renamed";
  renamed.MaxProxies = 5;

  // Each call makes a write that succeeds before the one its trigger aborts. Since every call must
  // be undone, the later cases can go on using the same client and rule.
  struct Case {
    std::string what;
    const char* trigger;
    std::function<Result<void>()> call;
  } cases[] = {
      {"toggle, then the version raise", kRefuseVersionRaise,
       [&] { return svc().ToggleProxy(web.ID, false); }},
      {"rule delete, then the version raise", kRefuseVersionRaise, [&] { return svc().DeleteProxy(web.ID); }},
      {"client update, then the version raise", kRefuseVersionRaise,
       [&] { return svc().UpdateClient(c.ID, renamed); }},
      {"client delete, then its rules",
       "CREATE TRIGGER refuse BEFORE DELETE ON proxies BEGIN SELECT RAISE(ABORT, 'refused'); END;",
       [&] { return svc().DeleteClient(c.ID); }},
  };
  for (const Case& tc : cases) {
    Exec(tc.trigger);
    const std::string before = Dump();
    auto r = tc.call();
    ASSERT_FALSE(r) << tc.what;
    // The text given to RAISE comes through as the error message, which shows that the trigger,
    // not an earlier check, stopped the call.
    EXPECT_EQ(r.error().message(), "refused") << tc.what;
    EXPECT_EQ(Dump(), before) << tc.what;
    // Each case names its trigger "refuse", so the next CREATE would fail if this one stayed; it
    // would also block writes the next case needs.
    Exec("DROP TRIGGER refuse");
  }
}

}  // namespace
}  // namespace tollgard::service
