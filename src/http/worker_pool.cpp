#include "http/worker_pool.h"

#include <exception>
#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tollgard::http {

struct WorkerPool::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

WorkerPool::WorkerPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

WorkerPool::~WorkerPool() = default;

asio::awaitable<void> WorkerPool::Run(std::function<void()> job) {
  // The end of the job hands the caller straight to its own executor: going
  // through the pool's queue would leave a finished job waiting behind the
  // jobs queued after it.
  // A job's exception is rethrown in the caller.
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
      [this](auto handler, std::function<void()> work) {
        auto caller = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(impl_->pool, [work = std::move(work), handler = std::move(handler),
                                 caller = std::move(caller)]() mutable {
          std::exception_ptr failure;
          try {
            work();
          } catch (...) {
            failure = std::current_exception();
          }
          asio::dispatch(caller.get_executor(), asio::append(std::move(handler), failure));
        });
      },
      asio::use_awaitable, std::move(job));
}

void WorkerPool::Join() {
  impl_->pool.join();
}

}  // namespace tollgard::http
