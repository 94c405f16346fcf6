#include "http/request_parser.h"

#include <algorithm>

#include <boost/beast/http/error.hpp>

namespace tollgard::http {

namespace http = boost::beast::http;

RequestParser::RequestParser(Request& req) : req_(req) {}

void RequestParser::on_request_impl(verb, string_view method_str, string_view target, int version,
                                    error_code&) {
  req_.method.assign(method_str.data(), method_str.size());
  req_.target.assign(target.data(), target.size());
  version_ = static_cast<unsigned>(version);
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = http::error::bad_method;  // a request parser never sees a status line
}

void RequestParser::on_field_impl(field, string_view name, string_view value, error_code& ec) {
  bool too_large = name.size() + value.size() > kMaxFieldBytes;
  if (is_header_done()) {
    // A chunked trailer: nothing reads trailers, but an oversized one is refused.
    if (too_large) ec = http::error::bad_field;
    return;
  }
  if (too_large) {
    ec = http::error::header_limit;
    return;
  }
  req_.headers.Add({name.data(), name.size()}, {value.data(), value.size()});
}

void RequestParser::on_header_impl(error_code&) {}

void RequestParser::on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) {}

std::size_t RequestParser::on_body_impl(string_view body, error_code& ec) {
  Append(body, ec);
  return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t, string_view, error_code&) {}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  Append(body, ec);
  return body.size();
}

void RequestParser::on_finish_impl(error_code&) {}

void RequestParser::KeepBody(std::size_t limit, bool refuse_longer, BodyHold* hold) {
  limit_ = limit;
  refuse_longer_ = refuse_longer;
  hold_ = hold;
}

void RequestParser::Append(string_view bytes, error_code& ec) {
  std::string& body = req_.body;
  const std::size_t room = limit_ - body.size();
  if (bytes.size() > room) {
    if (refuse_longer_) {
      ec = http::error::body_limit;
      return;
    }
    req_.body_truncated = true;
  }
  const std::size_t kept = std::min(bytes.size(), room);
  if (kept == 0) return;
  if (!Grow(body.size() + kept)) {
    out_of_budget_ = true;
    ec = http::error::body_limit;
    return;
  }
  body.append(bytes.data(), kept);
}

// Makes room for `needed` bytes. The body grows by doubling, never past what
// it can come to (the limit, or a shorter Content-Length), into a string of
// exactly the size asked for, so that what the hold counts is what is
// allocated; a body sent slowly holds little more than it sent.
bool RequestParser::Grow(std::size_t needed) {
  constexpr std::size_t kFirstBodyBytes = 16 * 1024;
  std::string& body = req_.body;
  if (needed <= body.capacity()) return true;
  std::size_t most = limit_;
  if (auto length = content_length(); length && *length < most) most = static_cast<std::size_t>(*length);
  const std::size_t capacity =
      std::max(needed, std::min(most, std::max(2 * body.capacity(), kFirstBodyBytes)));
  if (hold_ != nullptr && !hold_->GrowTo(capacity)) return false;
  std::string larger;
  larger.reserve(capacity);
  larger.append(body);
  body.swap(larger);
  return true;
}

}  // namespace tollgard::http
