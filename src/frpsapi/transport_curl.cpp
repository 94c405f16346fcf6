// The dashboard's GET through libcurl (every platform but Windows).
#include "frpsapi/transport.h"
#include "util/posix/curl_request.h"

namespace tollgard::frpsapi {
namespace {

class CurlTransport final : public Transport {
 public:
  util::Result<Answer> Get(const std::string& url, const std::string& authorization) override {
    util::CurlAnswer answer = curl_.Perform({
        .url = url,
        .urlAsGiven = true,
        .headers = {authorization},
        .timeout = kTimeout,
        .maxBody = kMaxBody,
    });
    // A failure while the body is read (the size cap, a time-out, a broken
    // connection) leaves the answer as read so far.
    if (answer.failure && !answer.headComplete) return noAnswer(url, *answer.failure);
    return Answer{answer.status, std::move(answer.body)};
  }

 private:
  util::CurlHandle curl_;
};

}  // namespace

std::unique_ptr<Transport> NewTransport() {
  return std::make_unique<CurlTransport>();
}

}  // namespace tollgard::frpsapi
