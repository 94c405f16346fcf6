#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "http/resume_inbox.h"

namespace tollgard::http {
namespace {

// Resumptions added from another thread run on the loop's thread, in the
// order they were added.
TEST(ResumeInboxTest, RunsWhatAnotherThreadAddsOnTheLoopInOrder) {
  asio::io_context io(1);
  asio::any_io_executor loop = io.get_executor();
  std::vector<int> ran;
  std::vector<std::thread::id> threads;
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) {
      ResumeInbox::Of(loop).Add(loop, [&, i] {
        ran.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
    }
  });
  writer.join();
  io.run();
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// A resumption that throws leaves the loop's run as a posted job's failure
// would; the ones added after it are not lost.
TEST(ResumeInboxTest, AFailureLeavesTheRunAndTheRestStillRun) {
  asio::io_context io(1);
  asio::any_io_executor loop = io.get_executor();
  std::vector<std::string> ran;
  ResumeInbox::Of(loop).Add(loop, [&] { ran.push_back("first"); });
  ResumeInbox::Of(loop).Add(loop, [] { throw std::runtime_error("resumption failed"); });
  ResumeInbox::Of(loop).Add(loop, [&] { ran.push_back("third"); });
  EXPECT_THROW(io.run(), std::runtime_error);
  io.restart();
  io.run();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "third"}));
}

}  // namespace
}  // namespace tollgard::http
