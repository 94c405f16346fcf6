#pragma once

// The HTTP GET under Client, one for each platform: libcurl
// (transport_curl.cpp) or WinHTTP (transport_winhttp.cpp).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tollgard::frpsapi {

// One GET in all, from connecting to the last byte of the body.
inline constexpr std::chrono::milliseconds kTimeout{6000};
// The most of an answer's body that is read; the rest is dropped.
inline constexpr std::size_t kMaxBody = 8 << 20;

// An answer's status and body (the body cut at kMaxBody).
struct Answer {
  long status = 0;
  std::string body;
};

// The GETs of one Client, one at a time, over a connection kept between them.
class Transport {
 public:
  virtual ~Transport() = default;

  // GETs `url` as given (http or https, no scheme guessed, no redirect
  // followed, no cookies kept), sending the header line `authorization`,
  // within kTimeout. A failure while the body is read (the size cap, the time
  // limit, a broken connection) leaves the answer as read so far. Errors:
  // noAnswer when no answer's head arrived.
  virtual util::Result<Answer> Get(const std::string& url, const std::string& authorization) = 0;
};

// A GET of `url` that got no answer, `reason` as the platform says it:
// "无法连接 frps 管理接口: Get \"<url>\": <reason>", of the kind unavailable.
inline std::unexpected<util::Error> noAnswer(const std::string& url, std::string_view reason) {
  return util::refuse(util::ErrorKind::kUnavailable,
                      "无法连接 frps 管理接口: Get \"" + url + "\": " + std::string(reason));
}

// The platform's transport.
std::unique_ptr<Transport> NewTransport();

}  // namespace tollgard::frpsapi
