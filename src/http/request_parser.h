#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/beast/http/basic_parser.hpp>

#include "http/body_budget.h"
#include "http/http.h"

namespace tollgard::http {

// The longest header or trailer field (name and value together) a request may
// carry; a longer one is refused before anything stores it.
inline constexpr std::size_t kMaxFieldBytes = 32 * 1024;

// Parses one HTTP/1 request straight into a Request: method, target, header
// fields, and as much of the body as KeepBody allows (by default the first
// kMaxBodyBytes, the rest consumed and dropped, the body marked truncated).
// Nothing in here throws on hostile input: an oversized field ends the parse
// with http::error::header_limit (in the header) or http::error::bad_field
// (in a chunked trailer).
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(Request& req);

  // What of the body to keep; set once the header is parsed, before the body.
  // At most `limit` bytes, their memory held against `hold` (not owned; null:
  // unbounded). A longer body ends the parse with http::error::body_limit
  // when `refuse_longer`, otherwise its rest is dropped as it arrives. When
  // the hold cannot grow, the parse ends with body_limit and OutOfBudget().
  void KeepBody(std::size_t limit, bool refuse_longer, BodyHold* hold);
  bool OutOfBudget() const { return out_of_budget_; }

  // HTTP version as 10 or 11; valid once the request line was parsed.
  unsigned version() const { return version_; }
  // The raw method and target as sent; valid once the request line was parsed.
  const std::string& method() const { return req_.method; }

 private:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;
  using field = boost::beast::http::field;
  using verb = boost::beast::http::verb;

  void on_request_impl(verb method, string_view method_str, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int code, string_view reason, int version, error_code& ec) override;
  void on_field_impl(field name, string_view name_string, string_view value, error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(boost::optional<std::uint64_t> const& content_length, error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override;
  void on_finish_impl(error_code& ec) override;

  void Append(string_view bytes, error_code& ec);
  bool Grow(std::size_t needed);

  Request& req_;
  unsigned version_ = 11;
  std::size_t limit_ = kMaxBodyBytes;
  bool refuse_longer_ = false;
  BodyHold* hold_ = nullptr;
  bool out_of_budget_ = false;
};

}  // namespace tollgard::http
