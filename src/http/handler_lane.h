#pragma once

#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "http/http.h"

namespace tollgard::http {

namespace asio = boost::asio;

// Threads of their own for handlers that block on the database (the admin
// API's reads and its synced writes). On an I/O thread such a handler would
// hold up every other connection of that thread, frps's calls among them, for
// as long as the disk takes: a burst of admin writes or a stalled disk would
// then reach the tunnels.
class HandlerLane {
 public:
  explicit HandlerLane(std::size_t threads);
  // Joins.
  ~HandlerLane();
  HandlerLane(const HandlerLane&) = delete;
  HandlerLane& operator=(const HandlerLane&) = delete;

  // Runs `handler` on the lane; the awaiting coroutine resumes on its own
  // executor with the answer (or the handler's exception).
  asio::awaitable<Response> Run(asio::awaitable<Response> handler);

  // Lets the handlers that run finish, then ends the threads.
  void Join();

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace tollgard::http
