#pragma once

// One POST of a JSON body with a short time-out, for the webhooks: libcurl
// (util/posix/json_post.cpp) or WinHTTP (util/windows/json_post.cpp).

#include <chrono>
#include <cstddef>
#include <string>

#include "util/error.h"

namespace tollgard::util {

// The most of an answer's body kept; a receiver's answer is a short JSON.
inline constexpr std::size_t kMostPostAnswerBytes = 64 * 1024;

struct PostAnswer {
  long status = 0;
  std::string body;  // cut at kMostPostAnswerBytes
};

// POSTs `body` to `url` as "application/json; charset=utf-8": http or https
// only, the URL as given, no redirect followed, the whole exchange within
// `timeout`. Blocks for at most about that long. The error is the
// transport's reason (never the URL: it may hold a key).
Result<PostAnswer> PostJson(const std::string& url, const std::string& body,
                            std::chrono::milliseconds timeout);

}  // namespace tollgard::util
