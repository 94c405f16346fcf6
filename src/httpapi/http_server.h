#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "httpapi/http.h"
#include "util/error.h"

namespace boost::asio {
class io_context;
}

namespace tollgard::httpapi {

// An HTTP/1.1 server on an io_context that other threads run: a coroutine per
// connection, keep-alive, and one time-out only: the header of a request must
// arrive within `header_timeout` (for the first request counted from accept,
// for later ones from their first byte). Bodies, writes and idle kept-alive
// connections are not timed.
//
// Lifecycle: Listen, then Serve (or Start and Wait); end with Shutdown (stop
// accepting, let requests in progress finish, close idle connections, cut the
// rest at the deadline) or Close (cut everything now). The handler, and what it
// refers to, must stay alive until the io_context has stopped.
class HttpServer {
 public:
  HttpServer(asio::io_context& io, Handler handler, std::chrono::steady_clock::duration header_timeout);
  // Closes at once.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on `addr`:`port`. An empty address means every
  // interface; port 0 takes a free port. Errors read like
  // "listen tcp 0.0.0.0:7001: bind: address already in use".
  util::Result<void> Listen(std::string_view addr, int port);
  // The bound port (after Listen).
  std::uint16_t Port() const;

  // Begins accepting on the io_context and returns at once.
  void Start();
  // Blocks until accepting has ended: success after Shutdown or Close, or
  // the error that stopped the acceptor ("accept tcp ...: ..."), or
  // "http: server is not listening" without a successful Listen.
  util::Result<void> Wait();
  // Start, then Wait.
  util::Result<void> Serve();

  // Graceful stop; blocks the calling thread (never call it from an I/O
  // thread). Waiting handlers see their ShutdownSignal raised. Success when
  // every connection ended before `deadline`; otherwise the remaining
  // connections are cut and the result is "http: shutdown deadline exceeded".
  util::Result<void> Shutdown(std::chrono::steady_clock::time_point deadline);
  // Stops accepting and cuts every connection now, without waiting.
  void Close();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tollgard::httpapi
