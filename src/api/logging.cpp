#include "api/logging.h"

#include <chrono>

#include "http/request_info.h"
#include "util/duration.h"
#include "util/text.h"

namespace tollgard::api {

Handler loggingMiddleware(Handler next, LogSink sink) {
  return [next = std::move(next), sink = std::move(sink)](Request& req) -> asio::awaitable<Response> {
    auto start = std::chrono::steady_clock::now();
    Response res = co_await next(req);
    if (req.path.starts_with("/api/") || req.path == "/plugin") {
      auto cost =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
      sink(util::log::Level::kDebug, "http",
           {{"method", util::LoggedText(req.method)},
            {"path", util::LoggedText(req.path)},
            {"ip", util::LoggedText(clientIP(req))},
            {"cost", util::FormatDuration(cost)}});
    }
    co_return res;
  };
}

}  // namespace tollgard::api
