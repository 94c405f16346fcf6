/*
 * Runs an HTTP server on a caller's io_context. An accept loop on its own strand starts one
 * coroutine per connection, on that connection's strand, which reads a request, calls the handler
 * and writes the answer until the connection ends. Impl::mu guards the connection map, the idle
 * flags and the start and stop state; other threads reach a running connection's socket by posting
 * to its strand. Listen comes before Start. Shutdown closes idle connections and gives busy ones
 * until its deadline, while Close cuts them all.
 */
#include "httpapi/http_server.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "httpapi/listen_address.h"
#include "httpapi/request_target.h"
#include "httpapi/shutdown_signal.h"
#include "util/log.h"
#include "util/text.h"

namespace tollgard::httpapi {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr std::uint32_t kMaxHeaderBytes = 1 << 20;
constexpr std::size_t kReadChunk = 16 * 1024;
// Makes awaited operations return their error code as a value instead of throwing it.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Shared by the connection map, its session coroutine and any posted close, so it lives until the
// last of them is done.
struct Connection {
  Connection(tcp::socket socket, std::string peer)
      : stream(std::move(socket)), remote_addr(std::move(peer)) {}
  beast::tcp_stream stream;  // its executor is the connection's strand
  std::string remote_addr;
  asio::cancellation_signal cancel;  // emitted only on that strand
  // True from the start, so Shutdown also closes a connection that has not sent a byte.
  bool idle = true;                  // guarded by Impl::mu
};

// Accept failures that pass: the acceptor retries after a pause.
bool IsTemporaryAcceptError(const error_code& ec) {
  // The errno values below have their meaning only in the system category.
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case EINTR:
    case EAGAIN:
    case ETIMEDOUT:
    case EPROTO:
    case EPERM:
      return true;
    default:
      return false;
  }
}

std::string HttpDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Tells a malformed request, which gets an answer, from a peer that closed between or within
// messages, which gets none. Socket errors and timeouts belong to other categories.
bool IsHttpParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// Writes `res`; for HEAD the header carries the body's length but no body follows.
asio::awaitable<bool> WriteResponse(beast::tcp_stream& stream, Response res, unsigned version, bool head,
                                    bool keep_alive) {
  http::response_header<> header;
  header.result(res.status);
  header.version(version);
  // insert keeps repeated names, so several Set-Cookie headers all go out; set would leave only
  // the last.
  for (const auto& [name, value] : res.headers.fields()) header.insert(name, value);
  if (header.find(http::field::date) == header.end()) header.set(http::field::date, HttpDate());
  if (head) {
    http::response<http::empty_body> msg{std::move(header)};
    msg.keep_alive(keep_alive);
    // Set by hand, since the message type has an empty body and would otherwise give no hint of
    // the real length.
    msg.content_length(res.body.size());
    auto [ec, n] = co_await http::async_write(stream, msg, kTuple);
    co_return !ec;
  }
  http::response<http::string_body> msg{std::move(header), std::move(res.body)};
  msg.keep_alive(keep_alive);
  msg.prepare_payload();
  auto [ec, n] = co_await http::async_write(stream, msg, kTuple);
  co_return !ec;
}

// Completes when the peer has gone (end of stream or reset) while a handler
// runs. A readiness report can be stale (its bytes were read already), so
// the socket is asked with a peek. Data that is there is the next pipelined
// request: it stays unread and there is nothing more to watch, so the wait
// lasts until cancelled.
asio::awaitable<void> WatchPeer(tcp::socket& socket) {
  for (;;) {
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, kTuple);
    if (ec) co_return;
    char byte;
    ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    // Zero is the end of the stream, a negative value an error such as a reset.
    if (n <= 0) co_return;
    break;
  }
  // This timer never expires; it ends when the handler finishes first and the other branch is
  // cancelled.
  asio::steady_timer forever(socket.get_executor(), Clock::time_point::max());
  co_await forever.async_wait(kTuple);
}

}  // namespace

