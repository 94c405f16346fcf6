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

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  Append(body);
  return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t, string_view, error_code&) {}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  Append(body);
  return body.size();
}

void RequestParser::on_finish_impl(error_code&) {}

void RequestParser::Append(string_view bytes) {
  std::size_t room = kMaxBodyBytes - req_.body.size();
  req_.body.append(bytes.data(), std::min(bytes.size(), room));
  if (bytes.size() > room) req_.body_truncated = true;
}

}  // namespace tollgard::http
