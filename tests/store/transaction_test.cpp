/*
 * Checks that a store transaction keeps the writes of its function together: all are committed
 * when it returns a value, and none remain when it returns an error or throws. The tests run
 * functions through Transaction and then look at the tables through Scalar, from outside the
 * transaction. They also cover nesting, where an inner failure undoes only the inner writes, a
 * second thread reading and writing meanwhile, and a closed store.
 */
#include <stdexcept>
#include <thread>

#include "store/fixture.h"
#include "support/latch.h"

namespace tollgard::store {
namespace {

using TransactionTest = StoreTest;

TEST_F(TransactionTest, CommitsWhatFnWroteAndReturnsItsValue) {
  auto made = st().Transaction([&]() -> Result<std::int64_t> {
    std::int64_t c = AddClient("cli_a");
    AddProxy(c, "web", "cli_a.web");
    TRY(st().SetSettings({{"k", "v"}}));
    TRY(st().BumpConfigVersion(c));
    return c;
  });
  ASSERT_TRUE(made) << made.error().message();
  // Seen from another connection: committed.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM clients WHERE id=" + std::to_string(*made)), "1");
  EXPECT_EQ(Scalar("SELECT frp_name FROM proxies"), "cli_a.web");
  EXPECT_EQ(Scalar("SELECT value FROM settings WHERE key='k'"), "v");
  // A new client starts at version 1, as the next test shows, so one bump gives 2.
  EXPECT_EQ(Scalar("SELECT config_version FROM clients"), "2");
}

TEST_F(TransactionTest, AFnThatFailsOrThrowsLeavesNoWrites) {
  // Created before the transaction, so it must outlast both failures with its version still 1.
  std::int64_t kept = AddClient("cli_kept");
  struct Case {
    std::string what;
    bool throws;
  } cases[] = {{"returns an error", false}, {"throws", true}};
  for (const Case& c : cases) {
    auto run = [&] {
      return st().Transaction([&]() -> Result<void> {
        std::int64_t id = AddClient("cli_new");
        AddProxy(id, "web", "cli_new.web");
        TRY(st().SetSettings({{"k", "v"}}));
        TRY(st().BumpConfigVersion(kept));
        // Both failures come after all four writes, so there is something of each kind to undo.
        if (c.throws) throw std::runtime_error("boom");
        return util::fail("refused");
      });
    };
    if (c.throws) {
      EXPECT_THROW(run(), std::runtime_error);
    } else {
      auto r = run();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "refused");  // fn's error, unchanged
    }
    EXPECT_EQ(Scalar("SELECT group_concat(client_id) FROM clients"), "cli_kept") << c.what;
    EXPECT_EQ(Scalar("SELECT config_version FROM clients"), "1") << c.what;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM proxies"), "0") << c.what;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM settings"), "0") << c.what;

    // The connection is out of the transaction and free for other threads.
    std::thread other([&] { EXPECT_TRUE(st().SetSettings({{"after", c.what}})) << c.what; });
    other.join();
    EXPECT_EQ(Scalar("SELECT value FROM settings WHERE key='after'"), c.what);
    // The row from the other thread would otherwise break the next case's count of 0 settings.
    Exec("DELETE FROM settings");
  }
}

TEST_F(TransactionTest, ANestedTransactionIsASavepoint) {
  struct Case {
    std::string what;
    bool inner_ok;
    bool outer_ok;
    std::string want_keys;
  } cases[] = {
      {"both succeed", true, true, "inner,outer"},
      {"inner fails, outer succeeds", false, true, "outer"},
      {"inner succeeds, outer fails", true, false, ""},
  };
  for (const Case& c : cases) {
    auto outer = st().Transaction([&]() -> Result<void> {
      TRY(st().SetSettings({{"outer", "1"}}));
      auto inner = st().Transaction([&]() -> Result<void> {
        TRY(st().SetSettings({{"inner", "1"}}));
        if (!c.inner_ok) return util::fail("inner refused");
        return {};
      });
      // The inner result is only checked, not passed on, so the outer function can still succeed
      // after an inner failure.
      EXPECT_EQ(inner.has_value(), c.inner_ok) << c.what;
      if (!c.outer_ok) return util::fail("outer refused");
      return {};
    });
    EXPECT_EQ(outer.has_value(), c.outer_ok) << c.what;
    // The subquery fixes the order of the keys; with no rows group_concat yields NULL, expected
    // here as an empty string.
    EXPECT_EQ(Scalar("SELECT group_concat(key) FROM (SELECT key FROM settings ORDER BY key)"), c.want_keys)
        << c.what;
    Exec("DELETE FROM settings");
  }
}

TEST_F(TransactionTest, AnotherThreadSeesNothingHalfDoneAndItsWritesWait) {
  tollgard::testing::Latch inside(1);
  std::string seen;
  std::string written;
  std::thread reader([&] {
    inside.wait();
    // Issued while the transaction runs: a read sees the last commit, never a
    // step in between; a write waits for the end and comes after it.
    auto values = st().GetSettings();
    ASSERT_TRUE(values) << values.error().message();
    seen = values->contains("step") ? values->at("step") : "<none>";
    ASSERT_TRUE(st().SetSettings({{"after", "1"}}));
    written = st().GetSettings()->at("step");
  });
  auto done = st().Transaction([&]() -> Result<void> {
    for (int step = 1; step <= 100; ++step) {
      TRY(st().SetSettings({{"step", std::to_string(step)}}));
      // Releasing the reader after the first write lets it start while uncommitted steps exist.
      if (step == 1) inside.count_down();
    }
    return {};
  });
  // Joined before the assertion, since returning with a joinable thread would end the process, and
  // before seen and written are read.
  reader.join();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(seen == "<none>" || seen == "100") << seen;
  EXPECT_EQ(written, "100");
}

TEST_F(TransactionTest, AClosedStoreRunsNothing) {
  ASSERT_TRUE(st().Close());
  // Tells a refusal before the function runs from a rollback after it.
  bool ran = false;
  auto r = st().Transaction([&]() -> Result<void> {
    ran = true;
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sql: database is closed");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tollgard::store