// Held by shared_ptr because the accept loop, sessions and posted closes can outlast the
// HttpServer object. The io_context is only referenced and must outlive them.
struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io_context, Handler h, Clock::duration timeout)
      : io(io_context),
        handler(std::move(h)),
        header_timeout(timeout),
        accept_strand(asio::make_strand(io_context)),
        acceptor(accept_strand),
        backoff(accept_strand) {}

  asio::io_context& io;
  Handler handler;
  Clock::duration header_timeout;
  // Declared before the acceptor and the timer, which are constructed from it; members are
  // initialized in declaration order.
  asio::strand<asio::io_context::executor_type> accept_strand;
  tcp::acceptor acceptor;  // used on accept_strand once accepting began
  asio::steady_timer backoff;
  std::string listen_text;  // "0.0.0.0:7001", for accept errors
  std::uint16_t port = 0;
  bool listening = false;
  std::shared_ptr<ShutdownSignal> shutdown_signal = std::make_shared<ShutdownSignal>();

  std::mutex mu;
  // Signalled when accepting ends and when a connection leaves the map; Wait and Shutdown sleep on
  // it.
  std::condition_variable changed;
  bool stopping = false;  // Shutdown or Close has begun
  bool started = false;
  bool accept_done = false;
  util::Result<void> accept_result;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;

  asio::awaitable<util::Result<void>> AcceptLoop();
  asio::awaitable<void> Session(std::shared_ptr<Connection> conn, std::uint64_t id);
  asio::awaitable<void> Converse(Connection& conn);
  asio::awaitable<bool> ServeOne(Connection& conn, beast::flat_buffer& buffer,
                                 Clock::time_point header_deadline);
  asio::awaitable<std::optional<Response>> Answer(Connection& conn, Request& req);
  asio::awaitable<Response> CallHandler(Request& req);

  // Tests stopping and changes the flag under one lock. Shutdown's scan therefore either sees the
  // connection busy and waits for it, or sees it idle and the session gets false here and ends.
  bool SetIdle(Connection& conn, bool idle) {
    std::lock_guard lock(mu);
    if (stopping) return false;
    conn.idle = idle;
    return true;
  }
  bool Stopping() {
    std::lock_guard lock(mu);
    return stopping;
  }
  // Ends the loop in either of its waits: closing fails a pending accept, and cancelling the timer
  // sends it back to an accept that then fails. Callers set stopping first, so the loop takes that
  // failure as a normal end.
  void StopAccepting() {
    asio::post(accept_strand, [self = shared_from_this()] {
      error_code ec;
      self->acceptor.close(ec);
      self->backoff.cancel();
    });
  }
  // The signal reaches a handler that waits on something other than the socket; the close ends
  // reads and writes. Since the work is only posted, this may be called with mu held.
  static void Cut(const std::shared_ptr<Connection>& conn) {
    asio::post(conn->stream.get_executor(), [conn] {
      conn->cancel.emit(asio::cancellation_type::terminal);
      conn->stream.close();
    });
  }
};

asio::awaitable<util::Result<void>> HttpServer::Impl::AcceptLoop() {
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    // Each accepted socket gets its own strand, so its coroutine, watcher and cut never run at the
    // same time.
    auto [ec, accepted] = co_await acceptor.async_accept(asio::make_strand(io), kTuple);
    if (ec) {
      if (Stopping()) co_return util::Result<void>{};
      if (!IsTemporaryAcceptError(ec)) {
        co_return util::fail(fmt::format("accept tcp {}: {}", listen_text, SocketErrorText(ec)));
      }
      backoff.expires_after(pause);
      co_await backoff.async_wait(kTuple);
      // Repeated failures wait 5, 10, 20 ms and so on to 640 ms, then 1 s each time; a successful
      // accept starts again at 5 ms.
      pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::seconds(1));
      continue;
    }
    pause = std::chrono::milliseconds(5);
    error_code peer_ec;
    tcp::endpoint peer = accepted.remote_endpoint(peer_ec);
    if (peer_ec) continue;  // already gone
    auto conn = std::make_shared<Connection>(tcp::socket(std::move(accepted)), FormatEndpoint(peer));
    std::uint64_t id;
    {
      std::lock_guard lock(mu);
      // Checked under the lock that guards the insertion: a connection added after Shutdown or
      // Close had scanned the map would be missed by both.
      if (stopping) {
        conn->stream.close();
        continue;
      }
      id = next_id++;
      connections.emplace(id, conn);
    }
    // Binding the slot is what lets Cut's signal reach the session coroutine.
    asio::co_spawn(conn->stream.get_executor(), Session(conn, id),
                   asio::bind_cancellation_slot(conn->cancel.slot(), [](std::exception_ptr) {}));
  }
}

// Owns the connection's end: whatever way Converse finishes, the socket is closed before the entry
// is erased, so an empty map tells Shutdown that every session is over.
asio::awaitable<void> HttpServer::Impl::Session(std::shared_ptr<Connection> conn, std::uint64_t id) {
  auto self = shared_from_this();
  try {
    co_await Converse(*conn);
  } catch (const std::exception&) {
    // Cut by Close or the shutdown deadline, or a failed write: the connection ends.
  }
  error_code ec;
  conn->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  conn->stream.close();
  std::lock_guard lock(mu);
  connections.erase(id);
  changed.notify_all();
}

