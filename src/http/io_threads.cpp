#include "http/io_threads.h"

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

}  // namespace

struct IoThreads::Impl {
  explicit Impl(int threads) : io(threads), work(asio::make_work_guard(io)) {}
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> threads;
};

IoThreads::IoThreads(int threads) : impl_(std::make_unique<Impl>(threads)) {
  for (int i = 0; i < threads; ++i) impl_->threads.emplace_back([io = &impl_->io] { RunUntilStopped(*io); });
}

IoThreads::~IoThreads() {
  Stop();
}

asio::io_context& IoThreads::context() {
  return impl_->io;
}

void IoThreads::Stop() {
  impl_->work.reset();
  impl_->io.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  impl_->threads.clear();
}

}  // namespace tollgard::http
