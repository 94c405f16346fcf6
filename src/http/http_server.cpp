#include "http/http_server.h"

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/body_budget.h"
#include "http/io_threads.h"
#include "http/listen_address.h"
#include "http/request_io.h"
#include "http/shutdown_signal.h"
#include "http/time_grid.h"
#include "util/log.h"
#include "util/memory.h"
#include "util/text.h"

namespace tollgard::http {
namespace {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// What an idle connection's read takes at first: most requests fit whole.
constexpr std::size_t kFirstRead = 2 * 1024;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Connection timers expire on a grid of this step (RoundUpToStep): the many
// connections whose deadlines fall within one step (agents answered in the
// same second) share one wake-up of their thread. A time limit is enforced up
// to one step late.
constexpr Clock::duration kWatchStep = std::chrono::milliseconds(250);

// One connection. Its time limit is one timer that is re-armed only when it
// fires or when a deadline comes earlier than the one it waits for, so the
// usual request, whose deadlines only move later, costs no timer operation.
struct Connection : PeerWatch, std::enable_shared_from_this<Connection> {
  // The socket and the timer carry their io_context's executor rather than a
  // type-erased one: 96 bytes less for each of thousands of connections.
  using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;
  using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, asio::io_context::executor_type>;

  Connection(Socket s, std::string peer)
      : socket(std::move(s)), remote_addr(std::move(peer)), watchdog(socket.get_executor()) {}
  // Its executor is one I/O thread's: the connection's code runs there only.
  Socket socket;
  std::string remote_addr;
  asio::cancellation_signal cancel;  // emitted only on that thread
  // Waiting for the first byte of a request (a new or a kept-alive connection).
  bool waiting = false;
  // That wait was ended by the server (its time ran out or the shutdown grace
  // is over), not by the peer.
  bool wait_ended = false;
  Timer watchdog;
  Clock::time_point deadline = Clock::time_point::max();  // when the current step must be over
  Clock::time_point armed = Clock::time_point::max();     // the watchdog's expiry

  void SetDeadline(Clock::time_point t) {
    deadline = t;
    const Clock::time_point at = RoundUpToStep(t, kWatchStep);
    if (at < armed) {
      const bool waiting = armed != Clock::time_point::max();
      armed = at;
      watchdog.expires_at(at);  // a pending wait ends early and waits again
      if (!waiting) Watch();
    }
  }
  void Close() {
    error_code ec;
    socket.close(ec);
    watchdog.cancel();
  }
  // Ends a wait for the next request without closing: the read is cancelled
  // and Session decides, having looked for bytes that arrived meanwhile.
  void EndWait() {
    if (!waiting) return;
    wait_ended = true;
    error_code ec;
    socket.cancel(ec);
  }

  // Waits for the watchdog, which acts once the deadline has passed: a wait
  // for the next request is ended (EndWait), anything else is closed, so that
  // the read or write in progress fails and ends the connection. A plain
  // handler, not a coroutine: thousands of connections wait at once. With no
  // deadline (a handler that waits) nothing waits: SetDeadline starts the
  // watch again.
  void Watch() {
    watchdog.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!self->socket.is_open()) return;
      if (!ec) {  // ec: re-armed for an earlier deadline
        if (Clock::now() >= self->deadline) {
          if (!self->waiting) return self->Close();
          self->armed = Clock::time_point::max();  // the next SetDeadline watches again
          return self->EndWait();
        }
        self->armed = RoundUpToStep(self->deadline, kWatchStep);
        if (self->armed == Clock::time_point::max()) return;
        self->watchdog.expires_at(self->armed);
      }
      self->Watch();
    });
  }

  // The peer watch: a wait for readability, then a peek, since a readiness
  // report can be stale. Data that is there is the next pipelined request: it
  // stays unread and there is nothing more to watch.
  std::function<void()> on_gone;
  bool watching = false;
  void Begin(std::function<void()> gone) override {
    on_gone = std::move(gone);
    watching = true;
    AwaitReadable();
  }
  void End() override {
    if (!watching) return;
    watching = false;
    on_gone = nullptr;
    error_code ec;
    socket.cancel(ec);  // the wait is the socket's only operation while a handler runs
  }
  void AwaitReadable() {
    socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
      if (ec || !self->watching) return;
      char byte;
#ifdef _WIN32
      // Winsock has no MSG_DONTWAIT; the socket is non-blocking since accept.
      // A closed peer reads as eof, a reset as its error: both are gone.
      error_code peek_ec;
      std::size_t n = self->socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, peek_ec);
      if (peek_ec == asio::error::would_block || peek_ec == asio::error::interrupted)
        return self->AwaitReadable();
      if (!peek_ec && n > 0) return;
