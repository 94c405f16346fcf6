// Writes queued for the writer thread: committed together, each undone alone
// when it fails, settled only after the commit, and drained by Close.
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "store/fixture.h"
#include "support/latch.h"
#include "util/error.h"

namespace tollgard::store {
namespace {

using BatchesTest = StoreTest;

TEST_F(BatchesTest, EachWriteSettlesAfterItsCommitAndAFailureIsUndoneAlone) {
  std::int64_t c = AddClient("cli_a");
  auto logged = st().Queue([&] { return st().AddLog(c, "", "client_login", "info", "ok", ""); });
  auto failed = st().Queue([&]() -> Result<void> {
    TRY(st().AddLog(c, "", "proxy_start", "info", "undone with its write", ""));
    return util::fail("refused");
  });
  auto thrown = st().Queue([&]() -> Result<void> {
    TRY(st().AddLog(c, "", "proxy_stop", "info", "undone with its write", ""));
    throw std::runtime_error("boom");
  });
  auto touched = st().Queue([&] { return st().TouchClient("cli_a", "192.0.2.1"); });

  EXPECT_TRUE(logged->Wait());
  EXPECT_EQ(failed->Wait().error().message(), "refused");
  EXPECT_EQ(thrown->Wait().error().message(), "boom");
  EXPECT_TRUE(touched->Wait());
  // Seen from another connection: the others are committed.
  EXPECT_EQ(Scalar("SELECT group_concat(event) FROM connection_logs"), "client_login");
  EXPECT_EQ(Scalar("SELECT last_ip FROM clients"), "192.0.2.1");
}

TEST_F(BatchesTest, WritesFromManyThreadsShareCommitsAndAllLand) {
  std::int64_t c = AddClient("cli_a");
  constexpr int kThreads = 8;
  constexpr int kEach = 50;
  tollgard::testing::Latch start(kThreads);
  std::vector<std::jthread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(st().Queue([&] { return st().AddLog(c, "", "client_login", "info", "x", ""); })->Wait());
      }
    });
  }
  writers.clear();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM connection_logs"), std::to_string(kThreads * kEach));
}

TEST_F(BatchesTest, CloseDrainsTheQueueAndLaterWritesFail) {
  std::int64_t c = AddClient("cli_a");
  std::vector<std::shared_ptr<Written>> queued;
  for (int i = 0; i < 100; ++i) {
    queued.push_back(st().Queue([&] { return st().AddLog(c, "", "client_login", "info", "x", ""); }));
  }
  ASSERT_TRUE(st().Close());
  for (auto& w : queued) EXPECT_TRUE(w->Wait());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM connection_logs"), "100");
  EXPECT_FALSE(st().Queue([] { return Result<void>{}; })->Wait());
}

// The writer checkpoints nothing itself: the log must still be copied back
// and reused, not grow with everything ever written.
TEST_F(BatchesTest, TheWriteAheadLogStaysBoundedUnderQueuedWrites) {
  std::int64_t c = AddClient("cli_a");
  const std::string message(100 * 1024, 'x');
  constexpr int kBatches = 400;  // 40 MiB of log text in all
  for (int i = 0; i < kBatches; ++i) {
    ASSERT_TRUE(st().Queue([&] { return st().AddLog(c, "", "client_login", "info", message, ""); })->Wait());
  }
  EXPECT_LT(std::filesystem::file_size(path_ + "-wal"), 20u * 1024 * 1024);
}

