/*
 * Moves blocking jobs off the caller's executor: the awaiting coroutine is suspended while a pool
 * thread runs the job, then resumes.
 */
#include "httpapi/worker_pool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tollgard::httpapi {

struct WorkerPool::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

WorkerPool::WorkerPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

WorkerPool::~WorkerPool() = default;

asio::awaitable<void> WorkerPool::Run(std::function<void()> job) {
  co_await asio::co_spawn(
      impl_->pool.get_executor(),
      [job = std::move(job)]() -> asio::awaitable<void> {
        // An exception from the job leaves this coroutine and is rethrown at the caller's
        // co_await.
        job();
        co_return;
      },
      asio::use_awaitable);
}

void WorkerPool::Join() {
  impl_->pool.join();
}

}  // namespace tollgard::httpapi
