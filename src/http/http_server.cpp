#include "http/http_server.h"

#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/listen_address.h"
#include "http/request_io.h"
#include "http/request_target.h"
#include "http/shutdown_signal.h"
#include "util/log.h"
#include "util/text.h"

namespace tollgard::http {
namespace {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct Connection {
  Connection(tcp::socket socket, std::string peer)
      : stream(std::move(socket)), remote_addr(std::move(peer)) {}
  beast::tcp_stream stream;  // its executor is the connection's strand
  std::string remote_addr;
  asio::cancellation_signal cancel;  // emitted only on that strand
  bool idle = true;                  // guarded by Impl::mu
};

// Accept failures that pass: the acceptor retries after a pause.
bool IsTemporaryAcceptError(const error_code& ec) {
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

// Out of descriptors or memory: worth one log line per episode.
bool IsExhaustion(const error_code& ec) {
  return ec.category() == boost::system::system_category() &&
         (ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS || ec.value() == ENOMEM);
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
    if (n <= 0) co_return;
    break;
  }
  asio::steady_timer forever(socket.get_executor(), Clock::time_point::max());
  co_await forever.async_wait(kTuple);
}

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io_context, Handler h, const ConnectionLimits& l)
      : io(io_context),
        handler(std::move(h)),
        limits(l),
        accept_strand(asio::make_strand(io_context)),
        acceptor(accept_strand),
        pause(accept_strand) {}

  asio::io_context& io;
  Handler handler;
  ConnectionLimits limits;
  Headers answer_headers;
  asio::strand<asio::io_context::executor_type> accept_strand;
  tcp::acceptor acceptor;  // used on accept_strand once accepting began
  // The acceptor's wait after a failed accept or at the connection cap; an
  // ending connection cuts it short (on accept_strand).
  asio::steady_timer pause;
  std::string listen_text;  // "0.0.0.0:7001", for accept errors
  std::uint16_t port = 0;
  bool listening = false;
  std::shared_ptr<ShutdownSignal> shutdown_signal = std::make_shared<ShutdownSignal>();

  std::mutex mu;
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
  asio::awaitable<Response> CallHandler(Request& req);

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
  bool AtCapacity() {
    std::lock_guard lock(mu);
    return limits.max_connections != 0 && connections.size() >= limits.max_connections;
  }
  void StopAccepting() {
    asio::post(accept_strand, [self = shared_from_this()] {
      error_code ec;
      self->acceptor.close(ec);
      self->pause.cancel();
    });
  }
  // A connection ended: a paused acceptor may go on at once.
  void WakeAcceptor() {
    asio::post(accept_strand, [self = shared_from_this()] { self->pause.cancel(); });
  }
  static void Cut(const std::shared_ptr<Connection>& conn) {
    asio::post(conn->stream.get_executor(), [conn] {
      conn->cancel.emit(asio::cancellation_type::terminal);
      conn->stream.close();
    });
  }
};

