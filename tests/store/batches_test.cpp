// Writes queued for the writer thread: committed together, each undone alone
// when it fails, settled only after the commit, and drained by Close.
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "store/fixture.h"
#include "support/latch.h"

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

}  // namespace
}  // namespace tollgard::store
