// The blocking-work pool: when a caller resumes, and what a failing job gives it.
#include "http/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace tollgard::http {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPoolTest, AFinishedJobsCallerResumesWithoutWaitingForTheJobsQueuedAfterIt) {
  WorkerPool pool(1);
  asio::io_context io;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> firstResumed;
  std::future<void> resumed = firstResumed.get_future();
  bool secondSawTheResume = false;

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Named first: g++ 12 destroys a capturing lambda built inside a
        // co_await expression twice.
        auto wait = [released] { released.wait(); };
        co_await pool.Run(wait);
        firstResumed.set_value();
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Only the first caller's resumption ends this job; the bound keeps a
        // broken pool from hanging the test.
        co_await pool.Run([&] { secondSawTheResume = resumed.wait_for(30s) == std::future_status::ready; });
      },
      asio::detached);
  io.poll();  // both jobs are queued, the first one holds the pool's only thread
  release.set_value();
  io.run();
  EXPECT_TRUE(secondSawTheResume);
}

TEST(WorkerPoolTest, AJobsExceptionIsThrownInTheCaller) {
  WorkerPool pool(1);
  asio::io_context io;
  std::string caught;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          co_await pool.Run([] { throw std::runtime_error("job failed"); });
        } catch (const std::runtime_error& e) {
          caught = e.what();
        }
      },
      asio::detached);
  io.run();
  EXPECT_EQ(caught, "job failed");
}

}  // namespace
}  // namespace tollgard::http
