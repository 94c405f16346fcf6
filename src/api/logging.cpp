/*
 * Builds the callback that turns an answered request into one debug record for the sink; requests
 * outside the API and plugin paths return before anything is formatted.
 */
#include "api/logging.h"

#include <chrono>

#include "http/request_info.h"
#include "util/duration.h"
#include "util/text.h"

namespace tollgard::api {

http::AnswerObserver answerLog(LogSink sink) {
  return [sink = std::move(sink)](const Request& req, const Response&,
                                  std::chrono::steady_clock::time_point started) {
    if (!req.path.starts_with("/api/") && req.path != "/plugin") return;
    // Taken from the steady clock, which ignores changes of the system time.
    auto cost =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    sink(util::log::Level::kDebug, "http",
         {{"method", util::LoggedText(req.method)},
          {"path", util::LoggedText(req.path)},
          {"ip", util::LoggedText(clientIP(req))},
          {"cost", util::FormatDuration(cost)}});
  };
}

}  // namespace tollgard::api