#else
      ssize_t n = ::recv(self->socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return self->AwaitReadable();
      if (n > 0) return;
#endif
      self->watching = false;
      auto gone = std::move(self->on_gone);
      gone();
    });
  }
};

#ifdef _WIN32
// Accept failures that pass: the acceptor retries after a pause. Winsock's
// codes, through Asio's names for them.
bool IsTemporaryAcceptError(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset || ec == asio::error::interrupted ||
         ec == asio::error::would_block || ec == asio::error::timed_out || ec == asio::error::no_permission;
}

// Out of sockets or memory: worth one log line per episode.
bool IsExhaustion(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory;
}
#else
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
#endif

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(IoThreads& io_threads, Site site, const ConnectionLimits& l)
      : threads(io_threads),
        handler(std::move(site.handler)),
        body_policy(std::move(site.body_policy)),
        body_budget(site.body_budget ? std::move(site.body_budget) : BodyBudget::Process()),
        limits(l),
        accept_executor(threads.Next().get_executor()),
        acceptor(accept_executor),
        pause(accept_executor) {}

  IoThreads& threads;
  Handler handler;
  BodyPolicy body_policy;  // null: every body, its first kMaxBodyBytes kept
  std::shared_ptr<BodyBudget> body_budget;
  ConnectionLimits limits;
  Headers answer_headers;
  AnswerObserver observer;
  // The acceptor's thread: accepting, pausing and waking run there.
  asio::io_context::executor_type accept_executor;
  tcp::acceptor acceptor;  // used on accept_executor once accepting began
  // The acceptor's wait after a failed accept or at the connection cap; an
  // ending connection cuts it short (on accept_executor).
  asio::steady_timer pause;
  std::string listen_text;  // "0.0.0.0:7001", for accept errors
  std::uint16_t port = 0;
  bool listening = false;
  std::shared_ptr<ShutdownSignal> shutdown_signal = std::make_shared<ShutdownSignal>();

  std::mutex mu;
  std::condition_variable changed;
  bool stopping = false;  // Shutdown or Close has begun
  // When idle connections close: the end of the shutdown grace, or never.
  Clock::time_point idle_until = Clock::time_point::max();
  bool started = false;
  bool accept_done = false;
  util::Result<void> accept_result;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;

  asio::awaitable<util::Result<void>> AcceptLoop();
  asio::awaitable<void> Session(std::shared_ptr<Connection> conn, std::uint64_t id);
  asio::awaitable<bool> AwaitRequest(Connection& conn, beast::flat_buffer& buffer);
  asio::awaitable<void> Linger(Connection& conn, beast::flat_buffer& buffer);
  asio::awaitable<bool> ServeOne(Connection& conn, beast::flat_buffer& buffer,
                                 Clock::time_point header_deadline);
  asio::awaitable<bool> Write(Connection& conn, Response res, unsigned version, bool head, bool keep_alive);
  asio::awaitable<bool> Refuse(Connection& conn, unsigned status, unsigned version);

  bool Stopping() {
    std::lock_guard lock(mu);
    return stopping;
  }
  Clock::time_point IdleUntil() {
    std::lock_guard lock(mu);
    return idle_until;
  }
  bool AtCapacity() {
    std::lock_guard lock(mu);
    return limits.max_connections != 0 && connections.size() >= limits.max_connections;
  }
  void StopAccepting() {
    asio::post(accept_executor, [self = shared_from_this()] {
      error_code ec;
      self->acceptor.close(ec);
      self->pause.cancel();
    });
  }
  // A connection ended: a paused acceptor may go on at once.
  void WakeAcceptor() {
    asio::post(accept_executor, [self = shared_from_this()] { self->pause.cancel(); });
  }
  static void Cut(const std::shared_ptr<Connection>& conn) {
    asio::post(conn->socket.get_executor(), [conn] {
      conn->cancel.emit(asio::cancellation_type::terminal);
      conn->Close();
    });
  }
};

