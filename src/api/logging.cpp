#include "api/logging.h"

#include <chrono>

#include "http/request_info.h"
#include "util/duration.h"
#include "util/text.h"

namespace tollgard::api {

namespace {

// Outside the coroutine, so that the log line's fields are no part of the
// frame of a request that waits.
void logAnswered(const LogSink& sink, const Request& req, std::chrono::steady_clock::time_point start) {
  if (!req.path.starts_with("/api/") && req.path != "/plugin") return;
  auto cost = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  sink(util::log::Level::kDebug, "http",
       {{"method", util::LoggedText(req.method)},
        {"path", util::LoggedText(req.path)},
        {"ip", util::LoggedText(clientIP(req))},
        {"cost", util::FormatDuration(cost)}});
}

}  // namespace

Handler loggingMiddleware(Handler next, LogSink sink) {
  return [next = std::move(next), sink = std::move(sink)](Request& req) -> asio::awaitable<Response> {
    const auto start = std::chrono::steady_clock::now();
    Response res = co_await next(req);
    logAnswered(sink, req, start);
    co_return res;
  };
}

}  // namespace tollgard::api