// The buffer outlives single requests, because one read may bring the start of the next request
// too. When bytes are left over, the idle wait is skipped.
asio::awaitable<void> HttpServer::Impl::Converse(Connection& conn) {
  beast::flat_buffer buffer;
  const Clock::time_point accepted = Clock::now();
  for (bool first = true;; first = false) {
    // Idle until the first byte of the next request. A new connection's header
    // limit runs from accept; a kept-alive connection waits without limit.
    if (buffer.size() == 0) {
      if (first) {
        conn.stream.expires_at(accepted + header_timeout);
      } else {
        conn.stream.expires_never();
      }
      auto [ec, n] = co_await conn.stream.async_read_some(buffer.prepare(kReadChunk), kTuple);
      if (ec) co_return;
      buffer.commit(n);
    }
    if (!SetIdle(conn, false)) co_return;
    // With a 10 s limit, a first byte 4 s after accept leaves 6 s for the rest of the header. A
    // later request gets the full 10 s from the moment its bytes are at hand.
    Clock::time_point header_deadline = first ? accepted + header_timeout : Clock::now() + header_timeout;
    if (!co_await ServeOne(conn, buffer, header_deadline)) co_return;
    if (!SetIdle(conn, true)) co_return;
  }
}

// Reads one request, answers it, and tells whether the connection stays open.
asio::awaitable<bool> HttpServer::Impl::ServeOne(Connection& conn, beast::flat_buffer& buffer,
                                                 Clock::time_point header_deadline) {
  // A parser handles one message, so each request gets a new one; buffer_body hands the body over
  // in pieces.
  http::request_parser<http::buffer_body> parser;
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(boost::none);
  conn.stream.expires_at(header_deadline);
  auto [header_ec, header_n] = co_await http::async_read_header(conn.stream, buffer, parser, kTuple);
  // The deadline is for the header only; left in place, it would also strike the later operations
  // on this stream.
  conn.stream.expires_never();
  if (header_ec) {
    if (header_ec == http::error::header_limit) {
      co_await WriteResponse(conn.stream, PlainText(431, "431 Request Header Fields Too Large"), 11, false,
                             false);
    } else if (IsHttpParseError(header_ec)) {
      co_await WriteResponse(conn.stream, PlainText(400, "400 Bad Request"), 11, false, false);
    }
    // Other errors, such as a timeout or a closed peer, end the connection without an answer.
    co_return false;
  }

  auto& msg = parser.get();
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  for (const auto& field : msg) req.headers.Add(field.name_string(), field.value());
  req.remote_addr = conn.remote_addr;
  req.shutdown = shutdown_signal;
  unsigned version = msg.version();
  bool keep_alive = msg.keep_alive();
  bool target_ok = ParseRequestTarget(req.target, req.path, req.raw_query);

  // A client that sent this header may hold its body back until it sees the interim answer, so it
  // must go out before the first body read.
  if (!parser.is_done() && version >= 11 && util::ToLowerAscii(req.headers.Get("Expect")) == "100-continue") {
    http::response<http::empty_body> go_on{http::status::continue_, version};
    auto [ec, n] = co_await http::async_write(conn.stream, go_on, kTuple);
    if (ec) co_return false;
  }
  std::array<char, kReadChunk> chunk;
  while (!parser.is_done()) {
    msg.body().data = chunk.data();
    msg.body().size = chunk.size();
    auto [ec, n] = co_await http::async_read(conn.stream, buffer, parser, kTuple);
    // need_buffer only says that the chunk is full; the next round offers the space again.
    if (ec && ec != http::error::need_buffer) {
      if (IsHttpParseError(ec))
        co_await WriteResponse(conn.stream, PlainText(400, "400 Bad Request"), 11, false, false);
      co_return false;
    }
    // After a read, size holds the unused space: 16384 offered with 384 left means 16000 bytes
    // arrived.
    std::size_t got = chunk.size() - msg.body().size;
    std::size_t room = kMaxBodyBytes - req.body.size();
    // Bytes beyond the limit are read but dropped, which leaves the stream at the start of the
    // next request; body_truncated tells the handler.
    req.body.append(chunk.data(), std::min(got, room));
    if (got > room) req.body_truncated = true;
  }

  if (!target_ok) {
    co_await WriteResponse(conn.stream, PlainText(400, "400 Bad Request"), version, false, false);
    co_return false;
  }
  std::optional<Response> res = co_await Answer(conn, req);
  if (!res) co_return false;  // the peer went away: nobody to answer
  // Asked again after the handler, so an answer finished during a shutdown tells the client that
  // the connection closes.
  keep_alive = keep_alive && !Stopping();
  bool written =
      co_await WriteResponse(conn.stream, std::move(*res), version, req.method == "HEAD", keep_alive);
  co_return written&& keep_alive;
}

