/*
 * Turns an HttpRequest into a curl transfer on one kept handle and sorts the outcome into
 * cancelled, failed or answered.
 */
#include "agent/http_client.h"

namespace tollgard::agent {

util::Result<HttpAnswer> HttpClient::Send(const HttpRequest& req, const std::function<bool()>& cancelled) {
  util::CurlRequest request{
      .url = req.url,
      .timeout = req.limit,
      .connectTimeout = std::chrono::seconds(10),
      .maxBody = kMaxBodyBytes,
  };
  for (const auto& [name, value] : req.headers) request.headers.push_back(name + ": " + value);
  if (req.method == "POST") request.postBody = req.body;

  util::CurlAnswer answer = curl_.Perform(request, cancelled);
  // Checked before the failure, so that a cancelled request gets its own message and not a
  // transport error's.
  if (answer.cancelled) return util::fail("请求已取消");
  // A body over kMaxBodyBytes fails here too: the transfer stopped short.
  if (answer.failure) return util::fail(req.method + " " + req.url + ": " + *answer.failure);
  return HttpAnswer{answer.status, std::move(answer.body)};
}

}  // namespace tollgard::agent