// Past a checkpoint's worth of log, and well short of the length at which
// the writer would copy the log back itself, the checkpointer's own
// connection copies it into the database file.
TEST_F(BatchesTest, TheCheckpointerCopiesTheLogBackBeforeTheWriterWould) {
  std::int64_t c = AddClient("cli_a");
  const std::string message(100 * 1024, 'x');
  constexpr int kBatches = 60;  // about 1,500 pages of log
  for (int i = 0; i < kBatches; ++i) {
    ASSERT_TRUE(st().Queue([&] { return st().AddLog(c, "", "client_login", "info", message, ""); })->Wait());
  }
  // A pass copies at least the 1,000 pages that asked for it; the database
  // file holds a few dozen before.
  const auto copiedBack = [&] { return std::filesystem::file_size(path_) > 2u * 1024 * 1024; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!copiedBack() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(copiedBack());
}

// A writer held up (here by a transaction of another thread, as a sync pass
// or a stalled disk would hold it) leaves the queue to grow to its bound;
// past it a write is dropped at once, never waited for, and counted.
TEST_F(BatchesTest, PastItsBoundTheQueueDropsWritesAtOnceAndCountsThem) {
  std::int64_t c = AddClient("cli_a");
  tollgard::testing::Latch holding(1);
  tollgard::testing::Latch release(1);
  std::jthread holder([&] {
    (void)st().Transaction([&] {
      holding.count_down();
      release.wait();
      return Result<void>{};
    });
  });
  // Also when an assertion ends the test early.
  struct ReleaseAtEnd {
    tollgard::testing::Latch& release;
    ~ReleaseAtEnd() { release.count_down(); }
  } releaseAtEnd{release};
  holding.wait();
  // The writer takes this one and waits for the connection.
  auto first = st().Queue([&] { return st().AddLog(c, "", "client_login", "info", "before", ""); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (st().QueuedWrites() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(st().QueuedWrites(), 0u);

  int ran = 0;  // on the writer thread only
  std::vector<std::shared_ptr<Written>> kept;
  kept.reserve(Store::kMostQueuedWrites);
  for (std::size_t i = 0; i < Store::kMostQueuedWrites; ++i) {
    kept.push_back(st().Queue([&ran] {
      ++ran;
      return Result<void>{};
    }));
  }
  EXPECT_EQ(st().QueuedWrites(), Store::kMostQueuedWrites);
  EXPECT_EQ(st().Dropped().Total, 0u);
  EXPECT_FALSE(st().Dropped().Last);

  const auto before = std::chrono::steady_clock::now();
  auto dropped = st().Queue([&ran] {
    ++ran;
    return Result<void>{};
  });
  auto alsoDropped = st().Queue([&ran] {
    ++ran;
    return Result<void>{};
  });
  auto outcome = dropped->Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "写入队列已满（50000 条待写）");
  EXPECT_FALSE(alsoDropped->Wait());
  DroppedWrites::Summary lost = st().Dropped();
  EXPECT_EQ(lost.Total, 2u);
  ASSERT_TRUE(lost.Last);
  EXPECT_EQ(lost.Last->Writes, 2u);
  EXPECT_EQ(lost.Last->Error, "写入队列已满（50000 条待写）");
  EXPECT_EQ(lost.Last->StartedAt.size(), std::string("2026-01-01T00:00:00Z").size()) << lost.Last->StartedAt;
  EXPECT_EQ(lost.Last->EndedAt, "");

  release.count_down();
  holder.join();
  EXPECT_TRUE(first->Wait());
  st().Flush();
  for (auto& w : kept) EXPECT_TRUE(w->Wait());
  EXPECT_EQ(ran, static_cast<int>(Store::kMostQueuedWrites));
  EXPECT_EQ(st().QueuedWrites(), 0u);
  // Batches that change nothing prove nothing of the disk; one that writes a
  // row ends the episode, and its count is kept.
  EXPECT_EQ(st().Dropped().Last->EndedAt, "");
  EXPECT_TRUE(st().Queue([&] { return st().AddLog(c, "", "client_login", "info", "after", ""); })->Wait());
  lost = st().Dropped();
  EXPECT_EQ(lost.Total, 2u);
  ASSERT_TRUE(lost.Last);
  EXPECT_EQ(lost.Last->Writes, 2u);
  EXPECT_NE(lost.Last->EndedAt, "");
}

// A write that fails is lost like a dropped one: counted, in an episode that
// lasts until a batch commits whole.
TEST_F(BatchesTest, FailedWritesAreCountedUntilABatchCommitsWhole) {
  std::int64_t c = AddClient("cli_a");
  auto failing = [] { return Result<void>{util::fail("disk I/O error")}; };
  EXPECT_FALSE(st().Queue(failing)->Wait());
  EXPECT_FALSE(st().Queue(failing)->Wait());
  DroppedWrites::Summary lost = st().Dropped();
  EXPECT_EQ(lost.Total, 2u);
  ASSERT_TRUE(lost.Last);
  EXPECT_EQ(lost.Last->Writes, 2u);
  EXPECT_EQ(lost.Last->Error, "disk I/O error");
  EXPECT_EQ(lost.Last->EndedAt, "");

  EXPECT_TRUE(st().Queue([&] { return st().AddLog(c, "", "client_login", "info", "ok", ""); })->Wait());
  lost = st().Dropped();
  EXPECT_EQ(lost.Total, 2u);
  ASSERT_TRUE(lost.Last);
  EXPECT_NE(lost.Last->EndedAt, "");

  // The next failure begins another episode.
  EXPECT_FALSE(st().Queue([] { return Result<void>{util::fail("database or disk is full")}; })->Wait());
  lost = st().Dropped();
  EXPECT_EQ(lost.Total, 3u);
  ASSERT_TRUE(lost.Last);
  EXPECT_EQ(lost.Last->Writes, 1u);
  EXPECT_EQ(lost.Last->Error, "database or disk is full");
  EXPECT_EQ(lost.Last->EndedAt, "");
}

}  // namespace
}  // namespace tollgard::store
