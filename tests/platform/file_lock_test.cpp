// The lock that keeps two applications of frps's file apart, in one process
// and across processes.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

namespace tollgard::platform {
namespace {

using namespace std::chrono_literals;

TEST(FileLock, ASecondHolderWaitsUntilTheFirstLetsGo) {
  testing::TempDir dir;
  const std::string path = dir / "frps.toml.lock";
  std::atomic<bool> second_holds{false};
  // Declared outside the block so that it can be joined after the first lock is gone. Joining
  // inside would wait forever, as the thread itself waits for that lock.
  std::thread second;
  {
    auto first = FileLock::Acquire(path);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(std::filesystem::exists(path));
    second = std::thread([&] {
      auto lock = FileLock::Acquire(path);
      ASSERT_TRUE(lock) << lock.error().message();
      second_holds = true;
    });
    // Time for the second thread to start and try. If it starts late the check still passes, so a
    // slow machine causes no false failure.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(second_holds) << "the second holder did not wait";
  }
  second.join();
  EXPECT_TRUE(second_holds);
  EXPECT_TRUE(std::filesystem::exists(path)) << "the lock file stays";
}

// Both the moved-from and the new object are destroyed at the end of the block, and only the new
// one may release the lock.
TEST(FileLock, AMovedLockIsStillHeldOnce) {
  testing::TempDir dir;
  const std::string path = dir / "moved.lock";
  {
    auto lock = FileLock::Acquire(path);
    ASSERT_TRUE(lock);
    FileLock moved = std::move(*lock);
  }
  // Released exactly once: taking it again does not wait.
  auto again = FileLock::Acquire(path);
  EXPECT_TRUE(again) << again.error().message();
}

// Acquire creates the lock file but not its folder, and the error names the path.
TEST(FileLock, AFolderThatIsNotThereIsAnError) {
  testing::TempDir dir;
  auto lock = FileLock::Acquire(dir / "missing/frps.toml.lock");
  ASSERT_FALSE(lock);
  EXPECT_NE(lock.error().message().find("missing"), std::string::npos) << lock.error().message();
}

}  // namespace
}  // namespace tollgard::platform
