#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/posix/curl_request.h"

namespace tollgard::agent {

struct HttpRequest {
  std::string method = "GET";  // GET or POST
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with POST
  std::chrono::milliseconds limit{std::chrono::seconds(15)};
};

struct HttpAnswer {
  long status = 0;
  std::string body;  // at most kMaxBodyBytes
};

// A blocking HTTP client (libcurl) for one thread; it keeps its connection
// between requests. A request ends early, failing with "请求已取消", once
// `cancelled` answers true (asked about once a second, and more often while
// data flows).
class HttpClient {
 public:
  static constexpr std::size_t kMaxBodyBytes = 4 << 20;

  // The answer, whatever its status. Fails for a transport error with
  // "<METHOD> <url>: <reason>".
  util::Result<HttpAnswer> Send(const HttpRequest& req, const std::function<bool()>& cancelled = {});

 private:
  util::CurlHandle curl_;
};

}  // namespace tollgard::agent
