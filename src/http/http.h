#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace tollgard::http {

namespace asio = boost::asio;

// The most of a request body the server keeps for a handler, and what it keeps
// where no body policy says otherwise (BodyAdmission::KeepFirst).
inline constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;
// The most a body may have where the route takes none (its handler ignores
// it): a client that sends "{}" with a GET is still served; a longer body is
// refused with 413 before it is read.
inline constexpr std::size_t kUnusedBodyBytes = 4 * 1024;

// Header fields in arrival order; names compare without regard to ASCII case.
class Headers {
 public:
  // The first value of `name`, or "" when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field named `name` with one field.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

class ShutdownSignal;

// Watches for the peer of a connection leaving (end of stream or reset) while
// its handler waits. Used on the connection's thread only.
class PeerWatch {
 public:
  virtual ~PeerWatch() = default;
  // Calls `gone` once, on the connection's thread, when the peer has left.
  // One watch at a time.
  virtual void Begin(std::function<void()> gone) = 0;
  // Ends the watch; `gone` is not called after it.
  virtual void End() = 0;
};

// One request as a handler sees it. The body is complete when the handler runs.
struct Request {
  std::string method;     // "GET", "POST", ...
  std::string target;     // as sent: path and query
  std::string path;       // percent-decoded path, "/..."
  std::string raw_query;  // after '?', still encoded
  Headers headers;
  std::string body;             // at most what the body policy let the server keep
  bool body_truncated = false;  // the body was longer than that
  std::string remote_addr;      // "ip:port"; IPv6 in brackets
  // Path parameters of the matched route ({id} -> "42"), set by the router.
  std::vector<std::pair<std::string, std::string>> params;
  // The label of the route that took the request, set by whoever routes it;
  // it refers to text that outlives the request.
  std::string_view route;
  // Raised when the server begins to shut down; null outside a server.
  std::shared_ptr<ShutdownSignal> shutdown;
  // The connection's watch for the peer leaving. Only a long wait uses it
  // (WaitOrWake): a quick answer needs no watch. Null outside a server.
  PeerWatch* peer = nullptr;

  // The decoded value of path parameter `name`, or "".
  std::string_view PathValue(std::string_view name) const;
  // The first decoded value of query parameter `key`, or "" when absent.
  std::string Query(std::string_view key) const;
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;
};

// A handler answers one request. It runs on the connection's executor and may
// suspend (timers, offloaded work); the server cancels it (asio cancellation of
// the awaited operation) when the server closes at once. A long wait ends
// early when the peer disconnects (WaitOrWake).
using Handler = std::function<asio::awaitable<Response>(Request&)>;

// Told of each request a server's handler answered (a failed handler's 500
// included) or its body policy refused (a too-large body included), after the
// handler and before the answer is written; `started` is when the handler
// began (or the refusal was made). It runs in the frame of the server's own
// coroutine, so a request that waits in its handler carries no frame of it.
using AnswerObserver =
    std::function<void(const Request&, const Response&, std::chrono::steady_clock::time_point started)>;

// What the server reads of a request's body, decided from its header before
// any byte of the body is read (BodyPolicy). Whatever refuses leaves the body
// unread, so the connection is closed after the answer.
struct BodyAdmission {
  // When set, the answer, given at once.
  std::optional<Response> refusal;
  // The most bytes of the body kept for the handler.
  std::size_t limit = kMaxBodyBytes;
  // When set, the answer to a longer body, given as soon as the length is
  // known (at once for a Content-Length). When not, a longer body is read to
  // its end, only its first `limit` bytes kept, and Request::body_truncated set.
  std::optional<Response> too_large;

  // Answer `answer` without reading the body.
  static BodyAdmission Refuse(Response answer);
  // Keep the first `limit` bytes; drop the rest as it arrives.
  static BodyAdmission KeepFirst(std::size_t limit);
  // Keep a body of up to `limit` bytes; answer a longer one with `too_large`.
  static BodyAdmission UpTo(std::size_t limit, Response too_large);
};

// Asked once the header of a request with a body has arrived (never for a
// request without one), on the connection's thread, with method, target,
// path, query, header fields and remote address set. It must decide from
// memory, without blocking. It may set Request::route for the answer's
// observer.
using BodyPolicy = std::function<BodyAdmission(Request& head)>;

class BodyBudget;

// What a listener serves: its handler, and what it reads of bodies.
struct Site {
  Handler handler;
  // Null: every body is read, its first kMaxBodyBytes kept.
  BodyPolicy body_policy;
  // What bodies held at one time may take; null: the process's budget
  // (BodyBudget::Process()).
  std::shared_ptr<BodyBudget> body_budget;
};

// An answer that is ready: for routers and wrappers that return their
// handler's awaitable as it is, rather than awaiting it in a frame of their own.
asio::awaitable<Response> Ready(Response res);

// A plain-text answer: `text` and a line feed, "text/plain; charset=utf-8".
Response PlainText(unsigned status, std::string_view text);

// The standard texts of the plain answers.
Response NotFound();          // 404 "404 page not found"
Response MethodNotAllowed();  // 405 "Method Not Allowed"

}  // namespace tollgard::http