asio::awaitable<util::Result<void>> HttpServer::Impl::AcceptLoop() {
  auto backoff = std::chrono::milliseconds(5);
  bool exhausted = false;  // logged once until an accept succeeds again
  for (;;) {
    // At the cap, wait until a connection ends. The check and the start of
    // the wait run in one step on accept_strand, where the wake-up also runs.
    while (AtCapacity() && !Stopping()) {
      pause.expires_at(Clock::time_point::max());
      co_await pause.async_wait(kTuple);
    }
    auto [ec, accepted] = co_await acceptor.async_accept(asio::make_strand(io), kTuple);
    if (ec) {
      if (Stopping()) co_return util::Result<void>{};
      if (!IsTemporaryAcceptError(ec)) {
        co_return util::fail(fmt::format("accept tcp {}: {}", listen_text, SocketErrorText(ec)));
      }
      if (IsExhaustion(ec) && !exhausted) {
        exhausted = true;
        util::log::Warn("http: accept failed, retrying",
                        {{"addr", listen_text}, {"err", SocketErrorText(ec)}});
      }
      pause.expires_after(backoff);
      co_await pause.async_wait(kTuple);
      backoff = std::min<std::chrono::milliseconds>(backoff * 2, std::chrono::milliseconds(200));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    exhausted = false;
    error_code peer_ec;
    tcp::endpoint peer = accepted.remote_endpoint(peer_ec);
    if (peer_ec) continue;  // already gone
    auto conn = std::make_shared<Connection>(tcp::socket(std::move(accepted)), FormatEndpoint(peer));
    std::uint64_t id;
    {
      std::lock_guard lock(mu);
      if (stopping) {
        conn->stream.close();
        continue;
      }
      id = next_id++;
      connections.emplace(id, conn);
    }
    asio::co_spawn(conn->stream.get_executor(), Session(conn, id),
                   asio::bind_cancellation_slot(conn->cancel.slot(), [](std::exception_ptr) {}));
  }
}

asio::awaitable<void> HttpServer::Impl::Session(std::shared_ptr<Connection> conn, std::uint64_t id) {
  auto self = shared_from_this();
  try {
    co_await Converse(*conn);
  } catch (const boost::system::system_error& e) {
    // Cut by Close or the shutdown deadline: the connection just ends.
    if (e.code() != asio::error::operation_aborted)
      util::log::Warn("http: connection failed", {{"remote", conn->remote_addr}, {"err", e.what()}});
  } catch (const std::exception& e) {
    util::log::Warn("http: connection failed", {{"remote", conn->remote_addr}, {"err", e.what()}});
  }
  error_code ec;
  conn->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  conn->stream.close();
  {
    std::lock_guard lock(mu);
    connections.erase(id);
    changed.notify_all();
  }
  WakeAcceptor();
}

asio::awaitable<void> HttpServer::Impl::Converse(Connection& conn) {
  beast::flat_buffer buffer(kMaxBufferBytes);
  const Clock::time_point accepted = Clock::now();
  for (bool first = true;; first = false) {
    // Idle until the first byte of the next request. A new connection's header
    // limit runs from accept; a kept-alive one may idle for idle_timeout.
    if (buffer.size() == 0) {
      conn.stream.expires_at(first ? accepted + limits.header_timeout : Clock::now() + limits.idle_timeout);
      auto [ec, n] = co_await conn.stream.async_read_some(buffer.prepare(kReadChunk), kTuple);
      if (ec) co_return;
      buffer.commit(n);
    }
    if (!SetIdle(conn, false)) co_return;
    Clock::time_point header_deadline =
        first ? accepted + limits.header_timeout : Clock::now() + limits.header_timeout;
    if (!co_await ServeOne(conn, buffer, header_deadline)) co_return;
    if (!SetIdle(conn, true)) co_return;
  }
}

// Reads one request, answers it, and tells whether the connection stays open.
asio::awaitable<bool> HttpServer::Impl::ServeOne(Connection& conn, beast::flat_buffer& buffer,
                                                 Clock::time_point header_deadline) {
  Request req;
  ReadLimits read_limits{.between_reads = limits.header_timeout, .body_total = limits.body_timeout};
  ReadOutcome got = co_await ReadRequest(conn.stream, buffer, req, header_deadline, read_limits,
                                         [&](Clock::time_point t) { conn.stream.expires_at(t); });
  auto write = [&](Response res, unsigned version, bool head, bool keep_alive) {
    for (const auto& [name, value] : answer_headers.fields()) {
      if (!res.headers.Has(name)) res.headers.Set(name, value);
    }
    conn.stream.expires_after(limits.write_timeout);
    return WriteResponse(conn.stream, std::move(res), version, head, keep_alive);
  };
  if (got.reject != 0) {
    // A refused request is answered and the connection closed; a peer that
    // left or went silent gets nothing.
    if (got.reject == 431 || got.reject == 400) {
      co_await write(PlainText(got.reject,
                               got.reject == 431 ? "431 Request Header Fields Too Large" : "400 Bad Request"),
                     11, false, false);
    }
    co_return false;
  }
  // The handler may wait as long as it likes (a long-poll has its own deadline).
  conn.stream.expires_never();
  // A waiting handler holds no read buffer: thousands of long-polls wait at once.
  if (buffer.size() == 0) buffer.shrink_to_fit();

  if (!ParseRequestTarget(req.target, req.path, req.raw_query)) {
    co_await write(PlainText(400, "400 Bad Request"), got.version, false, false);
    co_return false;
  }
  req.remote_addr = conn.remote_addr;
  req.shutdown = shutdown_signal;
  req.peer_gone = [&socket = conn.stream.socket()] { return WatchPeer(socket); };
  Response res = co_await CallHandler(req);
  bool keep_alive = got.keep_alive && !Stopping();
  bool written = co_await write(std::move(res), got.version, req.method == "HEAD", keep_alive);
  co_return written&& keep_alive;
}

asio::awaitable<Response> HttpServer::Impl::CallHandler(Request& req) {
  std::string failure;
  try {
    co_return co_await handler(req);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  util::log::Error(
      "http handler failed",
      {{"method", util::LoggedText(req.method)}, {"path", util::LoggedText(req.path)}, {"err", failure}});
  co_return PlainText(500, "Internal Server Error");
}

HttpServer::HttpServer(asio::io_context& io, Handler handler, const ConnectionLimits& limits)
    : impl_(std::make_shared<Impl>(io, std::move(handler), limits)) {}

HttpServer::~HttpServer() {
  Close();
}

util::Result<void> HttpServer::Listen(std::string_view addr, int port) {
  impl_->listen_text = JoinHostPort(addr, port);
  TRY(OpenAcceptor(impl_->acceptor, addr, port, impl_->listen_text));
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->listening = true;
  return {};
}

void HttpServer::SetAnswerHeaders(Headers headers) {
  impl_->answer_headers = std::move(headers);
}

std::uint16_t HttpServer::Port() const {
  return impl_->port;
}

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
                   self->accept_result = failure ? util::fail("http: acceptor failed") : std::move(result);
                   self->changed.notify_all();
                 });
}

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
    impl_->stopping = true;
    for (auto& [id, conn] : impl_->connections) {
      if (conn->idle) idle.push_back(conn);
    }
  }
  impl_->StopAccepting();
  impl_->shutdown_signal->Raise();
  for (auto& conn : idle) {
    asio::post(conn->stream.get_executor(), [conn] { conn->stream.close(); });
  }
  std::unique_lock lock(impl_->mu);
  if (impl_->changed.wait_until(lock, deadline, [&] { return impl_->connections.empty(); })) return {};
  for (auto& [id, conn] : impl_->connections) Impl::Cut(conn);
  return util::fail("http: shutdown deadline exceeded");
}

void HttpServer::Close() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    for (auto& [id, conn] : impl_->connections) Impl::Cut(conn);
  }
  impl_->StopAccepting();
  impl_->shutdown_signal->Raise();
}

}  // namespace tollgard::http