// Runs the handler and the watcher side by side; the first to finish cancels the other. Index 1
// means the peer left first, and the result is empty.
asio::awaitable<std::optional<Response>> HttpServer::Impl::Answer(Connection& conn, Request& req) {
  using namespace asio::experimental::awaitable_operators;
  auto outcome = co_await (CallHandler(req) || WatchPeer(conn.stream.socket()));
  if (outcome.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(outcome));
}

asio::awaitable<Response> HttpServer::Impl::CallHandler(Request& req) {
  std::string failure;
  try {
    co_return co_await handler(req);
  } catch (const boost::system::system_error& e) {
    // A cancelled handler did not fail: rethrowing ends the session without an error log or a 500.
    if (e.code() == asio::error::operation_aborted) throw;
    failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  util::log::Error("http handler failed", {{"method", req.method}, {"path", req.path}, {"err", failure}});
  // The client gets a fixed text; the exception's message goes to the log only.
  co_return PlainText(500, "Internal Server Error");
}

HttpServer::HttpServer(asio::io_context& io, Handler handler,
                       std::chrono::steady_clock::duration header_timeout)
    : impl_(std::make_shared<Impl>(io, std::move(handler), header_timeout)) {}

// Does not wait for the sessions; they keep Impl alive until they end.
HttpServer::~HttpServer() {
  Close();
}

util::Result<void> HttpServer::Listen(std::string_view addr, int port) {
  impl_->listen_text = JoinHostPort(addr, port);
  TRY(OpenAcceptor(impl_->acceptor, addr, port, impl_->listen_text));
  // Read back from the socket, because port 0 lets the system choose one.
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->listening = true;
  return {};
}

std::uint16_t HttpServer::Port() const {
  return impl_->port;
}

// Only the first call has an effect. Each path that starts no loop sets accept_done itself, or
// Wait would block forever.
void HttpServer::Start() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->started) return;
    impl_->started = true;
    if (impl_->stopping) {  // closed before it began: nothing to accept
      impl_->accept_done = true;
      impl_->changed.notify_all();
      return;
    }
    if (!impl_->listening) {
      impl_->accept_done = true;
      impl_->accept_result = util::fail("http: server is not listening");
      impl_->changed.notify_all();
      return;
    }
  }
  asio::co_spawn(impl_->accept_strand, impl_->AcceptLoop(),
                 [self = impl_](std::exception_ptr failure, util::Result<void> result) {
                   std::lock_guard lock(self->mu);
                   self->accept_done = true;
                   // failure is set when the loop ended by an exception, and result then carries
                   // nothing of use.
                   self->accept_result = failure ? util::fail("http: acceptor failed") : std::move(result);
                   self->changed.notify_all();
                 });
}

// Blocks the calling thread, so the io_context must be run by another one. Only Start leads to
// accept_done.
util::Result<void> HttpServer::Wait() {
  std::unique_lock lock(impl_->mu);
  impl_->changed.wait(lock, [&] { return impl_->accept_done; });
  return impl_->accept_result;
}

util::Result<void> HttpServer::Serve() {
  Start();
  return Wait();
}

util::Result<void> HttpServer::Shutdown(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::shared_ptr<Connection>> idle;
  {
    std::lock_guard lock(impl_->mu);
    // Set in the same locked section as the scan, so no connection can turn busy or join unnoticed
    // in between.
    impl_->stopping = true;
    for (auto& [id, conn] : impl_->connections) {
      if (conn->idle) idle.push_back(conn);
    }
  }
  impl_->StopAccepting();
  // Handlers hold this signal through req.shutdown, so a long wait can end early.
  impl_->shutdown_signal->Raise();
  for (auto& conn : idle) {
    asio::post(conn->stream.get_executor(), [conn] { conn->stream.close(); });
  }
  std::unique_lock lock(impl_->mu);
  if (impl_->changed.wait_until(lock, deadline, [&] { return impl_->connections.empty(); })) return {};
  // The lock is held again after the wait. The cuts are only posted, so the call returns before
  // those sessions have ended.
  for (auto& [id, conn] : impl_->connections) Impl::Cut(conn);
  return util::fail("http: shutdown deadline exceeded");
}

// Cuts busy connections as well and returns at once, without waiting for their sessions to leave
// the map.
void HttpServer::Close() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    for (auto& [id, conn] : impl_->connections) Impl::Cut(conn);
  }
  impl_->StopAccepting();
  impl_->shutdown_signal->Raise();
}

}  // namespace tollgard::httpapi
