// A JSON POST through libcurl (every platform but Windows).
#include "util/json_post.h"
#include "util/posix/curl_request.h"

namespace tollgard::util {

Result<PostAnswer> PostJson(const std::string& url, const std::string& body,
                            std::chrono::milliseconds timeout) {
  // A handle per call: the posts are few, and a kept connection would tie
  // one receiver's state to the next.
  CurlHandle curl;
  CurlAnswer answer = curl.Perform({
      .url = url,
      .urlAsGiven = true,
      .headers = {"Content-Type: application/json; charset=utf-8", "Expect:"},
      .postBody = body,
      .timeout = timeout,
      .connectTimeout = timeout,
      .maxBody = kMostPostAnswerBytes,
  });
  if (answer.failure && !answer.headComplete) return fail(*answer.failure);
  return PostAnswer{answer.status, std::move(answer.body)};
}

}  // namespace tollgard::util
