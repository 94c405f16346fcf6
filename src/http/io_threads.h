#pragma once

#include <memory>

namespace boost::asio {
class io_context;
}

namespace tollgard::http {

// One io_context run by a fixed number of threads until Stop; both HTTP
// servers of the process share it.
class IoThreads {
 public:
  explicit IoThreads(int threads);
  // Stops and joins.
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  boost::asio::io_context& context();
  // Stops the context and joins its threads; work still queued is dropped.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tollgard::http
