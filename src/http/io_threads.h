#pragma once

#include <memory>

namespace boost::asio {
class io_context;
}

namespace tollgard::http {

// A fixed number of I/O threads, each running an io_context of its own until
// Stop. A connection lives on one thread from accept to close, so its code
// needs no lock or strand, and no request ever wakes a second thread; both
// HTTP servers of the process share the threads.
class IoThreads {
 public:
  explicit IoThreads(int threads);
  // Stops and joins.
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  // The io_context of the next thread in turn; safe from any thread.
  boost::asio::io_context& Next();
  // Stops every context and joins the threads; work still queued is dropped.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tollgard::http
