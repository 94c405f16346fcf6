#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

namespace tollgard::http {

namespace asio = boost::asio;

// Threads for blocking work (bcrypt, running frps's commands, saving
// settings), so that an I/O thread never waits on it. Handlers await it.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  // Waits for the jobs that run; jobs not yet started are dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on a pool thread; the awaiting coroutine resumes on its own
  // executor once the job has returned. The job runs to its end even if the
  // awaiting request is cancelled meanwhile.
  asio::awaitable<void> Run(std::function<void()> job);

  // Run for a job with a result: `auto hash = co_await pool.Compute([&] { return f(); });`
  template <typename Fn>
  asio::awaitable<std::invoke_result_t<Fn&>> Compute(Fn fn) {
    std::optional<std::invoke_result_t<Fn&>> out;
    co_await Run([&] { out.emplace(fn()); });
    co_return std::move(*out);
  }

  // Waits for every queued and running job, then ends the threads.
  void Join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tollgard::http
