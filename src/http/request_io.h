#pragma once

// Reading one request from, and writing one answer to, any Beast stream: the
// server's sockets and the in-memory streams of tests and fuzzers share it.

#include <algorithm>
#include <array>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>

#include "http/body_budget.h"
#include "http/http.h"
#include "http/request_parser.h"
#include "http/request_target.h"
#include "http/response_head.h"
#include "util/text.h"

namespace tollgard::http {

// The most a request's header may take, request line included.
inline constexpr std::uint32_t kMaxHeaderBytes = 1 << 20;
// The connection buffer's ceiling: a header or a chunked trailer that does not
// fit ends the request instead of growing memory.
inline constexpr std::size_t kMaxBufferBytes = kMaxHeaderBytes + 64 * 1024;

// Time limits while a request arrives. The header's deadline is the caller's;
// the body must arrive within `body_total` and no gap between two reads may
// exceed `between_reads`.
struct ReadLimits {
  std::chrono::steady_clock::duration between_reads = std::chrono::seconds(10);
  std::chrono::steady_clock::duration body_total = std::chrono::seconds(60);
};

struct ReadOutcome {
  // 0: a whole request was read, or refused (below). Otherwise the status of
  // the server's own answer before closing (400, 431, 503), or 1 when the
  // peer left, went silent or broke the connection and nothing is to be
  // answered.
  unsigned reject = 0;
  // The body policy refused the request, or its body was longer than the
  // policy allows: the answer is in the caller's `refusal`, and the body
  // was not read (to its end).
  bool refused = false;
  unsigned version = 11;
  bool keep_alive = false;
};

namespace request_io_detail {

namespace beast = boost::beast;
namespace http = beast::http;
inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The answer a failed read deserves: 431 for a header that is too large, 400
// for a malformed request, or nothing for a peer that left or timed out.
inline unsigned RejectFor(const beast::error_code& ec, bool header_done) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::buffer_overflow) return header_done ? 400 : 431;
  if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message)
    return 400;
  return 1;
}

}  // namespace request_io_detail

// Reads one request into `req` (method, target, path and query, headers,
// body). `arm(t)` sets the stream's deadline for the next operation;
// `header_deadline` is the header's. Once the header is in and a body
// follows, `admit(req)` (a BodyPolicy) decides what of the body is read
// before any of it is: a refusal or a Content-Length over its limit leaves
// the body unread (ReadOutcome::refused). What the body keeps is held
// against `hold`; a body it cannot hold is refused with 503. An
// "Expect: 100-continue" request is told to go on only once its body is
// admitted.
template <class Stream, class Arm, class Admit>
asio::awaitable<ReadOutcome> ReadRequest(Stream& stream, boost::beast::flat_buffer& buffer, Request& req,
                                         BodyHold& hold, Response& refusal,
                                         std::chrono::steady_clock::time_point header_deadline,
                                         const ReadLimits& limits, Arm arm, Admit admit) {
  namespace d = request_io_detail;
  using Clock = std::chrono::steady_clock;
  RequestParser parser(req);
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(boost::none);
  ReadOutcome out;

  arm(header_deadline);
  auto [header_ec, header_n] = co_await d::http::async_read_header(stream, buffer, parser, d::kTuple);
  if (header_ec) {
    out.reject = d::RejectFor(header_ec, false);
    co_return out;
  }
  out.version = parser.version();
  out.keep_alive = parser.keep_alive();
  if (!ParseRequestTarget(req.target, req.path, req.raw_query)) {
    out.reject = 400;
    co_return out;
  }
  if (parser.is_done()) co_return out;

  BodyAdmission admission = admit(req);
  const auto length = parser.content_length();
  if (admission.refusal || (admission.too_large && length && *length > admission.limit)) {
    refusal = std::move(admission.refusal ? *admission.refusal : *admission.too_large);
    out.refused = true;
    out.keep_alive = false;
    co_return out;
  }
  parser.KeepBody(admission.limit, admission.too_large.has_value(), &hold);

  const Clock::time_point body_deadline = Clock::now() + limits.body_total;
  if (out.version >= 11 && util::ToLowerAscii(req.headers.Get("Expect")) == "100-continue") {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    arm(std::min(Clock::now() + limits.between_reads, body_deadline));
    auto [ec, n] =
        co_await asio::async_write(stream, asio::buffer(kContinue.data(), kContinue.size()), d::kTuple);
    if (ec) {
      out.reject = 1;
      co_return out;
    }
  }
  while (!parser.is_done()) {
    arm(std::min(Clock::now() + limits.between_reads, body_deadline));
    auto [ec, n] = co_await d::http::async_read_some(stream, buffer, parser, d::kTuple);
    if (ec == d::http::error::body_limit) {
      out.keep_alive = false;
      if (parser.OutOfBudget()) {
        out.reject = 503;
      } else {
        refusal = std::move(*admission.too_large);
        out.refused = true;
      }
      co_return out;
    }
    if (ec) {
      out.reject = d::RejectFor(ec, true);
      co_return out;
    }
  }
  co_return out;
}

// ReadRequest for a caller without a body policy or budget: every body is
// read, its first kMaxBodyBytes kept.
template <class Stream, class Arm>
asio::awaitable<ReadOutcome> ReadRequest(Stream& stream, boost::beast::flat_buffer& buffer, Request& req,
                                         std::chrono::steady_clock::time_point header_deadline,
                                         const ReadLimits& limits, Arm arm) {
  BodyHold unbounded;
  Response unused;
  co_return co_await ReadRequest(stream, buffer, req, unbounded, unused, header_deadline, limits, arm,
                                 [](Request&) { return BodyAdmission::KeepFirst(kMaxBodyBytes); });
}

// Writes `res` with the fields of `defaults` it does not set itself; for
// HEAD the header carries the body's length but no body follows. False when
// the write failed.
template <class Stream>
asio::awaitable<bool> WriteResponse(Stream& stream, Response res, const Headers& defaults, unsigned version,
                                    bool head, bool keep_alive) {
  namespace d = request_io_detail;
  const std::string header = ResponseHead(res, defaults, version, head, keep_alive);
  const bool with_body = !head && !StatusHasNoBody(res.status);
  std::array<asio::const_buffer, 2> parts{asio::buffer(header),
                                          with_body ? asio::buffer(res.body) : asio::const_buffer()};
  auto [ec, n] = co_await asio::async_write(stream, parts, d::kTuple);
  co_return !ec;
}

}  // namespace tollgard::http
