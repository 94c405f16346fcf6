#include "http/io_threads.h"

#include <atomic>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "util/log.h"

namespace tollgard::http {

namespace asio = boost::asio;

namespace {

// Connections catch their own failures; should anything still escape a
// handler, it costs one log line, not the process.
void RunUntilStopped(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      util::log::Error("http: I/O thread caught a failure", {{"err", e.what()}});
    }
  }
}

// One thread's context. The hint 1 tells Asio that one thread runs it;
// other threads still post to it (offloaded work, wake-ups), so it keeps its
// lock.
struct Context : asio::io_context {
  Context() : asio::io_context(1) {}
  // Destroys the handlers still queued, and the coroutines they hold.
  void DropQueued() { shutdown(); }
};

struct Loop {
  Loop() : work(asio::make_work_guard(io)) {}
  Context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;
};

}  // namespace

struct IoThreads::Impl {
  std::vector<std::unique_ptr<Loop>> loops;
  std::atomic<std::size_t> next{0};
};

IoThreads::IoThreads(int threads) : impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < std::max(threads, 1); ++i) impl_->loops.push_back(std::make_unique<Loop>());
  for (auto& loop : impl_->loops) loop->thread = std::thread([io = &loop->io] { RunUntilStopped(*io); });
}

// A server's objects span the contexts (its acceptor on one, connections
// on all, each coroutine holding the server), so what is still queued on
// every context is dropped before the first context goes away.
IoThreads::~IoThreads() {
  Stop();
  for (auto& loop : impl_->loops) loop->io.DropQueued();
}

asio::io_context& IoThreads::Next() {
  std::size_t i = impl_->next.fetch_add(1, std::memory_order_relaxed);
  return impl_->loops[i % impl_->loops.size()]->io;
}

void IoThreads::Stop() {
  for (auto& loop : impl_->loops) {
    loop->work.reset();
    loop->io.stop();
  }
  for (auto& loop : impl_->loops) {
    if (loop->thread.joinable()) loop->thread.join();
  }
}

}  // namespace tollgard::http