asio::awaitable<util::Result<void>> HttpServer::Impl::AcceptLoop() {
  auto backoff = std::chrono::milliseconds(5);
  bool exhausted = false;  // logged once until an accept succeeds again
  for (;;) {
    // At the cap, wait until a connection ends. The check and the start of
    // the wait run in one step on accept_executor, where the wake-up also runs.
    while (AtCapacity() && !Stopping()) {
      pause.expires_at(Clock::time_point::max());
      co_await pause.async_wait(kTuple);
    }
    auto [ec, accepted] = co_await acceptor.async_accept(threads.Next(), kTuple);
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
    error_code mode_ec;
    accepted.non_blocking(true, mode_ec);
    if (mode_ec) continue;
    auto conn = std::make_shared<Connection>(std::move(accepted), FormatEndpoint(peer));
    std::uint64_t id;
    {
      std::lock_guard lock(mu);
      if (stopping) {
        conn->Close();
        continue;
      }
      id = next_id++;
      connections.emplace(id, conn);
    }
    asio::co_spawn(conn->socket.get_executor(), Session(conn, id),
                   asio::bind_cancellation_slot(conn->cancel.slot(), [](std::exception_ptr) {}));
  }
}

// Serves the connection's requests one after another. The connection's whole
// life is this one frame and ServeOne's: thousands of agents wait at once.
//
// How an idle connection ends (its idle time ran out, or the shutdown grace is
// over) without losing a call. A client such as frps reuses a kept-alive
// connection for its next POST and does not send it again when the connection
// fails under it; a request whose bytes meet our close is lost. So:
// - the server never closes a connection that is mid-request, or whose
//   request bytes have arrived: the wait is cancelled, not the socket closed,
//   and bytes found after the cancel are served as a request;
// - at shutdown, idle connections go on reading for the grace and a request
//   that comes is answered with Connection: close, which tells the client to
//   stop using the connection without any race;
// - a connection we end is half-closed (our FIN), then read until the peer
//   closes or the linger passes: closing with unread bytes would send a reset,
//   which can destroy an answer still in flight to the peer.
// What remains is the moment between our look for bytes and the peer seeing
// our FIN: a request written then is lost, and no server can prevent that over
// HTTP/1.1. A client that closes idle connections before the server does (frps
// drops them after 90 s) never meets it outside a shutdown.
asio::awaitable<void> HttpServer::Impl::Session(std::shared_ptr<Connection> conn, std::uint64_t id) {
  auto self = shared_from_this();
  beast::flat_buffer buffer(kMaxBufferBytes);
  try {
    const Clock::time_point accepted = Clock::now();
    for (bool first = true;; first = false) {
      // Idle until the first byte of the next request. A new connection's header
      // limit runs from accept; a kept-alive one may idle for idle_timeout, and
      // during a shutdown until the grace is over.
      if (buffer.size() == 0) {
        conn->SetDeadline(std::min(
            first ? accepted + limits.header_timeout : Clock::now() + limits.idle_timeout, IdleUntil()));
        if (!co_await AwaitRequest(*conn, buffer)) break;
      }
      Clock::time_point header_deadline =
          first ? accepted + limits.header_timeout : Clock::now() + limits.header_timeout;
      if (!co_await ServeOne(*conn, buffer, header_deadline)) break;
    }
    co_await Linger(*conn, buffer);
  } catch (const boost::system::system_error& e) {
    // Cut by Close or the shutdown deadline: the connection just ends.
    if (e.code() != asio::error::operation_aborted)
      util::log::Warn("http: connection failed", {{"remote", conn->remote_addr}, {"err", e.what()}});
  } catch (const std::exception& e) {
    util::log::Warn("http: connection failed", {{"remote", conn->remote_addr}, {"err", e.what()}});
  }
  conn->Close();
  {
    std::lock_guard lock(mu);
    connections.erase(id);
    changed.notify_all();
  }
  WakeAcceptor();
}

