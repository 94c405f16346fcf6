/*
 * Renders the head of an answer into one string, from the status line to the blank line. Names and
 * values, whether from the response, the defaults or this code, pass through one helper that
 * replaces line breaks. The date text is cached per thread, so it needs no lock.
 */
#include "http/response_head.h"

#include <ctime>

#include <fmt/format.h>
#include <boost/beast/http/status.hpp>

#include "util/local_time.h"
#include "util/text.h"

namespace tollgard::http {
namespace {

// The Date value, formatted once a second per thread.
std::string_view HttpDate() {
  // The returned view points into this thread's buffer, which a call in a later second overwrites,
  // so copy it before then. Starting at -1 makes the first call format.
  thread_local std::time_t cached_second = -1;
  thread_local char text[64];
  thread_local std::size_t length = 0;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm tm = util::UtcTime(now);
    length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached_second = now;
  }
  return {text, length};
}

void AppendSafe(std::string& out, std::string_view text) {
  if (text.find_first_of("\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  // One space for each character, so "a\r\nb" keeps its length of four.
  for (char c : text) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  AppendSafe(out, name);
  out += ": ";
  AppendSafe(out, value);
  out += "\r\n";
}

}  // namespace

bool StatusHasNoBody(unsigned status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

std::string ResponseHead(const Response& res, const Headers& defaults, unsigned version, bool head,
                         bool keep_alive) {
  std::string out;
  out.reserve(256);
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  fmt::format_to(std::back_inserter(out), "{} ", res.status);
  out += boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(res.status));
  out += "\r\n";
  for (const auto& [name, value] : res.headers.fields()) AppendField(out, name, value);
  for (const auto& [name, value] : defaults.fields()) {
    if (!res.headers.Has(name)) AppendField(out, name, value);
  }
  if (!res.headers.Has("Date")) AppendField(out, "Date", HttpDate());
  // HTTP/1.0 closes by default and HTTP/1.1 stays open, so only a departure from the version's
  // default is spelled out.
  if (version == 10 && keep_alive) AppendField(out, "Connection", "keep-alive");
  if (version != 10 && !keep_alive) AppendField(out, "Connection", "close");
  if (head || !StatusHasNoBody(res.status))
    AppendField(out, "Content-Length", std::to_string(res.body.size()));
  out += "\r\n";
  return out;
}

}  // namespace tollgard::http
