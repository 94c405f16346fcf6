#pragma once

// One HTTP request through libcurl: the client side of frps's dashboard and of
// the agent. Not built for Windows, which has no libcurl.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tollgard::util {

struct CurlRequest {
  std::string url;
  // true: `url` must parse as given, scheme included, or the request fails
  // before anything is sent; false: libcurl's own reading, which puts
  // "http://" in front of a URL without a scheme.
  bool urlAsGiven = false;
  std::vector<std::string> headers = {};        // "Name: value" lines
  std::optional<std::string> postBody = {};     // POST with this body; none: GET
  std::chrono::milliseconds timeout{0};         // the whole transfer; 0: none
  std::chrono::milliseconds connectTimeout{0};  // 0: libcurl's own (300 s)
  // The most of the answer's body that is kept; the transfer stops there.
  std::size_t maxBody = 0;
};

struct CurlAnswer {
  long status = 0;
  std::string body;           // as far as it was read
  bool headComplete = false;  // the final answer's status line and headers all arrived
  bool cancelled = false;     // the caller's `cancelled` ended the transfer
  // libcurl's reason when the transfer did not complete (also a body cut at
  // maxBody); none when it did.
  std::optional<std::string> failure;
};

// A libcurl easy handle for one thread at a time, kept between requests so
// that its connection is reused. Only http and https, no redirect followed,
// no signals; proxies as libcurl takes them from the environment.
class CurlHandle {
 public:
  CurlHandle();
  ~CurlHandle();
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;

  // Performs `request`. A given `cancelled` is asked about once a second, and
  // more often while data flows; true ends the transfer.
  CurlAnswer Perform(const CurlRequest& request, const std::function<bool()>& cancelled = {});

 private:
  void* easy_;  // libcurl's CURL*; null when it could not be made
};

}  // namespace tollgard::util