// Reads the first bytes of an idle connection's next request. A read, not a
// wait for readability: the socket is in the poller for reading since it was
// accepted, so a read that has to wait costs no system call, while each wait
// would register the socket again. The buffer is small because thousands of
// agents sit between two polls; the rest of a longer request is read after.
// When the server ends the wait (EndWait), bytes that arrived meanwhile are
// still read: they are a request. False when the peer left, nothing came
// before the wait ended, or the connection closed.
asio::awaitable<bool> HttpServer::Impl::AwaitRequest(Connection& conn, beast::flat_buffer& buffer) {
  conn.waiting = true;
  auto [ec, n] = co_await conn.socket.async_read_some(buffer.prepare(kFirstRead), kTuple);
  conn.waiting = false;
  const bool ended = std::exchange(conn.wait_ended, false);
  if (!ec) {
    buffer.commit(n);
    co_return true;
  }
  error_code available_ec;
  if (!ended || !conn.socket.is_open() || conn.socket.available(available_ec) == 0 || available_ec)
    co_return false;
  conn.SetDeadline(Clock::now() + limits.header_timeout);
  auto [again_ec, again_n] = co_await conn.socket.async_read_some(buffer.prepare(kFirstRead), kTuple);
  if (again_ec) co_return false;
  buffer.commit(again_n);
  co_return true;
}

// Ends a connection the gentle way (see Session): our FIN first, then what
// the peer still sends is read and dropped, into a small buffer, until it
// closes too or the linger passes.
asio::awaitable<void> HttpServer::Impl::Linger(Connection& conn, beast::flat_buffer& buffer) {
  if (!conn.socket.is_open()) co_return;
  error_code ec;
  conn.socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  conn.SetDeadline(Clock::now() + limits.linger);
  buffer.clear();
  buffer.shrink_to_fit();
  for (;;) {
    auto [read_ec, n] = co_await conn.socket.async_read_some(buffer.prepare(kFirstRead), kTuple);
    if (read_ec) co_return;
  }
}

asio::awaitable<bool> HttpServer::Impl::Write(Connection& conn, Response res, unsigned version, bool head,
                                              bool keep_alive) {
  conn.SetDeadline(Clock::now() + limits.write_timeout);
  return WriteResponse(conn.socket, std::move(res), answer_headers, version, head, keep_alive);
}

// Answers a request that the server itself refuses, ahead of closing the
// connection: malformed (400), a header too large (431), or a body the body
// budget cannot hold now (503; the peer may try again shortly).
asio::awaitable<bool> HttpServer::Impl::Refuse(Connection& conn, unsigned status, unsigned version) {
  Response res;
  if (status == 503) {
    res = PlainText(503, "503 Service Unavailable");
    res.headers.Set("Retry-After", "1");
  } else {
    res = PlainText(status, status == 431 ? "431 Request Header Fields Too Large" : "400 Bad Request");
  }
  (void)co_await Write(conn, std::move(res), version, false, false);
  co_return false;
}

namespace {

Response handlerFailed(const Request& req, const char* failure) {
  util::log::Error(
      "http handler failed",
      {{"method", util::LoggedText(req.method)}, {"path", util::LoggedText(req.path)}, {"err", failure}});
  return PlainText(500, "Internal Server Error");
}

}  // namespace

