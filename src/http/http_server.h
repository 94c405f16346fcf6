#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "http/http.h"
#include "util/error.h"

namespace tollgard::http {

class IoThreads;

// How long a connection may take over each step, and how many may be open.
struct ConnectionLimits {
  // The header of a request must arrive within this (the first request's
  // counted from accept, later ones' from their first byte); it is also the
  // longest pause between two reads of a body.
  std::chrono::steady_clock::duration header_timeout = std::chrono::seconds(10);
  // A body must have arrived this long after its header.
  std::chrono::steady_clock::duration body_timeout = std::chrono::seconds(60);
  // A kept-alive connection may wait this long for its next request.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(60);
  // An answer must have been taken by the peer within this.
  std::chrono::steady_clock::duration write_timeout = std::chrono::seconds(60);
  // After a shutdown begins, idle kept-alive connections stay open and read
  // this long: a request that arrives is answered (with Connection: close);
  // whatever is still idle then is closed.
  std::chrono::steady_clock::duration shutdown_grace = std::chrono::seconds(1);
  // A connection the server ends is half-closed, then read (and what arrives
  // dropped) until the peer closes too or this long has passed.
  std::chrono::steady_clock::duration linger = std::chrono::seconds(1);
  // Open connections at most; at the cap the server accepts again as soon as
  // one ends. 0: no cap.
  std::size_t max_connections = 0;
};

// An HTTP/1.1 server on I/O threads: a coroutine per connection, each on one
// thread taken in turn, keep-alive, and the time limits of ConnectionLimits. A handler's
// own run time is not limited (a long-poll bounds its wait itself). Nothing a
// peer sends can end more than its own connection: an exception on one
// connection is logged and closes that connection.
//
// Lifecycle: Listen (or Adopt), then Serve (or Start and Wait); end with Shutdown (stop
// accepting, let requests in progress finish, close idle connections, cut the
// rest at the deadline) or Close (cut everything now). The handler, and what it
// refers to, must stay alive until the I/O threads have stopped.
class HttpServer {
 public:
  // Serves `site`: its handler, behind its body policy and budget.
  HttpServer(IoThreads& threads, Site site, const ConnectionLimits& limits);
  // Serves `handler` with every body read and its first kMaxBodyBytes kept.
  HttpServer(IoThreads& threads, Handler handler, const ConnectionLimits& limits);
  // Closes at once.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on `addr`:`port`. An empty address means every
  // interface; port 0 takes a free port. Errors read like
  // "listen tcp 0.0.0.0:7001: bind: address already in use".
  util::Result<void> Listen(std::string_view addr, int port);
  // Instead of Listen: serves on `native_socket`, a TCP socket already bound
  // and listening (passed by systemd's socket activation); the server owns it
  // from then on. Gives the address it listens on ("127.0.0.1:7100").
  // Errors read like "adopt socket 3: not a listening socket".
  util::Result<std::string> Adopt(std::intptr_t native_socket);
  // The bound port (after Listen).
  std::uint16_t Port() const;

  // Fields set on every answer of this server, its own refusals included
  // (unless the handler set the same field). Call before Start.
  void SetAnswerHeaders(Headers headers);
  // Tells `observer` of every answer of the handler. Call before Start.
  void SetAnswerObserver(AnswerObserver observer);

  // Begins accepting on an I/O thread and returns at once.
  void Start();
  // Blocks until accepting has ended: success after Shutdown or Close, or
  // the error that stopped the acceptor ("accept tcp ...: ..."), or
  // "http: server is not listening" without a successful Listen.
  util::Result<void> Wait();
  // Start, then Wait.
  util::Result<void> Serve();

  // Begins the graceful stop and returns at once: accepting ends, waiting
  // handlers see their ShutdownSignal raised, every answer from now on carries
  // Connection: close, and idle connections are closed once the grace
  // (ConnectionLimits::shutdown_grace) has passed. Safe from any thread; a
  // second call does nothing. Two servers that stop together begin both first.
  void BeginShutdown();
  // BeginShutdown, then blocks the calling thread (never call it from an I/O
  // thread) until every connection has ended. Success when that was before
  // `deadline`; otherwise the remaining connections are cut and the result is
  // "http: shutdown deadline exceeded".
  util::Result<void> Shutdown(std::chrono::steady_clock::time_point deadline);
  // Stops accepting and cuts every connection now, without waiting.
  void Close();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tollgard::http