// Reads one request, answers it, and tells whether the connection stays open.
// Its frame is there while the handler waits, so what it keeps is little.
asio::awaitable<bool> HttpServer::Impl::ServeOne(Connection& conn, beast::flat_buffer& buffer,
                                                 Clock::time_point header_deadline) {
  Request req;
  Response res;
  BodyHold hold(body_budget.get());
  req.remote_addr = conn.remote_addr;
  ReadOutcome got = co_await ReadRequest(
      conn.socket, buffer, req, hold, res, header_deadline,
      ReadLimits{.between_reads = limits.header_timeout, .body_total = limits.body_timeout},
      [&conn](Clock::time_point t) { conn.SetDeadline(t); },
      [this](Request& head) {
        return body_policy ? body_policy(head) : BodyAdmission::KeepFirst(kMaxBodyBytes);
      });
  if (got.reject != 0) {
    // A request the server refuses is answered and the connection closed; a
    // peer that left or went silent gets nothing. What a cut-off body took
    // goes back first.
    std::string().swap(req.body);
    hold.Release();
    if (got.reject == 431 || got.reject == 400 || got.reject == 503)
      co_return co_await Refuse(conn, got.reject, got.version);
    co_return false;
  }
  // The handler may wait as long as it likes (a long-poll has its own deadline).
  conn.SetDeadline(Clock::time_point::max());
  // A waiting handler holds no read buffer: thousands of long-polls wait at once.
  if (buffer.size() == 0) buffer.shrink_to_fit();

  req.shutdown = shutdown_signal;
  req.peer = &conn;
  // The handler runs in this frame, not in one of its own beneath it: a
  // failure that escapes it is logged and answered with 500. A request the
  // body policy refused has its answer already.
  const Clock::time_point started = Clock::now();
  if (!got.refused) {
    try {
      res = co_await handler(req);
    } catch (const boost::system::system_error& e) {
      if (e.code() == asio::error::operation_aborted) throw;
      res = handlerFailed(req, e.what());
    } catch (const std::exception& e) {
      res = handlerFailed(req, e.what());
    }
  }
  if (observer) observer(req, res, started);
  // The body has served: its memory and its share of the budget go back
  // before the answer is written, however slowly the peer takes it.
  std::string().swap(req.body);
  hold.Release();
  const bool keep_alive = got.keep_alive && !Stopping();
  const bool large = res.body.size() >= util::kOwnPagesFrom;
  const bool written = co_await Write(conn, std::move(res), got.version, req.method == "HEAD", keep_alive);
  // Building a large answer spread free pages over the heaps; they go back now.
  if (large) util::ReleaseFreeMemory();
  co_return written&& keep_alive;
}

HttpServer::HttpServer(IoThreads& threads, Site site, const ConnectionLimits& limits)
    : impl_(std::make_shared<Impl>(threads, std::move(site), limits)) {}

HttpServer::HttpServer(IoThreads& threads, Handler handler, const ConnectionLimits& limits)
    : HttpServer(threads, Site{.handler = std::move(handler), .body_policy = {}, .body_budget = {}}, limits) {
}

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

util::Result<std::string> HttpServer::Adopt(std::intptr_t native_socket) {
  tcp::endpoint local = TRY(AdoptAcceptor(impl_->acceptor, native_socket));
  impl_->listen_text = FormatEndpoint(local);
  impl_->port = local.port();
  impl_->listening = true;
  return impl_->listen_text;
}

void HttpServer::SetAnswerHeaders(Headers headers) {
  impl_->answer_headers = std::move(headers);
}

void HttpServer::SetAnswerObserver(AnswerObserver observer) {
  impl_->observer = std::move(observer);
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
  asio::co_spawn(impl_->accept_executor, impl_->AcceptLoop(),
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

void HttpServer::BeginShutdown() {
  std::vector<std::shared_ptr<Connection>> all;
  Clock::time_point grace_end;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;
    impl_->stopping = true;
    grace_end = Clock::now() + impl_->limits.shutdown_grace;
    impl_->idle_until = grace_end;
    for (auto& [id, conn] : impl_->connections) all.push_back(conn);
  }
  impl_->StopAccepting();
  impl_->shutdown_signal->Raise();
  // A connection waiting for a request now waits until the grace is over at
  // most; one that is busy reads idle_until when it next waits.
  for (auto& conn : all) {
    asio::post(conn->socket.get_executor(), [conn, grace_end] {
      if (conn->waiting) conn->SetDeadline(std::min(conn->deadline, grace_end));
    });
  }
}

util::Result<void> HttpServer::Shutdown(std::chrono::steady_clock::time_point deadline) {
  BeginShutdown();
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
